// The control engine of one connection: its open, main loop and close, the
// two worker threads of the link kind, the periodic housekeeping, and the
// control-thread entry that the library's open call starts (in-process mode).
// The engine talks to the application side only through the three queues and,
// in the in-process mode, the application's block `acbu`.
#pragma once

#include <cstdint>
#include <string>

#include "comm/api/engine_entry.h"
#include "comm/block/acb.h"
#include "comm/engine/install_engine.h"
#include "comm/enginecore/engine_side.h"
#include "queue/store/queue.h"

namespace qx {

// MDMssgTable operations.
enum MdTableOperation : int { kMdTableLoad = 0, kMdTableRetry = 1, kMdTableUnload = 9 };

// One housekeeping pass: INI change check and reload, old-file removal.
void ContHousekeeping(acb& a) noexcept;

}  // namespace qx

// Control thread entry: runs ContMain on a fresh block of its own from the
// start record. Returns ContMain's result, or -12 when there is no memory.
int QXSContThreadEntry(const qx::EngineStart& start) noexcept;
// Same, with test seams (clocks, SECS-I timer scale).
int QXSContThreadEntry(const qx::EngineStart& start, const qx::EngineHooks& hooks) noexcept;

// Opens the engine's block: parameters, trace files, locks and queues (the
// application's queue objects when QUEMODE & 0xC0 is 0x80). `mode` is kept as
// `xmode`. Returns 0, -16 already open, -22 no device ids, -12, -14 queue
// objects missing, or a load or queue open code.
int ContOpen(qx::acb& a, int mode, const char* ini, const char* section, qx::QueueObject* qr,
             qx::QueueObject* qs, qx::QueueObject* qc, qx::TraceCallback fnctrc,
             std::uint64_t fnctrcud, const qx::EngineHooks* hooks = nullptr) noexcept;

// Runs the whole engine: ContOpen, the worker threads, the control loop until
// `fexit`, and ContClose. Returns 0 or the negative result of the open or of a
// thread start.
int ContMain(qx::acb& a, const char* ini, const char* section, qx::acb* acbu, qx::QueueObject* qr,
             qx::QueueObject* qs, qx::QueueObject* qc, qx::TraceCallback fnctrc,
             std::uint64_t fnctrcud, const qx::EngineHooks* hooks = nullptr) noexcept;

// Posts 127 (126 after a break) on the send-result queue and releases what
// ContOpen acquired. Returns 0, or -9 when the block is not open.
int ContClose(qx::acb& a) noexcept;

// Worker thread bodies on the engine's block. Return -9 when the block is not
// open, else the procedure's result.
int ThreadRecv(qx::acb& a) noexcept;
int ThreadSend(qx::acb& a) noexcept;

// HSMS while selected: puts a Linktest.req on the send queue every LINKINT
// seconds (`now` in monotonic milliseconds).
void ContLinkTest(qx::acb& a) noexcept;
void ContLinkTest(qx::acb& a, std::int64_t now) noexcept;
// When the next link test is due (monotonic milliseconds), 0 when none is.
[[nodiscard]] std::int64_t LinkTestDue(qx::acb& a) noexcept;

// Loads (0), retries (1) or unloads (9) the engine's message definitions.
void MDMssgTable(qx::acb& a, int operation) noexcept;
