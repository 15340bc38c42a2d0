// The table of INI keys: the field each fills, its default, whether a running
// connection re-reads it, and how the parameter dump prints it. Table order is
// the dump order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "comm/block/acb_settings.h"

namespace qx {

enum class ParamKind {
    kInt,    // 32-bit signed number
    kBits,   // 32-bit bit set
    kText,   // text cut to its field
    kPath,   // text, then resolved against the INI directory
    kDevid,  // the DEVID list, collected across sections
};

enum class DumpForm {
    kDecimal,  // "%8d"
    kHex8,     // "  0x%08x"
    kHex4,     // "  0x%04x"
    kQuoted,   // " \"%s\""
    kDevList,  // " \"0x%04x,0x%04x,...\""
};

struct ParamKey {
    std::string_view name;  // upper case, as in the file
    ParamKind kind;
    DumpForm dump;
    bool reload;                                      // taken again by QXSLibReloadParams
    std::int64_t dflt;                                // default of numbers and bit sets
    int ParamValues::*num = nullptr;                  // kInt
    std::uint32_t ParamValues::*bits = nullptr;       // kBits
    std::span<char> (*text)(ParamValues&) = nullptr;  // kText, kPath
};

// All 65 keys in dump order.
std::span<const ParamKey> ParamKeys() noexcept;

// The key with this upper-case name, or null.
const ParamKey* FindParamKey(std::string_view upper_name) noexcept;

// Sets every key of the table to its default (texts empty).
void SetParamDefaults(ParamValues& p) noexcept;

}  // namespace qx
