// Small JSON text helpers of the operations endpoint.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qx::ops {

// text as a JSON string, with quotes; control characters escaped.
inline std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace qx::ops
