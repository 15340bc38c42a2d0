// Small helpers for the text tests: a body builder and a renderer that collects lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"

namespace qx::test {

// Body builds a message body in a 64 KiB buffer, appending one item per call; len_ is how many
// bytes are filled so far, and the chained calls return the same Body.
class Body {
  public:
    // Each call opens a new put context over the whole buffer and then moves its length to len_,
    // so PutItem writes after the items already there; the value from QXSMssgPutEnd becomes the
    // new len_. The charset is folded into the item type by MakeItemType and defaults to 0.
    Body& Item(FormatCode format, int count, const void* values, std::uint16_t charset = 0) {
        MssgPutContext ctx;
        EXPECT_EQ(QXSMssgPutInit(&ctx, 0, buf_.data(), static_cast<int>(buf_.size()), nullptr), 0);
        // Without this the put would start at offset 0 and each item would overwrite the one
        // before it.
        ctx.length = static_cast<std::int32_t>(len_);
        EXPECT_EQ(PutItem(ctx, 0, buf_.data(), MakeItemType(format, charset), count, count, values),
                  0);
        len_ = static_cast<std::size_t>(QXSMssgPutEnd(&ctx));
        return *this;
    }
    Body& List(int n) { return Item(FormatCode::kList, n, nullptr); }
    Body& U4(std::uint32_t v) { return Item(FormatCode::kU4, 1, &v); }
    Body& Ascii(const char* text) { return Item(FormatCode::kAscii, 0, text); }
    // Raw copies bytes after the current length with no item header, so a body can hold bytes that
    // no put call would produce.
    Body& Raw(std::initializer_list<std::uint8_t> bytes) {
        for (auto b : bytes) buf_[len_++] = b;
        return *this;
    }
    [[nodiscard]] const std::uint8_t* Data() const { return buf_.data(); }
    [[nodiscard]] int Size() const { return static_cast<int>(len_); }

  private:
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(65536);
    std::size_t len_ = 0;
};

// lines and depths run in parallel, one entry per item text the walk returned; when the walk stops
// after 100000 items without a negative code, end stays 0.
struct Rendered {
    std::vector<std::string> lines;
    std::vector<int> depths;
    int end = 0;  // the negative code that ended the walk
    std::uint32_t endType = 0;
};

// Render asks QXSMssgGetItemText for one item text at a time into a buffer of `size` chars and
// stops at the first negative return, keeping it and its type in end and endType.
inline Rendered Render(const Body& body, int flags, int size = 1024, MssgConnection* conn = nullptr,
                       int walk_flags = 0) {
    Rendered r;
    MssgGetContext ctx;
    EXPECT_EQ(QXSMssgGetInit(&ctx, walk_flags, body.Data(), body.Size(), conn), 0);
    std::vector<char> line(static_cast<std::size_t>(size));
    for (int guard = 0; guard < 100000; ++guard) {
        std::uint32_t type = 0;
        int count = 0;
        const int depth =
            QXSMssgGetItemText(&ctx, flags, body.Data(), &type, &count, line.data(), size);
        if (depth < 0) {
            r.end = depth;
            r.endType = type;
            break;
        }
        // The text is taken up to its first NUL, so the getter must terminate the line inside the
        // buffer.
        r.lines.emplace_back(line.data());
        r.depths.push_back(depth);
    }
    QXSMssgGetEnd(&ctx);
    return r;
}

}  // namespace qx::test
