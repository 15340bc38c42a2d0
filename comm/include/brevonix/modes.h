// Bits of the two connection mode words read from the INI keys SECSMODE and
// DEVMODE. Every layer tests these names, never the raw numbers.
#pragma once

#include <cstdint>

namespace qx::secsmode {

inline constexpr std::uint32_t kHsms = 0x00000001;           // HSMS, else SECS-I
inline constexpr std::uint32_t kSecs1OverTcp = 0x00000002;   // SECS-I byte stream on HOST:PORT
inline constexpr std::uint32_t kReuseAddress = 0x00000004;   // passive listener reuses its address
inline constexpr std::uint32_t kIpv6 = 0x00000008;           // TCP sockets use IPv6
inline constexpr std::uint32_t kEquipment = 0x00000010;      // this side is the equipment
inline constexpr std::uint32_t kMaster = 0x00000020;         // SECS-I: master in line contention
inline constexpr std::uint32_t kActive = 0x00000040;         // TCP: connect, else listen
inline constexpr std::uint32_t kReverseLookup = 0x00000080;  // leave peer names to reverse look-up
inline constexpr std::uint32_t kReplaceConnection = 0x00000100;  // passive: new connection wins
inline constexpr std::uint32_t kSecs1DeviceIds = 0x00000200;     // HSMS: 15-bit ids with R-bit
inline constexpr std::uint32_t kControlDeviceId = 0x00000400;    // control requests carry the id
inline constexpr std::uint32_t kControlBit7 = 0x00000800;        // header byte 2 bit 7 on control
inline constexpr std::uint32_t kHoldRefused = 0x00001000;        // keep a refused connection for T7
inline constexpr std::uint32_t kSeparateWhole = 0x00002000;      // HSMS-GS: Separate ends the link
inline constexpr std::uint32_t kEndWhenNoneSelected = 0x00004000;  // HSMS-GS: drop idle TCP
inline constexpr std::uint32_t kMultiSession = 0x00008000;         // HSMS-GS, else HSMS-SS
inline constexpr std::uint32_t kConnectSpacing = 0x00010000;  // auto-connect waits T5 between tries
inline constexpr std::uint32_t kSharedListener = 0x00020000;  // passive: share listeners by PORT
inline constexpr std::uint32_t kKeepAliveOn = 0x00040000;     // keep-alive value with kKeepAliveSet
inline constexpr std::uint32_t kKeepAliveSet = 0x00080000;    // set the TCP keep-alive option
inline constexpr std::uint32_t kKeepConnection = 0x00100000;  // passive SECS-I: newcomer refused
inline constexpr std::uint32_t kLineLockPerBlock = 0x10000000;  // SECS-I: release line per block
inline constexpr std::uint32_t kAnyFirstBlock = 0x20000000;     // SECS-I: first block number free
inline constexpr std::uint32_t kNakBadBlock = 0x40000000;       // SECS-I: NAK a bad block number

// Bits taken from the file when the parameters are re-read; the rest stay.
inline constexpr std::uint32_t kReloadMask = 0x70010F00;

}  // namespace qx::secsmode

namespace qx::devmode {

inline constexpr std::uint32_t kNoDeviceCheck = 0x0001;          // accept any device id
inline constexpr std::uint32_t kPassUnexpectedReply = 0x0002;    // pass replies without transaction
inline constexpr std::uint32_t kSingleBlockNumber1 = 0x0004;     // SECS-I: lone block is number 1
inline constexpr std::uint32_t kNoDataTransactions = 0x0010;     // no T3 supervision
inline constexpr std::uint32_t kNoControlTransactions = 0x0020;  // no T6 supervision
inline constexpr std::uint32_t kS9KeepsTransaction = 0x0040;     // S9Fx does not close its primary
inline constexpr std::uint32_t kRejectKeepsTransaction = 0x0080;  // Reject.req closes nothing
inline constexpr std::uint32_t kNoS9F9 = 0x0100;                  // no S9F9 on T3 expiry
inline constexpr std::uint32_t kNoS9F1 = 0x0200;             // no S9F1 for an unknown device id
inline constexpr std::uint32_t kNoS9F11 = 0x0400;            // no S9F11 for a too-long message
inline constexpr std::uint32_t kNoS9F7 = 0x0800;             // unexpected reply: no S9F7
inline constexpr std::uint32_t kNoReject = 0x1000;           // never send Reject.req
inline constexpr std::uint32_t kLinktestOnData = 0x4000;     // data restarts the link-test timer
inline constexpr std::uint32_t kT6KeepsConnection = 0x8000;  // T6 expiry keeps the connection

// Bits taken from the file when the parameters are re-read; the rest stay.
inline constexpr std::uint32_t kReloadMask = 0xDFC7;

}  // namespace qx::devmode
