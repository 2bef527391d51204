// The channel list of the instrument's sequence answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The channel numbers of a sequence answer: tokens between runs of ',' and ';', read as atoi reads
// them, those of 1 or more.
std::vector<std::int32_t> SequenceChannels(const std::string& strAnswer);
