// The connection control block `acb`: one per connection on the application
// side and one more inside the control engine. It carries the parameter set
// read from the INI file, the run-time state of the link, and the queues,
// trace contexts, locks and transaction table of the connection.
//
// `acb a{};` gives a free block (state 0, every field zero, nothing open);
// Reset() returns a used block to that state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/block/acb_params.h"
#include "comm/block/acb_types.h"
#include "comm/block/block_lock.h"
#include "comm/block/hsms_link.h"
#include "comm/block/send_claims.h"
#include "comm/block/send_gate.h"
#include "comm/block/shared_slot.h"
#include "comm/mssg/mssg_connection.h"
#include "comm/mssg/secs_header.h"
#include "queue/store/queue.h"
#include "util/base/wake_word.h"
#include "util/trace/trace.h"

namespace qx {

class MessageStatistics;  // per stream/function counters (comm/transact)
struct CommAppSide;       // application side of the library interface (comm/api)
struct EngineSide;        // engine only: wake-ups, definitions, test seams (comm/enginecore)
class Secs1Line;          // engine, SECS-I: the open line (comm/secs1)
class MdTableSet;         // message definitions (comm/mdmssg)

// Value of `state` while the block is open: the bytes 'Q','X','S','W' in memory.
inline constexpr std::uint32_t kAcbOpen = std::uint32_t{'Q'} | std::uint32_t{'X'} << 8 |
                                          std::uint32_t{'S'} << 16 | std::uint32_t{'W'} << 24;
// Value of `state` once the parameters are loaded (or an open is in progress).
inline constexpr std::uint32_t kAcbLoaded = 1;

// One open transaction; entries 0 .. xtx - 1 of `txtab` are in use.
struct TxEntry {
    std::int64_t start = 0;  // monotonic milliseconds from which the reply timer runs
    std::int32_t stamp = 0;  // calendar seconds since 1970, for trace lines
    SecsHeader header{};     // the request's header, host order
    std::uint8_t spare[2]{};
};

// Run-time fields, in the order and with the names the block dump prints.
// Flags and states polled across threads are atomics.
struct AcbRuntime {
    std::atomic<std::uint32_t> state{0};  // 0 free, kAcbLoaded, kAcbOpen

    std::atomic<int> fshut{0};  // shutdown received from the control engine
    std::atomic<int> fexit{0};  // closing or engine ended; ends every waiting loop
    std::atomic<int> fbrk0{0};  // 1 when the engine ended with break
    std::atomic<int> fbrk1{0};  // 1 with fbrk0; 2 set by the application to abort a send
    std::atomic<int> sexec{0};  // bit 0 receive-callback thread, bit 1 send-result thread
    int xlen = 0;               // body length of the last message sent or received
    int xerr = 0;               // last (normalised) error code of an operation
    int xerr1 = 0;
    int xeps0 = 0;  // progress markers: step reached by the last operation
    int xeps1 = 0;
    int xeps2 = 0;

    acb* acbu = nullptr;        // the application's block (engine side: set by the open)
    std::atomic<int> acbuo{0};  // option bits 0x10, 0x40, 0x80 (statistics requests)
    int omode = 0;              // open mode word as given
    int xapp = 0;               // bits 16-17 of the open mode
    int xmode = 0;              // bits 0-1 of the open mode
    std::atomic<int> xstat{0};  // link state (LinkState)
    std::atomic<int> sstat{0};  // link state when a change was last reported
    std::atomic<int> ustat{0};  // link state last set by the application side
    // Per device, the state an auto-connect last saw (or empty); allocated by
    // the application (QXSCommSetDevViews), zeroed here when the link drops.
    std::vector<std::atomic<std::uint8_t>> devud;

    int pid = 0;  // process id
    RecvCallback cbrecv = nullptr;
    std::uint64_t cbrecvud = 0;
    SendCallback cbsend = nullptr;
    std::uint64_t cbsendud = 0;
    TraceCallback fnctrc = nullptr;
    std::uint64_t fnctrcud = 0;

    // Connection and remote-trace sockets (-1 or 0 when none, as their owners
    // define); the HSMS connection and listening sockets live in `net`.
    int sd = 0;  // connected socket of the link
    // Port a passive link listens on (with PORT 0 the one the system chose); 0 before.
    std::atomic<int> lport{0};
    int ccb = 0;     // application's block: the first listening socket
    char tcb[64]{};  // peer host text
    int trcsd = 0;   // remote trace receiver socket

    // SECS-I block state of the engine.
    int ssh1 = 0;
    int ssh2 = 0;
    int sshd = 0;
    int ssdt = 0;
    int sblk = 0;
    int slen = 0;
    int sxln = 0;

