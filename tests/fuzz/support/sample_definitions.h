// A fixed set of message definitions for the targets that match or name
// fuzzed bodies: fixed and variable lists, nesting, item values, every format,
// and one message defined per direction and once for both.
#pragma once

#include <cstdint>
#include <string_view>

#include "comm/mdmssg/md_table_set.h"

namespace qx::fuzz {

extern const std::string_view kSampleSml;

// Loads kSampleSml into `set` (with its lock); secsmode bit 0x10 makes this
// side the equipment. Aborts when the sample does not load.
void LoadSampleDefinitions(MdTableSet& set, std::uint32_t secsmode);

}  // namespace qx::fuzz
