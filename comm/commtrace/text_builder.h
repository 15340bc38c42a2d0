// Appends printf-formatted pieces to a fixed caller buffer; the text is cut at
// the buffer's end and always NUL-terminated.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <span>
#include <string_view>

namespace qx {

class TextBuilder {
  public:
    explicit TextBuilder(std::span<char> out) noexcept : out_(out) {
        if (!out_.empty()) out_[0] = '\0';
    }

    void Append(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
    void Append(std::string_view text) noexcept;

    [[nodiscard]] std::size_t size() const noexcept { return len_; }
    [[nodiscard]] std::string_view view() const noexcept { return {out_.data(), len_}; }

  private:
    std::span<char> out_;
    std::size_t len_ = 0;
};

}  // namespace qx
