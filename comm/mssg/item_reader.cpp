/*
 * Decodes one SECS-II item in place and copies its values out. ReadItem parses the format byte and
 * length bytes into an MssgItem whose data span points into the body, so the body must outlive the
 * item. CopyItemValues then copies that data: numbers are byte-swapped to host order, and text
 * goes through CopyText, which terminates it and may convert or escape it with EscapeBytes.
 */
#include "comm/mssg/item_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "comm/mssg/byte_order.h"
#include "comm/mssg/item_format.h"
#include "comm/mssg/mssg_flags.h"
#include "comm/mssg/scratch_buffer.h"
#include "util/base/code.h"
#include "util/base/result.h"
#include "util/base/text.h"

namespace qx {
namespace {

// Escapes `len` bytes that may hold NUL bytes (the text escape stops at a NUL, so each
// NUL is written as its escape here). Returns the output length.
int EscapeBytes(int options, char* text, std::size_t len, char* out, std::size_t outSize) {
    // done counts bytes written to out; at counts bytes consumed from text.
    std::size_t done = 0;
    std::size_t at = 0;
    while (at < len && done + 1 < outSize) {
        // Each pass escapes the run up to the next NUL, then writes that NUL as a backslash and
        // 000, but only while those four characters and the terminator still fit.
        const std::size_t segment = ::strnlen(text + at, len - at);
        if (segment > 0) {
            const int room = static_cast<int>(std::min<std::size_t>(outSize - done, INT_MAX));
            done += static_cast<std::size_t>(QXWTextEscape(options, text + at, out + done, room));
            at += segment;
            if (at < len && done + 1 >= outSize) {
                break;
            }
        }
        if (at < len) {  // a NUL byte
            if (done + 4 + 1 > outSize) {
                break;
            }
            std::memcpy(out + done, "\\000", 4);
            done += 4;
            ++at;
        }
    }
    out[done] = '\0';
    return static_cast<int>(done);
}

// Copies at most out.size() - 1 bytes and terminates them. The result is kFull when data plus NUL
// do not fit, e.g. 5 data bytes into 5 bytes copy 4. Conversion or escaping then works on the copy
// in place, and the result still reflects the raw copy.
int CopyText(const MssgItem& item, int flags, std::span<std::uint8_t> out) noexcept {
    if (out.empty()) {
        return kFull;
    }
    const std::size_t n = std::min(item.data.size(), out.size() - 1);
    auto* text = reinterpret_cast<char*>(out.data());
    std::memcpy(text, item.data.data(), n);
    text[n] = '\0';
    const int result = item.data.size() < out.size() ? kOk : kFull;

    const auto format = static_cast<FormatCode>(item.format);
    const std::uint16_t charset = ItemCharset(item.itemType);
    const int size = static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX));
    if (format == FormatCode::kText2 && (flags & kMssgConvert) && IsConvertibleCharset(charset)) {
        // The conversion works in place, within the caller's buffer size.
        QXWTextFromCode(0, charset, 0, text, size);
    } else if ((format == FormatCode::kAscii || format == FormatCode::kJis8) &&
               (flags & kMssgOctal)) {
        // JIS-8 keeps half-width katakana printable when the local code is Shift-JIS.
        const int options = (format == FormatCode::kJis8 && QXWTextCode() == 0) ? 1 : 0;
        ScratchBuffer work;
        // Leaves room for four characters per byte plus the terminator.
        if (!work.Resize(4 * n + 1)) {
            return kNoMemory;
        }
        const auto len =
            static_cast<std::size_t>(EscapeBytes(options, text, n, work.data(), work.size()));
        // The escaped text is cut to what the caller's buffer holds.
        const std::size_t kept = std::min(len, out.size() - 1);
        std::memcpy(text, work.data(), kept);
        text[kept] = '\0';
    }
    return result;
}

}  // namespace

int ReadItem(std::span<const std::uint8_t> body, std::int32_t position, MssgItem& item) noexcept {
    item = MssgItem{};
    const std::size_t total = body.size();
    if (position < 0 || static_cast<std::size_t>(position) >= total) {
        return kNoRecord;
    }
    const auto pos = static_cast<std::size_t>(position);
    item.offset = position;
    const std::uint8_t formatByte = body[pos];
    // Code in bits 2-7, number of length bytes in bits 0-1. Example: 0x41 0x03 'a' 'b' 'c' gives
    // code 020, one length byte, length 3, count 3, size 5.
    item.format = formatByte >> 2;
    item.itemType = static_cast<std::uint32_t>(item.format);
    item.unit = FormatUnitSize(item.format);
    if (item.unit < 0) {
        return kInvalid;
    }
    const std::size_t lengthBytes = formatByte & 3;
    if (lengthBytes == 0) {
        return kWrongState;
    }
    if (pos + 1 + lengthBytes > total) {
        return kTooLarge;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) {
        length = (length << 8) | body[pos + 1 + i];
    }
    const std::size_t start = pos + 1 + lengthBytes;
    const bool isList = item.unit == 0;
    // Count is set before the bounds check below, so a kTooLarge result still reports it. For a
    // list, the length is the number of items that follow.
    item.count =
        static_cast<std::int32_t>(isList ? length : length / static_cast<std::size_t>(item.unit));
    if (start + length > total) {
        return kTooLarge;
    }
    // A list's size covers only its head, since its items follow as separate items.
    item.size = static_cast<std::int32_t>(1 + lengthBytes + (isList ? 0 : length));
    if (isList) {
        return kOk;
    }
    std::size_t dataStart = start;
    std::size_t dataLength = length;
    if (static_cast<FormatCode>(item.format) == FormatCode::kText2) {
        if (length < 2) {  // no room for the CharsetCode
            return kTooLarge;
        }
        // The two-byte code is big-endian and goes into bits 16-31 of itemType; count and data
        // exclude it.
        const std::uint16_t charset = ReadBigEndian16(&body[start]);
        item.itemType |= std::uint32_t{charset} << 16;
        dataStart += 2;
        dataLength -= 2;
        item.count = static_cast<std::int32_t>(dataLength);
    }
    item.data = body.subspan(dataStart, dataLength);
    return kOk;
}

int CopyItemValues(const MssgItem& item, int flags, std::span<std::uint8_t> out) noexcept {
    // Lists carry no values, and out is left untouched.
    if (item.unit == 0) {
        return kOk;
    }
    if (IsTextFormat(item.format)) {
        return CopyText(item, flags, out);
    }
    const std::size_t n = std::min(item.data.size(), out.size());
    if (n > 0) {
        std::memcpy(out.data(), item.data.data(), n);
    }
    const auto unit = static_cast<std::size_t>(item.unit);
    // Only whole elements are swapped: 10 data bytes of unit 4 into a 6-byte buffer copy 6 bytes,
    // swap the first 4 and return kFull.
    SwapElementsToHost(out.first(n - n % unit), unit);
    return n < item.data.size() ? kFull : kOk;
}

}  // namespace qx
