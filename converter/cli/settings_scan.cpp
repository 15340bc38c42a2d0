/*
 * Reads a settings file into sections and entries through the shared INI line parser, then looks
 * names up and suggests near misses. ScanIniFile builds the section list that FindSection
 * searches. NameDistance and CloseName compare names case-insensitively by upper-casing both
 * sides. FindSection upper-cases only the wanted name, so it matches only when the stored section
 * names are already upper-case.
 */
#include "converter/cli/settings_scan.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "util/ini/ini_syntax.h"

namespace qx::cli {
namespace {

// Deleter for unique_ptr, so the file is closed on every return from ScanIniFile.
struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Edits (insert, delete, replace, swap of two neighbours) that turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // d[i][j] holds the edits between the first i characters of a and the first j of b; row and
    // column 0 are the cost of deleting or inserting them all.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Counts a swap of neighbours as one edit: "RO" to "OR" gives d[2][2] = d[0][0] + 1 =
            // 1, not two replacements.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::vector<IniSection>> ScanIniFile(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (file == nullptr) return std::nullopt;
    std::vector<IniSection> sections;
    bool inSection = false;
    std::string line;
    // number counts each line as ReadLine hands it over, and it is the line stored with each
    // header and entry.
    for (int number = 1; ini::ReadLine(file.get(), line); ++number) {
        ini::ParsedLine parsed = ini::ParseLine(line);
        switch (parsed.kind) {
            case ini::LineKind::kHeader:
                // A repeated header gets its own section here, but FindSection only ever returns
                // the first one.
                sections.push_back(IniSection{std::move(parsed.name), number, {}});
                inSection = true;
                break;
            case ini::LineKind::kBadHeader:
                // After a malformed header, entries are dropped instead of joining the section
                // before it.
                inSection = false;
                break;
            case ini::LineKind::kEntry:
                if (inSection) {
                    sections.back().entries.push_back(
                        IniEntry{std::move(parsed.key), std::move(parsed.value), number});
                }
                break;
            case ini::LineKind::kIgnored:
                break;
        }
    }
    return sections;
}

const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name) {
    const std::string wanted = Upper(name);
    for (const IniSection& s : sections) {
        if (s.name == wanted) return &s;
    }
    return nullptr;
}

std::size_t NameDistance(std::string_view a, std::string_view b) {
    return EditDistance(Upper(a), Upper(b));
}

std::string CloseName(std::string_view word, const std::vector<std::string>& names) {
    const std::string upper = Upper(word);
    std::string best;
    // Starting at 3 admits only distances 1 and 2. d > 0 skips an exact match, and the strict <
    // keeps the earliest of equally close names: "prot" against {"PORT"} gives distance 1 and
    // returns "PORT".
    std::size_t bestDistance = 3;
    for (const std::string& n : names) {
        const std::size_t d = EditDistance(upper, Upper(n));
        if (d > 0 && d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace qx::cli
