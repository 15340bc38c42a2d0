// The summary line of a communication trace record: one line per message,
// status or error, in the form of the connection's link (serial SECS-I,
// SECS-I over TCP, HSMS).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"

namespace qx {

// Link form of a connection, from SECSMODE bits 0x1 and 0x2.
enum class TraceLinkForm { kSerial, kSecs1Tcp, kHsms };
[[nodiscard]] TraceLinkForm LinkFormOf(const AcbSettings& p) noexcept;

// SECS-I data bytes per block.
inline constexpr int kSecs1BlockData = 244;

struct SummaryInput {
    int kindWord = 0;                  // kind in the low 6 bits
    const SecsHeader* head = nullptr;  // host order; null for status and error lines
    int length = 0;                    // body length, or a negative result code
    std::string_view name;             // name of a matched message definition, or empty
    int sysError = 0;                  // system error number shown (negated) in error lines
    // Public code of an error whose kind was kept (a typed result); unset: made
    // from `length` by value.
    std::optional<int> publicCode;
};

// Formats the summary line into out (NUL-terminated, cut to fit) and returns its
// length. Reads the connection's parameters, handle `sd`, peer `tcb` and the
// progress markers; never fails.
std::size_t FormatSummaryLine(const acb& a, const SummaryInput& in, std::span<char> out) noexcept;

// HSMS control message name by SType ("" for STypes without one).
[[nodiscard]] std::string_view HsmsControlName(int stype) noexcept;

}  // namespace qx
