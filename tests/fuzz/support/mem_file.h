// An anonymous in-memory file for parsers that open their input by path: the
// bytes never touch the disk, and Path() reopens them from the start.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx::fuzz {

class MemFile {
  public:
    explicit MemFile(std::span<const std::uint8_t> bytes);
    explicit MemFile(std::string_view text);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    // "/proc/self/fd/N"; empty when the file could not be made.
    const std::string& Path() const noexcept { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace qx::fuzz
