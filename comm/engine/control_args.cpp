/*
 * Converts the control-thread start record to and from one text line: "<ini>,<section>" followed
 * by six comma-separated hex fields. The fields are the application block, the receive, send and
 * send-result queues, the trace callback and its user data. Parsing works from the right, so the
 * ini name may contain commas but the section may not. FormatControlArgs writes each field as 16
 * zero-padded hex digits, which ParseHex accepts.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "comm/engine/control_engine.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kHexFields = 6;

bool ParseHex(std::string_view text, std::uint64_t& out) {
    // An empty field or one longer than 16 digits is refused, so the value cannot overflow 64
    // bits. Either letter case is accepted.
    if (text.empty() || text.size() > 16) return false;
    std::uint64_t v = 0;
    for (char c : text) {
        int d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        v = v << 4 | static_cast<std::uint64_t>(d);
    }
    out = v;
    return true;
}

}  // namespace

int ParseControlArgs(const char* line, ControlArgs& out) noexcept {
    if (line == nullptr) return kInvalid;
    try {
        std::string_view rest(line);
        std::uint64_t values[kHexFields] = {};
        // Fields are taken from the end. In "a.ini,S,1,2,3,4,5,6" the first pass reads 6 into
        // values[5] (fnctrcud) and the last reads 1 into values[0] (acbu), leaving "a.ini,S".
        for (int i = kHexFields - 1; i >= 0; --i) {
            const auto comma = rest.rfind(',');
            if (comma == std::string_view::npos) return kInvalid;
            if (!ParseHex(rest.substr(comma + 1), values[i])) return kInvalid;
            rest = rest.substr(0, comma);
        }
        // What is left is "<ini>,<section>"; the section holds no comma.
        const auto comma = rest.rfind(',');
        if (comma == std::string_view::npos) return kInvalid;
        out.ini.assign(rest.substr(0, comma));
        out.section.assign(rest.substr(comma + 1));
        out.acbu = reinterpret_cast<acb*>(values[0]);
        out.qr = reinterpret_cast<QueueObject*>(values[1]);
        out.qs = reinterpret_cast<QueueObject*>(values[2]);
        out.qc = reinterpret_cast<QueueObject*>(values[3]);
        out.fnctrc = reinterpret_cast<TraceCallback>(values[4]);
        out.fnctrcud = values[5];
        return kOk;
    } catch (...) {
        return kNoMemory;
    }
}

std::string FormatControlArgs(const ControlArgs& args) {
    const auto hex = [](std::uint64_t v) {
        char buf[20];
        std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
        return std::string(buf);
    };
    return args.ini + "," + args.section + "," + hex(reinterpret_cast<std::uintptr_t>(args.acbu)) +
           "," + hex(reinterpret_cast<std::uintptr_t>(args.qr)) + "," +
           hex(reinterpret_cast<std::uintptr_t>(args.qs)) + "," +
           hex(reinterpret_cast<std::uintptr_t>(args.qc)) + "," +
           hex(reinterpret_cast<std::uintptr_t>(args.fnctrc)) + "," + hex(args.fnctrcud);
}

}  // namespace qx
