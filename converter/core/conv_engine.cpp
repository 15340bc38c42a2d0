// Start and stop of the converter: opening both links, the type check, the
// auto-connect threads, and the closing thread that gives the links back.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "converter/core/conv_state.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

inline constexpr int kAutoConnectStopMs = 10000;
inline constexpr const char* kDefaultIni = "Brevonix.ini";

std::string ExecutableDir() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return ".";
    *slash = '\0';
    return path[0] != '\0' ? path : "/";
}

bool IsHsms(const acb& a) {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}
bool IsActiveHsms(const acb& a) {
    return IsHsms(a) && (a.Settings()->secsmode & secsmode::kActive) != 0;
}

int Attributes(const acb& a) {
    const auto cfg = a.Settings();
    int attr = (cfg->secsmode & secsmode::kEquipment) ? kConvAttrEquipment : 0;
    if (IsHsms(a)) {
        if (cfg->secsmode & secsmode::kActive) attr |= kConvAttrActive;
    } else if (cfg->secsmode & secsmode::kMaster) {
        attr |= kConvAttrMaster;
    }
    return attr;
}

// Allocates the per-device arrays of an active link and starts its thread.
int StartAutoConnect(EngineState& e, int i) {
    acb& a = e.link[i];
    try {
        const auto n = static_cast<std::size_t>(a.xdev > 0 ? a.xdev : 1);
        a.devud = std::vector<std::atomic<std::uint8_t>>(n);
        a.devtm.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    SetRunState(i, kAutoRunning);
    const auto stack = static_cast<std::size_t>(a.thstackusr > 0 ? a.thstackusr : 0);
    if (e.autoconnect[i].Start(stack, [i] { QXSConvAutoConnect(i); }) != kOk) {
        SetRunState(i, kAutoStopped);
        return kNoMemory;
    }
    return kOk;
}

void CopyText(char* out, std::size_t size, const char* text, const char* fallback) {
    std::snprintf(out, size, "%s", text != nullptr && text[0] != '\0' ? text : fallback);
}

}  // namespace

void SetRunState(int link, int value) noexcept {
    EngineState& e = Engine();
    {
        std::lock_guard lock(e.run_mu);
        e.run[link].store(value);
    }
    e.run_cv.notify_all();
}

bool SleepWhileRunning(int link, int ms) noexcept {
    EngineState& e = Engine();
    std::unique_lock lock(e.run_mu);
    e.run_cv.wait_for(lock, std::chrono::milliseconds(ms),
                      [&] { return e.run[link].load() != kAutoRunning; });
    return e.run[link].load() == kAutoRunning;
}

std::string DefaultIniPath() {
    return ExecutableDir() + "/" + kDefaultIni;
}

}  // namespace qx::conv

int QXSConvStart(int options, int* startcode, const char* ini0, const char* ini1,
                 const char* section0, const char* section1, int attributes[2],
                 ConvPrintCallback print) noexcept {
    using namespace qx::conv;
    int ignored = 0;
    int& code = startcode != nullptr ? *startcode : ignored;
    code = kConvCloseInProgress;
    EngineState& e = Engine();
    if (e.closing.load() == kClosing) return qx::kFailed;
    if (e.link[0].IsOpen() || e.link[1].IsOpen()) {
        // Running already: the open blocks must not be touched.
        code = kConvOpen0Failed;
        return qx::kAlreadyOpen;
    }
    e.closer.Join();
    e.autoconnect[0].Join();
    e.autoconnect[1].Join();

    try {
        for (qx::acb& a : e.link) a.Reset();
        e.closing.store(kIdle);
        SetRunState(0, kAutoStopped);
        SetRunState(1, kAutoStopped);
        for (int i = 0; i < 2; ++i) {
            e.cell[i] = i;
            e.shown_attr[i] = -1;
            e.shown_state[i] = -1;
            e.shown_port[i] = -1;
            if (attributes != nullptr) attributes[i] = 0;
        }
        Output().list.store((options & kConvListDisplay) ? 1 : 0);
        Output().hex.store((options & kConvHexDisplay) ? 1 : 0);
        Output().print.store(print);

        const std::string defaultIni = DefaultIniPath();
        CopyText(e.ini[0], sizeof e.ini[0], ini0, defaultIni.c_str());
        CopyText(e.ini[1], sizeof e.ini[1], ini1, defaultIni.c_str());
        CopyText(e.section[0], sizeof e.section[0], section0, "SECS");
        CopyText(e.section[1], sizeof e.section[1], section1, "HSMS");
    } catch (...) {
        code = kConvNoMemory;
        return qx::kNoMemory;
    }

    qx::InstallControlEngine();
    for (int i = 0; i < 2; ++i) {
        code = i + 1;
        const int rc =
            QXSCommOpen(&e.link[i], qx::kOpenInProcess, e.ini[i], e.section[i], QXSConvRelay,
                        reinterpret_cast<std::uint64_t>(&e.cell[i]), nullptr, 0, nullptr, 0);
        if (rc < 0) {
            if (rc == qx::kNotFound) code = kConvNoIniFile;
            if (rc == qx::kFull) code = kConvNoMemory;
            // Link 0 is given back before the failure is reported.
            if (i == 1) QXSCommClose(&e.link[0], 0);
            return rc;
        }
    }

    int result = 0;
    if (!(options & kConvNoTypeCheck) && (e.link[0].Settings()->secsmode & qx::secsmode::kHsms)) {
        code = kConvLink0NotSecs;
        result = qx::kFailed;
    } else if (!(options & kConvNoTypeCheck) &&
               !(e.link[1].Settings()->secsmode & qx::secsmode::kHsms)) {
        code = kConvLink1NotHsms;
        result = qx::kFailed;
    } else {
        if (attributes != nullptr) {
            attributes[0] = Attributes(e.link[0]);
            attributes[1] = Attributes(e.link[1]);
        }
        QXSConvPrint(
            kConvFormat, "Lumetra Quillon Converter Started [Ver.%s(%dbit) DATE:%s] .. [%s %s]",
            kConvVersion, static_cast<int>(sizeof(void*) * 8), kConvDate, __DATE__, __TIME__);
        code = kConvRunning;
        for (int i = 0; i < 2 && result == 0; ++i) {
            if (IsActiveHsms(e.link[i]) && StartAutoConnect(e, i) != qx::kOk) {
                result = qx::kNoMemory;
                code = kConvNoMemory;
            }
        }
    }
    if (result < 0) QXSConvStop(kConvStopQuiet, attributes);
    return result;
}

