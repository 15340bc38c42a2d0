// Working buffer for text conversions: on the stack up to 4096 bytes, else on the heap.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <new>

namespace qx {

class ScratchBuffer {
  public:
    // Makes room for `size` bytes; false when the heap block cannot be had.
    [[nodiscard]] bool Resize(std::size_t size) noexcept {
        if (size <= small_.size()) {
            data_ = small_.data();
        } else {
            try {
                large_ = std::make_unique_for_overwrite<char[]>(size);
            } catch (const std::bad_alloc&) {
                return false;
            }
            data_ = large_.get();
        }
        size_ = size;
        return true;
    }
    [[nodiscard]] char* data() noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

  private:
    std::array<char, 4096> small_;
    std::unique_ptr<char[]> large_;
    char* data_ = small_.data();
    std::size_t size_ = 0;
};

}  // namespace qx
