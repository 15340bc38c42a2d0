/*
 * Both Append overloads write at len_, cut the text at the end of the span and leave it
 * NUL-terminated.
 */
#include "comm/commtrace/text_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx {

void TextBuilder::Append(const char* format, ...) noexcept {
    // With one byte or less free, nothing can be added. This also covers an empty span.
    if (out_.size() <= len_ + 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out_.data() + len_, out_.size() - len_, format, args);
    va_end(args);
    // vsnprintf returns the uncut length, so len_ is capped at size − 1.
    if (n > 0) len_ = std::min(len_ + static_cast<std::size_t>(n), out_.size() - 1);
}

void TextBuilder::Append(std::string_view text) noexcept {
    if (out_.size() <= len_ + 1) return;
    const std::size_t n = std::min(text.size(), out_.size() - 1 - len_);
    std::memcpy(out_.data() + len_, text.data(), n);
    len_ += n;
    out_[len_] = '\0';
}

}  // namespace qx
