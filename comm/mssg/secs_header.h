// The 10-byte SECS message header: 16-bit words in host order in memory,
// big-endian on the wire. HSMS and SECS-I differ only in bytes 4 and 5.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

namespace qx {

struct SecsHeader {
    std::uint16_t device = 0;       // bit 15 R-bit, bits 0-14 device id (session id on HSMS)
    std::uint8_t stream = 0;        // bit 7 W-bit, bits 0-6 stream
    std::uint8_t function = 0;      // odd primary, even reply
    std::uint8_t byte4 = 0;         // SECS-I: block word high byte in host order; HSMS: PType
    std::uint8_t byte5 = 0;         // SECS-I: block word low byte in host order; HSMS: SType
    std::uint16_t source = 0;       // system bytes, upper half (source id)
    std::uint16_t transaction = 0;  // system bytes, lower half (transaction id)

    [[nodiscard]] int DeviceId() const noexcept { return device & 0x7FFF; }
    [[nodiscard]] bool RBit() const noexcept { return (device & 0x8000) != 0; }
    [[nodiscard]] bool WBit() const noexcept { return (stream & 0x80) != 0; }
    [[nodiscard]] int Stream() const noexcept { return stream & 0x7F; }
    [[nodiscard]] int Function() const noexcept { return function; }
    [[nodiscard]] std::uint8_t PType() const noexcept { return byte4; }
    [[nodiscard]] std::uint8_t SType() const noexcept { return byte5; }
    [[nodiscard]] std::uint32_t SystemBytes() const noexcept {
        return (std::uint32_t{source} << 16) | transaction;
    }
    void SetSystemBytes(std::uint32_t xid) noexcept {
        source = static_cast<std::uint16_t>(xid >> 16);
        transaction = static_cast<std::uint16_t>(xid & 0xFFFF);
    }

    // SECS-I block word (bytes 4-5 held as one host-order word).
    [[nodiscard]] std::uint16_t BlockWord() const noexcept;
    void SetBlockWord(std::uint16_t word) noexcept;
    [[nodiscard]] bool EBit() const noexcept { return (BlockWord() & 0x8000) != 0; }
    [[nodiscard]] int BlockNumber() const noexcept { return BlockWord() & 0x7FFF; }

    // "S%dF%d" from the stream without the W-bit and the function.
    [[nodiscard]] std::string Name() const;
};

static_assert(sizeof(SecsHeader) == 10);
static_assert(std::is_standard_layout_v<SecsHeader>);
static_assert(std::is_trivially_copyable_v<SecsHeader>);

// Both conversions are their own inverse and no-ops on a big-endian host.
// HSMS form: swaps the device word and the two system-byte words.
void SwapHeaderHsms(std::span<std::uint8_t, 10> head) noexcept;
// SECS-I form: as the HSMS form, and also the block word of bytes 4-5.
void SwapHeaderSecs1(std::span<std::uint8_t, 10> head) noexcept;

// Wire bytes <-> header in host order.
[[nodiscard]] SecsHeader HeaderFromWireHsms(std::span<const std::uint8_t, 10> wire) noexcept;
[[nodiscard]] SecsHeader HeaderFromWireSecs1(std::span<const std::uint8_t, 10> wire) noexcept;
void HeaderToWireHsms(const SecsHeader& head, std::span<std::uint8_t, 10> wire) noexcept;
void HeaderToWireSecs1(const SecsHeader& head, std::span<std::uint8_t, 10> wire) noexcept;

}  // namespace qx

// In-place conversions of a 10-byte header between host and wire order.
void QXSMssgHeadHSMS(void* head) noexcept;
void QXSMssgHeadSECS(void* head) noexcept;

// Packs a wire-order header (block bytes / PType, SType zero). Returns 0, or -22 for a
// null header or a field out of range (device 0..32767, stream 0..127, function 0..255,
// source and transaction id 0..65535).
[[nodiscard]] int QXSMssgSetHead(void* head, int rbit, int wbit, int devid, int stream,
                                 int function, int srcid, int xid) noexcept;
// Reads the fields of a wire-order header; any output may be null. Returns 0 or -22.
[[nodiscard]] int QXSMssgGetHead(const void* head, int* rbit, int* wbit, int* devid, int* stream,
                                 int* function, int* srcid, int* xid) noexcept;
