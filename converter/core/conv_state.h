// State shared by the converter's units: the output state (print callback,
// pane locks, display flags) and the engine state (the two links, run flags,
// the auto-connect deadlines and the engine's threads). One instance of each
// per process. The links are the library's blocks, held through their owning
// handle and used only through the library's calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/api/qxscomm.h"
#include "comm/block/acb_settings.h"
#include "comm/mssg/mssg_context.h"
#include "converter/core/conv_version.h"
#include "converter/core/default_ini.h"
#include "converter/core/pane_order.h"
#include "converter/core/qxsconv.h"
#include "converter/core/record_texts.h"
#include "util/base/thread.h"

namespace qx::conv {

struct OutputState {
    std::atomic<ConvPrintCallback> print{nullptr};
    // Held while a record is formatted: it guards the pane's naming walker.
    // Records are kept whole and in order by their pane slots (pane_order.h).
    std::mutex pane[2];
    // The walker that names a pane's messages, made once and used under pane[i]:
    // a fresh one per record would clear its 64 kB value buffer every time.
    std::unique_ptr<MssgGetContext> naming[2];
    std::atomic<int> list{0};
    std::atomic<int> hex{0};
};
OutputState& Output() noexcept;

inline constexpr int kPathSize = 260;
inline constexpr int kSectionSize = 32;

// Closing state.
inline constexpr int kIdle = 0;
inline constexpr int kClosing = 1;
inline constexpr int kClosed = 2;

// Auto-connect run state.
inline constexpr int kAutoStopped = 0;
inline constexpr int kAutoRunning = 1;
inline constexpr int kAutoStopRequested = 2;

// The auto-connect thread's own deadlines of one link, in seconds: per
// configured device slot (`devtm`, HSMS-GS) and for the next connect attempt
// with connect spacing (`udnctm`). Only that thread uses them while it runs.
struct AutoConnectTimes {
    std::vector<std::int64_t> devtm;
    std::int64_t udnctm = 0;
};

struct EngineState {
    // Made once, kept for the program's life and cleared at each start; empty
    // only when there was no memory for them (a start then fails with -12).
    BlockPtr link[2]{MakeBlock(), MakeBlock()};
    AutoConnectTimes autotimes[2];
    char ini[2][kPathSize]{};
    char section[2][kSectionSize]{};
    int cell[2]{0, 1};

    std::atomic<int> closing{kIdle};
    std::atomic<int> run[2]{kAutoStopped, kAutoStopped};
    // Wakes the auto-connect threads and the stop when a run state changes.
    std::mutex run_mu;
    std::condition_variable run_cv;
    // Relays hold it shared around a forward; the closing thread takes it once
    // exclusively so that no forward is still inside a block it closes.
    std::shared_mutex forward_mu;

    // Last attribute word and link state reported by the status texts.
    int shown_attr[2]{-1, -1};
    int shown_state[2]{-1, -1};
    int shown_port[2]{-1, -1};  // a passive link's listening port as last shown

    // Declared last: joined before the blocks above are destroyed.
    Thread autoconnect[2];
    Thread closer;
};
EngineState& Engine() noexcept;

// The re-readable settings link `a` uses now (all zero without a block); take
// them once per operation.
std::shared_ptr<const AcbSettings> SettingsNow(const acb* a) noexcept;

// Prints text as it stands on the pane of flags (bit 0x80): into the record
// this thread is filling for that pane, else as a record of its own.
void PrintText(int flags, std::string_view text) noexcept;

// The lines of one record (QXSConvTraceLine) with the given time stamp. The
// head line under an error shows `errorLength`, or the link's `xlen` when that
// is negative. `origin` tells a refused send from a received record.
void TraceRecord(int flags, const PaneStamp& stamp, int did, int sf, std::uint32_t xid,
                 const void* header, const void* body, int value, int errorLength = -1,
                 ErrorOrigin origin = ErrorOrigin::kRecord) noexcept;

// Sets a run state and wakes every waiter.
void SetRunState(int link, int value) noexcept;
// Waits up to ms while the run state of link stays `running`; false when it changed.
bool SleepWhileRunning(int link, int ms) noexcept;

}  // namespace qx::conv