    std::int64_t xfa = 0;     // seconds of the last INI change check
    std::int64_t xlt = 0;     // monotonic milliseconds of the last link test
    std::int64_t xmtime = 0;  // INI modification time when last read
    int xfd = 0;              // date YYYYMMDD of the last old-file removal
    int xopt0 = 0;            // bit 0: the last received record was an S9 report
    int tmoperr = 0;          // last operating error
    char tmopmsg[256]{};      // and its text
    int xid = 0;              // last transaction id allocated on this side

    int xtx = 0;                 // open transactions: entries 0 .. xtx - 1 of txtab
    std::vector<TxEntry> txtab;  // XTRANX + 1 entries once allocated
    // Message statistics (STATISINFO bit 0): made by the engine, shared with acbu.
    SharedSlot<MessageStatistics> stats;

    char xarg[17]{};                // the block address as 16 hex digits
    std::vector<std::string> thdr;  // header lines of the communication trace (0: banner)

    int umask = 0;  // kept for the application
    int uexit = 0;
};

// The progress markers `xeps0` to `xeps2`, and `xerr`, `xerr1` and `xlen`, are
// written by whichever thread runs an operation and read by any other; these
// keep such accesses free of data races.
inline void SetStep(int& marker, int value) noexcept {
    __atomic_store_n(&marker, value, __ATOMIC_RELAXED);
}
[[nodiscard]] inline int Step(const int& marker) noexcept {
    return __atomic_load_n(&marker, __ATOMIC_RELAXED);
}

struct acb : AcbParams, AcbRuntime {
    acb() = default;
    acb(const acb&) = delete;
    acb& operator=(const acb&) = delete;
    ~acb() = default;

    // Closes every queue and trace context, destroys the locks and returns the
    // block to the free, zero state. No other thread may use the block, except
    // the readers of its status and settings, which it shuts out meanwhile
    // (comm/block/view_lock.h).
    void Reset() noexcept;

    bool IsOpen() const noexcept { return state.load() == kAcbOpen; }

    MssgAccessLock alk;  // message-access lock; `alk.alkf` holds its holder mark
    BlockLock proclock;  // control requests; engine: transaction table and xid
    BlockLock wrlock;    // one send waiting for its result at a time
    BlockLock trclock;   // the user trace
    BlockLock shutlock;  // engine, HSMS: shutdown of the connection
    BlockLock portlock;  // engine, SECS-I: the port

    TraceContext trct;  // communication trace ("t"; error records also "e")
    TraceContext trce;  // error trace ("e")
    TraceContext trcp;  // process trace of the control engine ("p")
    TraceContext trcu;  // user trace of the application side ("u")

    QueueObject qr;  // receive queue: engine -> application
    QueueObject qs;  // send queue: application (and engine) -> send thread
    QueueObject qc;  // send-result queue: engine -> application
    // The queues the engine uses: its own three above, or the application's
    // objects when the open call passed them in (QUEMODE & 0xC0 == 0x80).
    QueueObject* qrp = &qr;
    QueueObject* qsp = &qs;
    QueueObject* qcp = &qc;

    HsmsLink net;  // engine, HSMS: sockets and the partial frame prefix
    // Changed whenever `xstat` or a `devst` entry may have changed, and when a
    // close or stop begins: a send waiting for the selection sleeps on it.
    WakeWord statewake;
    // HSMS: held by the send loop per record; senders on the application's
    // block may run their record through it directly (comm/hsmsdata).
    SendGate sendgate;
    // Application side: queued requests a sender waits for, so that one it
    // gave up on is never sent later (comm/block/send_claims.h).
    SendClaims sendclaims;
    // Engine, SECS-I: the line from QXS232COpen to QXS232CClose (comm/secs1).
    SharedSlot<Secs1Line> secs1;

    // Application side only: callback and control threads, definitions (comm/api).
    std::shared_ptr<CommAppSide> app;
    // Engine only: made by ContOpen before the worker threads start (comm/enginecore).
    std::shared_ptr<EngineSide> eng;
    // Engine only: the definitions that name messages in the communication
    // trace; points into `eng` while they are loaded, null otherwise.
    std::atomic<MdTableSet*> trcdefs{nullptr};
};

// Shows the port a passive link now listens on, in the engine's block and in
// the application's, so a caller that configured PORT 0 can learn it.
inline void PublishListenPort(acb& a, int port) noexcept {
    a.lport.store(port);
    if (a.acbu != nullptr && a.acbu != &a) a.acbu->lport.store(port);
}

}  // namespace qx
