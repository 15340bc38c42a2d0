// Small pieces shared by the SECS-I receive and send loops: queue records
// without body, the process-trace copy of a summary line, and the trace kind
// of a line failure.
#pragma once

#include <cstdint>
#include <span>

#include "comm/block/acb.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"

namespace qx {

// Puts the 26-byte head of a record (its len field as given, no body).
// Returns the put result.
int PutHeadOnly(QueueObject* q, const QdtHead& head) noexcept;

// Writes the 26-byte head into the front of a record buffer (len as given).
void WriteRecordHead(std::span<std::uint8_t> record, const QdtHead& head) noexcept;

// Writes the summary line of a record (head may be null) to the process trace.
void ProcessSummary(acb& a, int kind, const SecsHeader* head, int length, int level) noexcept;

// Writes a trace record of `kind` with the header to the communication trace
// and its summary line to the process trace, level 2.
void TraceLineFailure(acb& a, int kind, const SecsHeader& head) noexcept;

// Trace kind of a line failure: receive side (-982, -984, -980, -7, -8, -134)
// or send side (-7, -134, -982, -989); -1 for codes without one.
[[nodiscard]] int ReceiveFailureKind(int code) noexcept;
[[nodiscard]] int SendFailureKind(int code) noexcept;

// The record buffer of a loop: XMSGSIZE + 36 bytes.
[[nodiscard]] std::size_t Secs1RecordSize(const acb& a) noexcept;

}  // namespace qx
