/*
 * Converts the 10-byte SECS header between the host-order SecsHeader and big-endian wire bytes. It
 * also provides in-place swaps and C entry points that pack and read HSMS headers. Swaps act on
 * 16-bit words at offsets 0, 6 and 8, plus 4 for SECS-I. They change bytes only on little-endian
 * hosts, so applying one twice restores the input. Conversions to the wire copy the struct's bytes
 * directly, so they rely on its members lying at the wire offsets.
 */
#include "comm/mssg/secs_header.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#include "util/base/result.h"

namespace qx {
namespace {

// On a big-endian host memory already matches the wire, so nothing is swapped.
void SwapWordAt(std::span<std::uint8_t, 10> head, std::size_t at) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::swap(head[at], head[at + 1]);
    }
}

// Reads big-endian whatever the host order.
std::uint16_t ReadBe16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

// Reads bytes 4 and 5 as one host-order word; memcpy relies on byte4 and byte5 being adjacent in
// the 10-byte layout.
std::uint16_t SecsHeader::BlockWord() const noexcept {
    std::uint16_t word;
    std::memcpy(&word, &byte4, sizeof word);
    return word;
}

void SecsHeader::SetBlockWord(std::uint16_t word) noexcept {
    std::memcpy(&byte4, &word, sizeof word);
}

// The longest result, "S127F255", is 8 characters plus the terminator and fits 16 bytes.
std::string SecsHeader::Name() const {
    char text[16];
    std::snprintf(text, sizeof text, "S%dF%d", Stream(), Function());
    return text;
}

void SwapHeaderHsms(std::span<std::uint8_t, 10> head) noexcept {
    SwapWordAt(head, 0);
    SwapWordAt(head, 6);
    SwapWordAt(head, 8);
}

void SwapHeaderSecs1(std::span<std::uint8_t, 10> head) noexcept {
    SwapHeaderHsms(head);
    SwapWordAt(head, 4);
}

// HSMS bytes 4 and 5 are single bytes, PType and SType, copied unchanged.
SecsHeader HeaderFromWireHsms(std::span<const std::uint8_t, 10> wire) noexcept {
    SecsHeader h;
    h.device = ReadBe16(&wire[0]);
    h.stream = wire[2];
    h.function = wire[3];
    h.byte4 = wire[4];
    h.byte5 = wire[5];
    h.source = ReadBe16(&wire[6]);
    h.transaction = ReadBe16(&wire[8]);
    return h;
}

// Wire bytes 0x80 0x01 become block word 0x8001: E-bit set, block number 1.
SecsHeader HeaderFromWireSecs1(std::span<const std::uint8_t, 10> wire) noexcept {
    SecsHeader h = HeaderFromWireHsms(wire);
    h.SetBlockWord(ReadBe16(&wire[4]));
    return h;
}

// Raw struct bytes are copied first, then the words at offsets 0, 6 and 8 are swapped to
// big-endian.
void HeaderToWireHsms(const SecsHeader& head, std::span<std::uint8_t, 10> wire) noexcept {
    std::memcpy(wire.data(), &head, 10);
    SwapHeaderHsms(wire);
}

void HeaderToWireSecs1(const SecsHeader& head, std::span<std::uint8_t, 10> wire) noexcept {
    std::memcpy(wire.data(), &head, 10);
    SwapHeaderSecs1(wire);
}

}  // namespace qx

// A null header is ignored.
void QXSMssgHeadHSMS(void* head) noexcept {
    if (head != nullptr) {
        qx::SwapHeaderHsms(std::span<std::uint8_t, 10>(static_cast<std::uint8_t*>(head), 10));
    }
}

void QXSMssgHeadSECS(void* head) noexcept {
    if (head != nullptr) {
        qx::SwapHeaderSecs1(std::span<std::uint8_t, 10>(static_cast<std::uint8_t*>(head), 10));
    }
}

// Any nonzero rbit or wbit sets the flag bit, so rbit 1 with devid 5 gives device 0x8005. Bytes 4
// and 5 keep their zero defaults.
int QXSMssgSetHead(void* head, int rbit, int wbit, int devid, int stream, int function, int srcid,
                   int xid) noexcept {
    if (head == nullptr || devid < 0 || devid > 0x7FFF || stream < 0 || stream > 0x7F ||
        function < 0 || function > 0xFF || srcid < 0 || srcid > 0xFFFF || xid < 0 || xid > 0xFFFF) {
        return qx::kInvalid;
    }
    qx::SecsHeader h;
    h.device = static_cast<std::uint16_t>((rbit ? 0x8000 : 0) | devid);
    h.stream = static_cast<std::uint8_t>((wbit ? 0x80 : 0) | stream);
    h.function = static_cast<std::uint8_t>(function);
    h.source = static_cast<std::uint16_t>(srcid);
    h.transaction = static_cast<std::uint16_t>(xid);
    qx::HeaderToWireHsms(h, std::span<std::uint8_t, 10>(static_cast<std::uint8_t*>(head), 10));
    return qx::kOk;
}

// Decodes with the HSMS layout and ignores bytes 4 and 5. Each output pointer may be null.
int QXSMssgGetHead(const void* head, int* rbit, int* wbit, int* devid, int* stream, int* function,
                   int* srcid, int* xid) noexcept {
    if (head == nullptr) {
        return qx::kInvalid;
    }
    const qx::SecsHeader h = qx::HeaderFromWireHsms(
        std::span<const std::uint8_t, 10>(static_cast<const std::uint8_t*>(head), 10));
    if (rbit) *rbit = h.RBit() ? 1 : 0;
    if (wbit) *wbit = h.WBit() ? 1 : 0;
    if (devid) *devid = h.DeviceId();
    if (stream) *stream = h.Stream();
    if (function) *function = h.Function();
    if (srcid) *srcid = h.source;
    if (xid) *xid = h.transaction;
    return qx::kOk;
}
