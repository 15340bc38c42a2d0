// A settings file read line by line as the converter's INI reader sees it,
// with every section (duplicates too) and every entry kept in file order, so
// that a check can say where a value came from and what is never read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::cli {

struct IniEntry {
    std::string key;  // upper-cased, as the reader delivers it
    std::string value;
    int line = 0;  // logical line (continuations joined) of the entry
};

struct IniSection {
    std::string name;  // upper-cased
    int line = 0;
    std::vector<IniEntry> entries;
};

// Every section of the file in order, or nullopt when it cannot be opened
// (errno is left as the open set it). Entries before the first header and
// after a "[" line without "]" belong to no section and are not kept.
std::optional<std::vector<IniSection>> ScanIniFile(const std::string& path);

// The first section of that (upper-cased) name: the only one the reader
// delivers; null when there is none.
const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name);

// Edits (insert, delete, replace, swap of two neighbours) between two names,
// case-insensitive: PROT is one edit from PORT.
std::size_t NameDistance(std::string_view a, std::string_view b);

// The name among `names` closest to `word` (case-insensitive) when at most
// two edits away and not equal to it; empty otherwise.
std::string CloseName(std::string_view word, const std::vector<std::string>& names);

}  // namespace qx::cli
