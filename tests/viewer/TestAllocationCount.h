// Counts the test program's operator new calls, so that a test can show that a call makes none.
#pragma once

#include <cstddef>

std::size_t TestAllocationCount();