int QXSConvStop(int flags, int attributes[2]) noexcept {
    using namespace qx::conv;
    EngineState& e = Engine();
    if (attributes != nullptr) attributes[0] = attributes[1] = 0;
    if (e.closing.exchange(kClosing) == kClosing) return 0;  // a stop is under way
    for (qx::acb& a : e.link) {
        a.fbrk1.store(2);
        // A forward stuck in a write to a peer that stopped reading, or
        // waiting for the selection, ends now.
        a.sendgate.AbortWrites();
        a.statewake.Wake();
    }

    for (int i = 0; i < 2; ++i) {
        std::lock_guard lock(e.run_mu);
        if (e.run[i].load() == kAutoRunning) e.run[i].store(kAutoStopRequested);
    }
    e.run_cv.notify_all();
    {
        std::unique_lock lock(e.run_mu);
        e.run_cv.wait_for(lock, std::chrono::milliseconds(kAutoConnectStopMs), [&] {
            return e.run[0].load() == kAutoStopped && e.run[1].load() == kAutoStopped;
        });
    }

    e.closer.Join();
    if (e.closer.Start(0, [] { QXSConvCloseLinks(); }) != qx::kOk) {
        QXSConvCloseLinks();  // no thread to be had: close on this one
    }
    if (!(flags & kConvStopQuiet)) QXSConvPrint(0, "Lumetra Quillon Converter Stopped");
    return 0;
}

int QXSConvCloseLinks() noexcept {
    using namespace qx::conv;
    EngineState& e = Engine();
    // An auto-connect thread that missed the stop's wait still uses its block.
    e.autoconnect[0].Join();
    e.autoconnect[1].Join();
    // Fence: a forward that passed its check before the stop ends before the close.
    { std::unique_lock fence(e.forward_mu); }

    for (int i = 0; i < 2; ++i) {
        qx::acb& a = e.link[i];
        if (a.IsOpen() && (a.Settings()->secsmode & qx::secsmode::kHsms) &&
            a.xstat.load() == qx::kSelected) {
            QXSConvPrint(i << 7, "HSMS Separated");
            QXSCommSendEx(&a, qx::kSendSeparate, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        }
        QXSCommClose(&a, 0);
        a.devud.clear();
        a.devtm.clear();
    }
    {
        std::lock_guard lock(e.run_mu);
        e.closing.store(kClosed);
    }
    e.run_cv.notify_all();
    return 0;
}

int QXSConvWaitClosed(int timeout_ms) noexcept {
    using namespace qx::conv;
    EngineState& e = Engine();
    {
        std::unique_lock lock(e.run_mu);
        if (!e.run_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                               [&] { return e.closing.load() != kClosing; })) {
            return qx::kTimeLimit;
        }
    }
    e.closer.Join();
    return 0;
}

int QXSConvClosingState() noexcept {
    return qx::conv::Engine().closing.load();
}

int QXSConvSetDisplay(int options) noexcept {
    using namespace qx::conv;
    Output().list.store((options & kConvListDisplay) ? 1 : 0);
    Output().hex.store((options & kConvHexDisplay) ? 1 : 0);
    return 0;
}

qx::acb* QXSConvLink(int link) noexcept {
    return link == 0 || link == 1 ? &qx::conv::Engine().link[link] : nullptr;
}

const char* QXSConvIni(int link) noexcept {
    return link == 0 || link == 1 ? qx::conv::Engine().ini[link] : "";
}
