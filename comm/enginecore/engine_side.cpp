/*
 * Implements the engine-side helpers: waking every engine wait, reading clocks through the test
 * hooks with system fallbacks, stopping the engine, closing the SECS-I line under the line mutex,
 * and writing error lines to both traces. None of them requires the block to have an engine side.
 */
#include "comm/enginecore/engine_side.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "comm/block/modes.h"
#include "comm/secs1/qxs232c.h"
#include "queue/store/queue.h"
#include "util/base/clock.h"
#include "util/trace/trace.h"

namespace qx {

void EngineNotify(acb& a) noexcept {
    if (a.eng) a.eng->signal.Notify();
}

void EngineTimerArmed(acb& a, std::int64_t due_ms) noexcept {
    // A due time at or after the planned wake-up needs no wake. For example, with a planned wake
    // at 5000, a due time of 4000 sets the flag and wakes the loop, while 6000 does nothing.
    if (!a.eng || due_ms >= a.eng->plannedWakeMs.load()) return;
    a.eng->timerArmed.store(true);
    a.eng->signal.Notify();
}

std::int64_t EngineMonoSeconds(const acb& a) noexcept {
    if (a.eng && a.eng->hooks.clock.monotonic) return a.eng->hooks.clock.monotonic();
    // Whole seconds, truncated, so 2999 ms gives 2.
    return MonotonicMs() / 1000;
}

std::int64_t EngineWallSeconds(const acb& a) noexcept {
    if (a.eng && a.eng->hooks.clock.wall) return a.eng->hooks.clock.wall();
    return static_cast<std::int64_t>(std::time(nullptr));
}

void EngineStop(acb& a) noexcept {
    a.fexit.store(1);
    if (a.qsp != nullptr && a.qsp->IsOpen()) QXQStop(a.qsp, 1);
    // Only SECS-I mode (HSMS bit clear) has a serial line to wake.
    if ((a.Settings()->secsmode & secsmode::kHsms) == 0) {
        if (a.eng) {
            // The lock orders this wake-up against EngineCloseLine's close of the same line.
            std::lock_guard lock(a.eng->lineMu);
            QXS232CWake(a);
        } else {
            QXS232CWake(a);
        }
    }
    a.net.wake.Signal();
    EngineNotify(a);
}

void EngineCloseLine(acb& a) noexcept {
    if (a.eng) {
        std::lock_guard lock(a.eng->lineMu);
        QXS232CClose(a);
    } else {
        QXS232CClose(a);
    }
}

void EngineErrorLine(acb& a, const char* source, int line, const char* format, ...) noexcept {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text longer than 1023 characters is cut off, and the buffer stays terminated.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QXWTraceWrite(source, line, nullptr, &a.trce, 0, 1, "CT", "%s", text);
    QXWTraceWrite(source, line, nullptr, &a.trcp, 0, 1, "CT", "%s", text);
}

}  // namespace qx
