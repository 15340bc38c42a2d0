// Caller-owned contexts for building (put) and walking (get) a SECS-II body. The body
// buffer always belongs to the caller; a walk context owns only its large value buffer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "comm/mssg/mssg_connection.h"
#include "comm/mssg/mssg_flags.h"
#include "comm/mssg/mssg_naming.h"

namespace qx {

struct MssgPutContext {
    std::uint32_t magic = 0;         // kMssgMagic while open
    MssgConnection* conn = nullptr;  // connection, or none
    bool locked = false;             // this context holds the message-access lock
    std::int32_t xmsgsize = 0;       // maximum message size in bytes
    std::int32_t capacity = 0;       // size of the caller's body buffer
    std::int32_t length = 0;         // bytes written so far
    std::int32_t xeps = 0;           // last location code (710-714, 730-732, 790)
    std::int32_t xerr = 0;           // last negative result
};

// Value buffer of a walk: 65536 bytes inline, or a heap block when the maximum message
// size is larger.
class MssgValueBuffer {
  public:
    static constexpr std::size_t kInlineSize = 65536;

    // Makes room for `size` bytes; -12 when the heap block cannot be had.
    [[nodiscard]] int Reserve(std::size_t size) noexcept;
    void Release() noexcept;
    [[nodiscard]] std::span<std::uint8_t> Span() noexcept {
        return large_ ? std::span<std::uint8_t>(large_.get(), capacity_)
                      : std::span<std::uint8_t>(inline_);
    }
    [[nodiscard]] std::size_t Capacity() const noexcept { return capacity_; }

  private:
    std::array<std::uint8_t, kInlineSize> inline_{};
    std::unique_ptr<std::uint8_t[]> large_;
    std::size_t capacity_ = kInlineSize;
};

// An item being rendered as text in chunks over several calls.
struct MssgPendingText {
    std::uint32_t itemType = 0;
    std::int32_t count = 0;      // element count of the item
    std::int32_t rendered = 0;   // elements (or characters) rendered so far
    std::int32_t toRender = 0;   // elements (or characters) to render in all
    std::int32_t depth = 0;      // list depth of the item
    std::int32_t headWidth = 0;  // width of the item's head on its first line
    std::int32_t offset = 0;     // body offset of the item's format byte
};

struct MssgGetContext {
    std::uint32_t magic = 0;                           // kMssgMagic while open
    MssgConnection* conn = nullptr;                    // connection, or none
    bool locked = false;                               // this context holds the message-access lock
    std::int32_t xmsgsize = 0;                         // maximum message size in bytes
    std::int32_t total = 0;                            // body length
    std::int32_t position = 0;                         // offset of the next item's format byte
    std::int32_t depth = 0;                            // open list levels, 0..kMssgMaxDepth
    std::array<std::int32_t, kMssgMaxDepth> counts{};  // element count per open level
    std::array<std::int32_t, kMssgMaxDepth> seen{};    // elements seen per open level
    MssgValueBuffer values;
    MssgPendingText pending;
    MssgNaming naming;
    std::int32_t xeps = 0;  // last location code (810-828, 830-833, 890)
    std::int32_t xerr = 0;  // last negative result
};

}  // namespace qx
