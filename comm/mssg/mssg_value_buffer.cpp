/*
 * Reserve keeps sizes up to 65536 inline and drops any heap block. A larger size reuses a
 * big-enough block or allocates one; on failure it reverts to inline.
 */
#include <new>

#include "comm/mssg/mssg_context.h"
#include "util/base/result.h"

namespace qx {

int MssgValueBuffer::Reserve(std::size_t size) noexcept {
    if (size <= kInlineSize) {
        Release();
        return kOk;
    }
    if (large_ && capacity_ >= size) {
        return kOk;
    }
    try {
        large_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        Release();
        return kNoMemory;
    }
    capacity_ = size;
    return kOk;
}

void MssgValueBuffer::Release() noexcept {
    large_.reset();
    capacity_ = kInlineSize;
}

}  // namespace qx
