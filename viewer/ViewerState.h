// The viewer control's connection state, shared by the control and its worker.
#pragma once

#include <cstdint>

enum class ViewerState : std::int32_t { Idle = 0, Connecting = 1, Ready = 2, Failed = 3 };
