// Appends text to a caller's fixed line buffer; never writes past size - 1 bytes and
// keeps the line NUL-terminated.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qx {

class LineBuilder {
  public:
    LineBuilder(char* buffer, std::size_t size) noexcept : buf_(buffer), size_(size) {
        if (size_ > 0) buf_[0] = '\0';
    }

    [[nodiscard]] std::size_t Length() const noexcept { return len_; }
    [[nodiscard]] std::size_t Size() const noexcept { return size_; }
    [[nodiscard]] std::string_view View() const noexcept { return {buf_, len_}; }
    // Characters that still fit before the terminating NUL.
    [[nodiscard]] std::size_t Room() const noexcept { return size_ > len_ ? size_ - len_ - 1 : 0; }

    // Appends what fits; returns false when the text had to be cut.
    bool Append(std::string_view text) noexcept {
        const std::size_t n = text.size() < Room() ? text.size() : Room();
        if (n > 0) std::memcpy(buf_ + len_, text.data(), n);
        len_ += n;
        Terminate();
        return n == text.size();
    }
    void Fill(char c, std::size_t count) noexcept {
        while (count-- > 0 && Room() > 0) buf_[len_++] = c;
        Terminate();
    }
    void Truncate(std::size_t length) noexcept {
        if (length < len_) len_ = length;
        Terminate();
    }

  private:
    void Terminate() noexcept {
        if (size_ > 0) buf_[len_] = '\0';
    }

    char* buf_;
    std::size_t size_;
    std::size_t len_ = 0;
};

}  // namespace qx
