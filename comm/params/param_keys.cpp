#include "comm/params/param_keys.h"

#include <array>

namespace qx {
namespace {

using K = ParamKind;
using D = DumpForm;

constexpr ParamKey Int(std::string_view name, int AcbParams::*field, std::int64_t dflt, bool reload,
                       DumpForm dump = D::kDecimal) {
    return ParamKey{name, K::kInt, dump, reload, dflt, field, nullptr, nullptr};
}

constexpr ParamKey Bits(std::string_view name, std::uint32_t AcbParams::*field, std::int64_t dflt,
                        bool reload, DumpForm dump) {
    return ParamKey{name, K::kBits, dump, reload, dflt, nullptr, field, nullptr};
}

constexpr ParamKey Text(std::string_view name, std::span<char> (*field)(AcbParams&), bool reload,
                        ParamKind kind = K::kText) {
    return ParamKey{name, kind, D::kQuoted, reload, 0, nullptr, nullptr, field};
}

// One accessor per text field: member pointers to arrays of different sizes
// have different types.
template <auto Field>
std::span<char> TextOf(AcbParams& p) {
    return std::span<char>(p.*Field);
}

constexpr bool kYes = true;
constexpr bool kNo = false;

const std::array<ParamKey, 65> kKeys = {{
    Bits("SECSMODE", &AcbParams::secsmode, 0x00000001, kYes, D::kHex8),
    Bits("DEVMODE", &AcbParams::devmode, 0x00001800, kYes, D::kHex8),
    Int("XDEV", &AcbParams::xdev, 16, kNo),
    ParamKey{"DEVID", K::kDevid, D::kDevList, kNo, 0, nullptr, nullptr, nullptr},
    Int("XMSGSIZE", &AcbParams::xmsgsize, 65536, kNo),
    Int("XTRANX", &AcbParams::xtranx, 1024, kNo),
    Int("SRCID0", &AcbParams::srcid0, 0, kYes, D::kHex4),
    Int("SRCID1", &AcbParams::srcid1, 0x7FFF, kYes, D::kHex4),
    Int("XIDMIN", &AcbParams::xidmin, 1, kYes, D::kHex4),
    Int("XIDMAX", &AcbParams::xidmax, 0xFFFF, kYes, D::kHex4),
    Int("INTER0", &AcbParams::inter0, 300, kYes),
    Int("INTER1", &AcbParams::inter1, 1000, kYes),
    Int("INTER2", &AcbParams::inter2, 100, kYes),
    Int("INTER3", &AcbParams::inter3, 60, kYes),
    Text("SDEVICE", &TextOf<&AcbParams::sdevice>, kNo),
    Int("SSPEED", &AcbParams::sspeed, 9600, kNo),
    Int("SCSIZE", &AcbParams::scsize, 8, kNo),
    Int("SPARITY", &AcbParams::sparity, 0, kNo),
    Int("SSTOP", &AcbParams::sstop, 1, kNo),
    Text("HOST", &TextOf<&AcbParams::host>, kNo),
    Int("PORT", &AcbParams::port, 0, kNo),
    Int("LINKINT", &AcbParams::linkint, 0, kYes),
    Int("XRETRY", &AcbParams::xretry, 3, kYes),
    Int("T1", &AcbParams::t1, 100, kYes),
    Int("T2", &AcbParams::t2, 10, kYes),
    Int("T3", &AcbParams::t3, 45, kYes),
    Int("T4", &AcbParams::t4, 45, kYes),
    Int("T5", &AcbParams::t5, 10, kYes),
    Int("T6", &AcbParams::t6, 5, kYes),
    Int("T7", &AcbParams::t7, 10, kYes),
    Int("T8", &AcbParams::t8, 10, kYes),
    Int("TORECV", &AcbParams::torecv, 0, kYes),
    Text("QUEDIR", &TextOf<&AcbParams::quedir>, kNo, K::kPath),
    Int("QUESIZE", &AcbParams::quesize, 1024, kNo),
    Int("QUEREC", &AcbParams::querec, 1024, kNo),
    Bits("QUEMODE", &AcbParams::quemode, 0x00B0, kNo, D::kHex4),
    Int("THSTACKUSR", &AcbParams::thstackusr, 0, kNo),
    Int("THSTACKSYS", &AcbParams::thstacksys, 0, kNo),
    Bits("STATISINFO", &AcbParams::statisinfo, 0, kNo, D::kDecimal),
    Text("TRCTHOST", &TextOf<&AcbParams::trcthost>, kYes),
    Int("TRCTPORT", &AcbParams::trctport, 0, kYes),
    Text("TRCDIR", &TextOf<&AcbParams::trcdir>, kNo, K::kPath),
    Bits("TRCTTYPE", &AcbParams::trcttype, 0x0001, kYes, D::kHex4),
    Bits("TRCTOUT", &AcbParams::trctout, 0x0002, kYes, D::kHex4),
    Int("TRCTLEVEL", &AcbParams::trctlevel, 5, kYes),
    Bits("TRCTATTR", &AcbParams::trctattr, 0x810F, kYes, D::kHex4),
    Int("TRCTSIZE", &AcbParams::trctsize, 5000000, kYes),
    Int("TRCTXDUMP", &AcbParams::trctxdump, 0, kYes),
    Bits("TRCPOUT", &AcbParams::trcpout, 0, kYes, D::kHex4),
    Int("TRCPLEVEL", &AcbParams::trcplevel, 5, kYes),
    Bits("TRCPATTR", &AcbParams::trcpattr, 0x812F, kYes, D::kHex4),
    Int("TRCPSIZE", &AcbParams::trcpsize, 5000000, kYes),
    Int("TRCPPRINT", &AcbParams::trcpprint, 0, kYes),
    Bits("TRCUOUT", &AcbParams::trcuout, 0, kYes, D::kHex4),
    Int("TRCULEVEL", &AcbParams::trculevel, 5, kYes),
    Bits("TRCUATTR", &AcbParams::trcuattr, 0x812F, kYes, D::kHex4),
    Int("TRCUSIZE", &AcbParams::trcusize, 5000000, kYes),
    Int("TRCUPRINT", &AcbParams::trcuprint, 0, kYes),
    Int("TRCDELTIME", &AcbParams::trcdeltime, 0, kYes),
    Int("TRCDELDAY", &AcbParams::trcdelday, 0, kYes),
    Text("MDMSSG", &TextOf<&AcbParams::mdmssg>, kYes, K::kPath),
    Int("MDMXITEM", &AcbParams::mdmxitem, 1024, kYes),
    Int("MDMXMSSG", &AcbParams::mdmxmssg, 512, kYes),
    Int("MDMXMITEM", &AcbParams::mdmxmitem, 10240, kYes),
    Int("MDMXPOOL", &AcbParams::mdmxpool, 65536, kYes),
}};

}  // namespace

std::span<const ParamKey> ParamKeys() noexcept {
    return kKeys;
}

const ParamKey* FindParamKey(std::string_view upper_name) noexcept {
    for (const ParamKey& k : kKeys) {
        if (k.name == upper_name) return &k;
    }
    return nullptr;
}

void SetParamDefaults(AcbParams& p) noexcept {
    for (const ParamKey& k : kKeys) {
        switch (k.kind) {
            case ParamKind::kInt:
                p.*k.num = static_cast<int>(k.dflt);
                break;
            case ParamKind::kBits:
                p.*k.bits = static_cast<std::uint32_t>(k.dflt);
                break;
            case ParamKind::kText:
            case ParamKind::kPath:
                k.text(p)[0] = '\0';
                break;
            case ParamKind::kDevid:
                break;
        }
    }
}

}  // namespace qx
