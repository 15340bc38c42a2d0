// QXSLibDumpParams: one "IN" record per parameter, copied into the header
// lines that start every new communication trace file.
#include <cstdio>
#include <string>
#include <vector>

#include "comm/params/param_keys.h"
#include "comm/params/qxslib.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr std::size_t kHeaderLines = 127;     // header-line list of a trace
constexpr std::size_t kHeaderLineSize = 255;  // longest header line kept

// Formats a name and one value into kPathSize + 64 bytes; snprintf cuts a longer line.
std::string Format(const char* format, const char* name, auto value) {
    char line[kPathSize + 64];
    std::snprintf(line, sizeof line, format, name, value);
    return line;
}

// Lists at most ndev ids, capped at the array size, as comma-separated four-digit hex, e.g.
// "0x0001,0x0002".
std::string DevidList(const ParamValues& p) {
    std::string list;
    const int n = std::min(p.ndev, static_cast<int>(p.devid.size()));
    for (int i = 0; i < n; ++i) {
        char item[16];
        std::snprintf(item, sizeof item, "%s0x%04x", i > 0 ? "," : "",
                      static_cast<unsigned>(p.devid[static_cast<std::size_t>(i)]));
        list += item;
    }
    return list;
}

std::string DumpLine(ParamValues& p, const ParamKey& k) {
    const std::string name(k.name);
    const char* n = name.c_str();
    // Reads the key's numeric member, or its bits member when there is no numeric one, and 0 when
    // it has neither.
    const auto number = [&]() -> long long {
        if (k.num != nullptr) return p.*k.num;
        if (k.bits != nullptr) return p.*k.bits;
        return 0;
    };
    switch (k.dump) {
        case DumpForm::kDecimal:
            return Format("%-12s=%8d", n, static_cast<int>(number()));
        case DumpForm::kHex8:
            return Format("%-12s=  0x%08x", n, static_cast<unsigned>(number()));
        case DumpForm::kHex4:
            return Format("%-12s=  0x%04x", n, static_cast<unsigned>(number()));
        case DumpForm::kQuoted:
            return Format("%-12s= \"%s\"", n, k.text(p).data());
        case DumpForm::kDevList:
            // Only the opening of the line goes through Format; the list and closing quote are
            // appended afterwards, so a long list is not cut at Format's buffer size.
            return Format("%-12s= \"", n, "") + DevidList(p) + "\"";
    }
    // A dump form not handled above gives the bare name.
    return name;
}

}  // namespace

std::vector<std::string> ParamDumpLines(acb& a) {
    // One settings snapshot for the whole dump.
    ParamValues p;
    static_cast<AcbFixedParams&>(p) = a;
    static_cast<AcbSettings&>(p) = *a.Settings();
    return ParamDumpLines(p);
}

std::vector<std::string> ParamDumpLines(const ParamValues& values) {
    ParamValues p = values;
    std::vector<std::string> lines;
    // Two extra lines: the ini file and section line first, and a 100-character rule of dashes
    // last.
    lines.reserve(ParamKeys().size() + 2);
    lines.push_back(std::string(p.xini) + " [" + p.xsect + "]");
    for (const ParamKey& k : ParamKeys()) lines.push_back(DumpLine(p, k));
    lines.emplace_back(100, '-');
    return lines;
}

}  // namespace qx

int QXSLibDumpParams(qx::acb* a, int flags) noexcept {
    if (a == nullptr) return qx::kInvalid;
    qx::TraceContext* ctx = &a->trcu;
    // The target is the comm trace when the flag asks for it, else trcp when open, else trcu.
    if ((flags & kQxsDumpToCommTrace) != 0) {
        ctx = &a->trct;
    } else if (a->trcp.IsOpen()) {
        ctx = &a->trcp;
    }
    // With kQxsDumpOnlyIfOpen, a closed target is a successful no-op.
    if ((flags & kQxsDumpOnlyIfOpen) != 0 && !ctx->IsOpen()) return qx::kOk;
    try {
        const std::vector<std::string> lines = qx::ParamDumpLines(*a);
        for (const std::string& line : lines) {
            QXWTraceWrite(__FILE__, __LINE__, nullptr, ctx, 0, 1, "IN", "%s", line.c_str());
        }
        // Position 0 of the header lines is the trace's banner; the dump follows it.
        const std::size_t total = std::min(qx::kHeaderLines, lines.size() + 1);
        // The header list grows but never shrinks. Lines past kHeaderLines - 1 are not stored:
        // with 130 lines, total is 127 and positions 1 to 126 get the first 126 lines.
        a->thdr.resize(std::max(a->thdr.size(), total));
        for (std::size_t i = 1; i < total; ++i) {
            a->thdr[i] = lines[i - 1].substr(0, qx::kHeaderLineSize);
        }
        // The updated header lines are pushed only to an open comm trace.
        if (a->trct.IsOpen()) QXWTraceSetHeaderLines(&a->trct, a->thdr);
    } catch (...) {
        return qx::kNoMemory;
    }
    return qx::kOk;
}
