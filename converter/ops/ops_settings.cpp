/*
 * Reads the [CONVERTER] keys of a settings file into OpsSettings, derives the line name from LINE
 * or the file name, and splits an endpoint text into host and port. ReadOpsSettings falls back to
 * the struct's defaults, and LineName builds on it.
 */
#include "converter/ops/ops_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "util/ini/ini.h"

namespace qx::ops {
namespace {

std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\"");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\"");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

OpsSettings ReadOpsSettings(const std::string& ini_path) {
    OpsSettings s;
    IniCursor cursor;
    if (QXWIniOpen(&cursor, ini_path.c_str(), kConverterSection) != 0) return s;
    QXWIniSetFlags(&cursor, 0);  // the converter's own section only
    std::string section, key, value;
    // Keys must match exactly, and a key given twice keeps its last value.
    while (QXWIniNext(&cursor, section, key, value) == 0) {
        if (key == "METRICS") s.metrics = Trim(value);
        if (key == "METRICSTOKEN") s.token_file = Trim(value);
        if (key == "METRICSALLOW") s.allow = Trim(value);
        // Text that is not a number reads as 0, and a negative value is clamped to 0; both mean
        // the automatic limit.
        if (key == "STUCKTIME") s.stuck_seconds = std::max(0, std::atoi(Trim(value).c_str()));
        if (key == "LINE") s.line = Trim(value);
    }
    QXWIniClose(&cursor);
    return s;
}

std::string LineName(const std::string& ini_path) {
    if (ini_path.empty()) return {};
    const OpsSettings s = ReadOpsSettings(ini_path);
    if (!s.line.empty()) return s.line;
    return std::filesystem::path(ini_path).stem().string();
}

bool ParseEndpoint(std::string_view text, Endpoint& out) {
    std::string_view host;
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        // Without brackets, the last colon splits the text: ":9464" gives an empty host, and
        // "9464" without a colon leaves the host empty and uses the whole text as the port.
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return false;  // bare v6 needs brackets
    }
    int value = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must parse, so "9464x" fails, and the value must lie between 0 and
    // 65535.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
        value > 65535)
        return false;
    out.host = host.empty() ? kDefaultMetricsHost : std::string(host);
    out.port = value;
    return true;
}

}  // namespace qx::ops
