// Line syntax of settings files: reading logical lines (continuations,
// carriage returns, the length cut) and splitting them into headers and entries.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qx::ini {

// Reads the next logical line into line (at most kIniLineSize - 1 bytes; the
// rest is read and dropped). Returns false at end of file with nothing read.
bool ReadLine(std::FILE* file, std::string& line);

enum class LineKind {
    kIgnored,    // blank or comment, or an entry whose key comes out empty
    kHeader,     // "[name]"
    kBadHeader,  // "[" without "]": ends the current section
    kEntry,
};

struct ParsedLine {
    LineKind kind = LineKind::kIgnored;
    std::string name;  // header: the section name, upper-cased
    std::string key;   // entry: upper-cased, blanks and quotes removed
    std::string value;
};

ParsedLine ParseLine(std::string_view line);

// Replaces $(NAME) and ${NAME} by the environment variable's value (nothing
// when unset); a reference without its closing bracket stays. The result is
// cut to kIniLineSize - 1 bytes.
std::string ExpandEnvironment(std::string_view value);

}  // namespace qx::ini
