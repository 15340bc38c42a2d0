#include "comm/mdmssg/md_source.h"

#include "util/base/result.h"

namespace qx {

int MdSourceFile::Open(const std::string& path) noexcept {
    file_.reset(std::fopen(path.c_str(), "rb"));
    in_block_comment_ = false;
    return file_ ? kOk : kNotFound;
}

bool MdSourceFile::Next(std::string& line) {
    if (!file_) return false;
    line.clear();
    int c = std::fgetc(file_.get());
    // End of file at the start of a line ends reading, but a last line without a newline is still
    // returned, and a line that is blank or all comment comes back as an empty string with true.
    if (c == EOF) return false;
    // A longer line is cut; its rest is dropped rather than read as a line of its own.
    for (; c != EOF && c != '\n'; c = std::fgetc(file_.get()))
        if (line.size() < kMdLineMax) line.push_back(static_cast<char>(c));
    line = std::string(MdTrim(MdStripComments(MdTrim(line), in_block_comment_)));
    return true;
}

std::string MdStripComments(std::string_view line, bool& in_block) {
    std::string out;
    out.reserve(line.size());
    bool in_quote = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (in_block) {
            if (c == '*' && next == '/') {
                in_block = false;
                ++i;
            }
            continue;
        }
        if (in_quote) {
            out.push_back(c);
            if (c == '\\' && i + 1 < line.size()) {
                out.push_back(next);
                ++i;
            } else if (c == '"') {
                in_quote = false;
            }
            continue;
        }
        if (c == '/' && next == '/') break;
        if (c == '/' && next == '*') {
            in_block = true;
            ++i;
            continue;
        }
        if (c == '"') in_quote = true;
        out.push_back(c);
    }
    return out;
}

std::string_view MdTrim(std::string_view text) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace qx
