// Reads a definition file line by line: lines cut to 1023 characters, outer
// blanks and line ends removed, "//" and "/* */" comments dropped outside quotes.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

inline constexpr std::size_t kMdLineMax = 1023;

class MdSourceFile {
  public:
    // 0, or -2 when the file cannot be opened.
    [[nodiscard]] int Open(const std::string& path) noexcept;
    // The next line with comments removed (possibly empty); false at the end.
    [[nodiscard]] bool Next(std::string& line);

  private:
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    bool in_block_comment_ = false;
};

// Removes comments from one line; in_block carries an open "/*" across lines.
[[nodiscard]] std::string MdStripComments(std::string_view line, bool& in_block);
// Removes leading and trailing blanks, tabs and line ends.
[[nodiscard]] std::string_view MdTrim(std::string_view text) noexcept;

}  // namespace qx
