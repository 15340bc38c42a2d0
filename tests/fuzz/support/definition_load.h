// The run shared by the definition-file targets: load fuzzed definitions with
// small or default table limits, check the tables hold together, dump them and
// match a few fixed bodies against every message they define.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::fuzz {

// syntax: 0 SML, kMdSyntaxCsv CSV. Input: one byte of table limits, one byte
// of options (bit 0: this side is the equipment), then the file.
void RunDefinitionLoad(const std::uint8_t* data, std::size_t size, int syntax);

}  // namespace qx::fuzz
