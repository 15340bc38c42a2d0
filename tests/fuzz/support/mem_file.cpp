/*
 * Creates an anonymous memfd, copies the bytes into it, and names it as /proc/self/fd/N so that
 * parsers that open by path can read it. The descriptor is closed when the object is destroyed.
 */
#include "tests/fuzz/support/mem_file.h"

#include <sys/mman.h>
#include <unistd.h>

namespace qx::fuzz {

MemFile::MemFile(std::span<const std::uint8_t> bytes) {
    fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    // If memfd_create fails, path_ stays empty, and callers check for that.
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        // A failed write stops the copy, which leaves the file short.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::MemFile(std::string_view text)
    : MemFile(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size())) {}

MemFile::~MemFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace qx::fuzz
