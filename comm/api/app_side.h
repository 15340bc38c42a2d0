// Application-side state of an open block that the block's plain fields do
// not hold: the library's threads, the message definitions, the separate
// control program and the message-access connection. Lives in `acb::app`.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "comm/block/acb.h"
#include "comm/mdmssg/md_table_set.h"
#include "comm/mssg/mssg_connection.h"
#include "util/base/thread.h"
#include "util/trace/trace.h"

namespace qx {

// The block as the item codec's connection: its XMSGSIZE, its message-access
// lock and its definitions.
class AcbMssgConnection final : public MssgConnection {
  public:
    AcbMssgConnection(acb& a, MdTableSet& defs) noexcept : a_(a), defs_(defs) {}
    std::int32_t MaxMessageSize() const noexcept override { return a_.xmsgsize; }
    void LockMessageAccess(MssgAccessKind kind) noexcept override { a_.alk.Lock(kind); }
    void UnlockMessageAccess(MssgAccessKind kind) noexcept override { a_.alk.Unlock(kind); }
    int NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept override;

  private:
    acb& a_;
    MdTableSet& defs_;
};

inline constexpr int kDefaultCloseLimitMs = 10000;

struct CommAppSide {
    explicit CommAppSide(acb& a) : conn(a, defs) {}
    CommAppSide(const CommAppSide&) = delete;
    CommAppSide& operator=(const CommAppSide&) = delete;

    MdTableSet defs;
    AcbMssgConnection conn;
    std::mutex xid_mu;      // the application's transaction id counter `xid`
    std::mutex refresh_mu;  // the INI change check of sends

    Thread recv_thread;  // QXSCommCBRecv
    Thread send_thread;  // QXSCommCBSend
    Thread control_thread;
    pid_t program = -1;  // separate control program, reaped at close

    // Engine in another process (modes 1 and 3): the thread that watches it
    // live, and what it found.
    Thread engine_watch;
    std::atomic<bool> watch_stop{false};
    std::atomic<bool> engine_gone{false};

    // Set by the control thread once it runs; open waits for it.
    std::mutex start_mu;
    std::condition_variable start_cv;
    bool control_started = false;

    int close_limit_ms = kDefaultCloseLimitMs;

    // Sends in progress; close waits until none is left before it releases
    // the block.
    std::mutex send_mu;
    std::condition_variable send_cv;
    int sending = 0;
};

// The block's application side, made on first use; null when out of memory.
CommAppSide* AppSide(acb& a) noexcept;

// User-trace record of the block, with the caller's source position.
#define QXS_UTRACE(blk, level, cat, ...) \
    QXWTraceWrite(__FILE__, __LINE__, __func__, &(blk).trcu, 0, level, cat, __VA_ARGS__)

// "[ERROR] <what> (result,errno) on xeps0,xeps1,xeps2" to the user trace.
void TraceFault(acb& a, const char* what, int result) noexcept;

}  // namespace qx
