/*
 * Holds the 65-entry key table that drives defaulting, lookup, reading and the dump of parameters.
 * Each entry is built by a small constexpr factory that sets exactly the accessor its kind uses,
 * and leaves the other two null. The member pointers name fields of AcbSettings or AcbFixedParams
 * and convert to ParamValues members, because ParamValues derives from both. FindParamKey and
 * SetParamDefaults both walk this one table, so adding a field means adding one entry here.
 */
#include "comm/params/param_keys.h"

#include <array>

namespace qx {
namespace {

using K = ParamKind;
using D = DumpForm;

constexpr ParamKey Int(std::string_view name, int ParamValues::*field, std::int64_t dflt,
                       bool reload, DumpForm dump = D::kDecimal) {
    // Only num is set. Decimal is the default dump form.
    return ParamKey{name, K::kInt, dump, reload, dflt, field, nullptr, nullptr};
}

constexpr ParamKey Bits(std::string_view name, std::uint32_t ParamValues::*field, std::int64_t dflt,
                        bool reload, DumpForm dump) {
    // Unlike Int, the dump form of a bit set must always be given.
    return ParamKey{name, K::kBits, dump, reload, dflt, nullptr, field, nullptr};
}

constexpr ParamKey Text(std::string_view name, std::span<char> (*field)(ParamValues&), bool reload,
                        ParamKind kind = K::kText) {
    // dflt is unused for texts, which default to empty. Passing K::kPath makes the loader resolve
    // the value against the INI directory. Texts always dump quoted.
    return ParamKey{name, kind, D::kQuoted, reload, 0, nullptr, nullptr, field};
}

// One accessor per text field: member pointers to arrays of different sizes
// have different types.
template <auto Field>
std::span<char> TextOf(ParamValues& p) {
    // The span covers the whole array, terminator room included, so a value must be at least one
    // byte shorter than the array to be stored.
    return std::span<char>(p.*Field);
}

// These name the reload column at each entry. kNo keys keep their loaded values until the next
// full load.
constexpr bool kYes = true;
constexpr bool kNo = false;

// The 65 must equal the number of initialisers and the count the header states. DEVID carries no
// accessor: its values are merged into the device list after all sections are read.
const std::array<ParamKey, 65> kKeys = {{
    Bits("SECSMODE", &AcbSettings::secsmode, 0x00000001, kYes, D::kHex8),
    Bits("DEVMODE", &AcbSettings::devmode, 0x00001800, kYes, D::kHex8),
    Int("XDEV", &AcbFixedParams::xdev, 16, kNo),
    ParamKey{"DEVID", K::kDevid, D::kDevList, kNo, 0, nullptr, nullptr, nullptr},
    Int("XMSGSIZE", &AcbFixedParams::xmsgsize, 65536, kNo),
    Int("XTRANX", &AcbFixedParams::xtranx, 1024, kNo),
    Int("SRCID0", &AcbSettings::srcid0, 0, kYes, D::kHex4),
    Int("SRCID1", &AcbSettings::srcid1, 0x7FFF, kYes, D::kHex4),
    Int("XIDMIN", &AcbSettings::xidmin, 1, kYes, D::kHex4),
    Int("XIDMAX", &AcbSettings::xidmax, 0xFFFF, kYes, D::kHex4),
    Int("INTER0", &AcbSettings::inter0, 300, kYes),
    Int("INTER1", &AcbSettings::inter1, 1000, kYes),
    Int("INTER2", &AcbSettings::inter2, 100, kYes),
    Int("INTER3", &AcbSettings::inter3, 60, kYes),
    Text("SDEVICE", &TextOf<&AcbFixedParams::sdevice>, kNo),
    Int("SSPEED", &AcbFixedParams::sspeed, 9600, kNo),
    Int("SCSIZE", &AcbFixedParams::scsize, 8, kNo),
    Int("SPARITY", &AcbFixedParams::sparity, 0, kNo),
    Int("SSTOP", &AcbFixedParams::sstop, 1, kNo),
    Text("HOST", &TextOf<&AcbFixedParams::host>, kNo),
    Int("PORT", &AcbFixedParams::port, 0, kNo),
    Int("LINKINT", &AcbSettings::linkint, 0, kYes),
    Int("XRETRY", &AcbSettings::xretry, 3, kYes),
    Int("T1", &AcbSettings::t1, 100, kYes),
    Int("T2", &AcbSettings::t2, 10, kYes),
    Int("T3", &AcbSettings::t3, 45, kYes),
    Int("T4", &AcbSettings::t4, 45, kYes),
    Int("T5", &AcbSettings::t5, 10, kYes),
    Int("T6", &AcbSettings::t6, 5, kYes),
    Int("T7", &AcbSettings::t7, 10, kYes),
    Int("T8", &AcbSettings::t8, 10, kYes),
    Int("TORECV", &AcbSettings::torecv, 0, kYes),
    Text("QUEDIR", &TextOf<&AcbFixedParams::quedir>, kNo, K::kPath),
    Int("QUESIZE", &AcbFixedParams::quesize, 1024, kNo),
    Int("QUEREC", &AcbFixedParams::querec, 1024, kNo),
    Bits("QUEMODE", &AcbFixedParams::quemode, 0x00B0, kNo, D::kHex4),
    Int("THSTACKUSR", &AcbFixedParams::thstackusr, 0, kNo),
    Int("THSTACKSYS", &AcbFixedParams::thstacksys, 0, kNo),
    Bits("STATISINFO", &AcbFixedParams::statisinfo, 0, kNo, D::kDecimal),
    Text("TRCTHOST", &TextOf<&AcbSettings::trcthost>, kYes),
    Int("TRCTPORT", &AcbSettings::trctport, 0, kYes),
    Text("TRCDIR", &TextOf<&AcbFixedParams::trcdir>, kNo, K::kPath),
    Bits("TRCTTYPE", &AcbSettings::trcttype, 0x0001, kYes, D::kHex4),
    Bits("TRCTOUT", &AcbSettings::trctout, 0x0002, kYes, D::kHex4),
    Int("TRCTLEVEL", &AcbSettings::trctlevel, 5, kYes),
    Bits("TRCTATTR", &AcbSettings::trctattr, 0x810F, kYes, D::kHex4),
    Int("TRCTSIZE", &AcbSettings::trctsize, 5000000, kYes),
    Int("TRCTXDUMP", &AcbSettings::trctxdump, 0, kYes),
    Bits("TRCPOUT", &AcbSettings::trcpout, 0, kYes, D::kHex4),
    Int("TRCPLEVEL", &AcbSettings::trcplevel, 5, kYes),
    Bits("TRCPATTR", &AcbSettings::trcpattr, 0x812F, kYes, D::kHex4),
    Int("TRCPSIZE", &AcbSettings::trcpsize, 5000000, kYes),
    Int("TRCPPRINT", &AcbSettings::trcpprint, 0, kYes),
    Bits("TRCUOUT", &AcbSettings::trcuout, 0, kYes, D::kHex4),
    Int("TRCULEVEL", &AcbSettings::trculevel, 5, kYes),
    Bits("TRCUATTR", &AcbSettings::trcuattr, 0x812F, kYes, D::kHex4),
    Int("TRCUSIZE", &AcbSettings::trcusize, 5000000, kYes),
    Int("TRCUPRINT", &AcbSettings::trcuprint, 0, kYes),
    Int("TRCDELTIME", &AcbSettings::trcdeltime, 0, kYes),
    Int("TRCDELDAY", &AcbSettings::trcdelday, 0, kYes),
    Text("MDMSSG", &TextOf<&AcbSettings::mdmssg>, kYes, K::kPath),
    Int("MDMXITEM", &AcbSettings::mdmxitem, 1024, kYes),
    Int("MDMXMSSG", &AcbSettings::mdmxmssg, 512, kYes),
    Int("MDMXMITEM", &AcbSettings::mdmxmitem, 10240, kYes),
    Int("MDMXPOOL", &AcbSettings::mdmxpool, 65536, kYes),
}};

}  // namespace

std::span<const ParamKey> ParamKeys() noexcept {
    // The span refers to the static table, so it stays valid for the program's lifetime.
    return kKeys;
}

const ParamKey* FindParamKey(std::string_view upper_name) noexcept {
    for (const ParamKey& k : kKeys) {
        // Matching is exact and case-sensitive. Names are unique, so the first hit is the only
        // one.
        if (k.name == upper_name) return &k;
    }
    // Unknown keys give null, and the loader skips them.
    return nullptr;
}

void SetParamDefaults(ParamValues& p) noexcept {
    for (const ParamKey& k : kKeys) {
        switch (k.kind) {
            case ParamKind::kInt:
                // dflt is 64 bits wide and is narrowed here; every numeric default in the table
                // fits in int.
                p.*k.num = static_cast<int>(k.dflt);
                break;
            case ParamKind::kBits:
                // For example, DEVMODE starts as 0x00001800 before the file is read.
                p.*k.bits = static_cast<std::uint32_t>(k.dflt);
                break;
            case ParamKind::kText:
            case ParamKind::kPath:
                // Only the first byte is cleared. The rest of the array keeps whatever it held.
                k.text(p)[0] = '\0';
                break;
            case ParamKind::kDevid:
                // DEVID has no field to reset; the device list is built after reading.
                break;
        }
    }
}

}  // namespace qx
