// Start and stop of the converter: opening both links, the type check, the
// auto-connect threads, and the closing thread that gives the links back.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "comm/api/device_view.h"
#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/block/modes.h"
#include "comm/engine/install_engine.h"
#include "converter/core/conv_state.h"
#include "converter/core/open_transactions.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

inline constexpr int kAutoConnectStopMs = 10000;
// At exit: each link's close waits up to 10 s for its engine.
inline constexpr int kExitCloseWaitMs = 25000;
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

bool IsHsms(const AcbSettings& cfg) {
    return (cfg.secsmode & secsmode::kHsms) != 0;
}
bool IsActiveHsms(const AcbSettings& cfg) {
    return IsHsms(cfg) && (cfg.secsmode & secsmode::kActive) != 0;
}

bool IsOpen(const acb* a) {
    LinkStatus status;
    return QXSCommGetLinkStatus(a, &status) == 0 && status.open;
}

int Attributes(const AcbSettings& cfg) {
    int attr = (cfg.secsmode & secsmode::kEquipment) ? kConvAttrEquipment : 0;
    if (IsHsms(cfg)) {
        if (cfg.secsmode & secsmode::kActive) attr |= kConvAttrActive;
    } else if (cfg.secsmode & secsmode::kMaster) {
        attr |= kConvAttrMaster;
    }
    return attr;
}

// Gives an active link its per-device view and deadlines and starts its thread.
int StartAutoConnect(EngineState& e, int i, const LinkSettings& cfg) {
    const int slots = cfg.xdev > 0 ? cfg.xdev : 1;
    if (QXSCommSetDevViews(e.link[i].get(), slots) < 0) return kNoMemory;
    try {
        e.autotimes[i].devtm.assign(static_cast<std::size_t>(slots), 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    SetRunState(i, kAutoRunning);
    const auto stack = static_cast<std::size_t>(cfg.thstackusr > 0 ? cfg.thstackusr : 0);
    if (e.autoconnect[i].Start(stack, [i] { QXSConvAutoConnect(i); }) != kOk) {
        SetRunState(i, kAutoStopped);
        return kNoMemory;
    }
    return kOk;
}

void CopyText(char* out, std::size_t size, const char* text, const char* fallback) {
    std::snprintf(out, size, "%s", text != nullptr && text[0] != '\0' ? text : fallback);
}

// Start step: a start is refused while a stop closes the links, and while
// the links run (their open blocks must not be touched). 0 when it may go on.
int CheckIdle(const EngineState& e, int& code) {
    if (e.closing.load() == kClosing) return kFailed;
    if (IsOpen(e.link[0].get()) || IsOpen(e.link[1].get())) {
        code = kConvOpen0Failed;
        return kAlreadyOpen;
    }
    return kOk;
}

// Start step: both blocks cleared, the engine's flags, cells and shown
// status, the attribute words, the display flags and the print callback.
void ResetEngine(EngineState& e, int options, int attributes[2], ConvPrintCallback print) {
    for (const BlockPtr& a : e.link) (void)QXSCommResetBlock(a.get());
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
}

// Start step: the settings files and sections, with their defaults.
void TakeNames(EngineState& e, const char* ini0, const char* ini1, const char* section0,
               const char* section1) {
    const std::string defaultIni = DefaultIniPath();
    CopyText(e.ini[0], sizeof e.ini[0], ini0, defaultIni.c_str());
    CopyText(e.ini[1], sizeof e.ini[1], ini1, defaultIni.c_str());
    CopyText(e.section[0], sizeof e.section[0], section0, "SECS");
    CopyText(e.section[1], sizeof e.section[1], section1, "HSMS");
}

// Start step: opens link 0, then link 1, the relay as the receive callback of
// both. On a failure the start code tells which link, or why.
int OpenLinks(EngineState& e, int& code) {
    InstallControlEngine();
    for (int i = 0; i < 2; ++i) {
        code = i + 1;
        const int rc =
            QXSCommOpen(e.link[i].get(), kOpenInProcess, e.ini[i], e.section[i], QXSConvRelay,
                        reinterpret_cast<std::uint64_t>(&e.cell[i]), nullptr, 0, nullptr, 0);
        if (rc < 0) {
            if (rc == kNotFound) code = kConvNoIniFile;
            if (rc == kFull) code = kConvNoMemory;
            // Link 0 is given back before the failure is reported.
            if (i == 1) QXSCommClose(e.link[0].get(), 0);
            return rc;
        }
    }
    return kOk;
}

// Start step: link 0 must be SECS-I and link 1 HSMS, unless told otherwise.
int CheckLinkKinds(const LinkSettings (&cfg)[2], int options, int& code) {
    if (options & kConvNoTypeCheck) return kOk;
    if (IsHsms(cfg[0])) {
        code = kConvLink0NotSecs;
        return kFailed;
    }
    if (!IsHsms(cfg[1])) {
        code = kConvLink1NotHsms;
        return kFailed;
    }
    return kOk;
}

// Start step: the engine made ready for the links; false without memory.
bool PrepareEngine(EngineState& e, int options, int attributes[2], ConvPrintCallback print,
                   const char* ini0, const char* ini1, const char* section0,
                   const char* section1) noexcept {
    if (!e.link[0] || !e.link[1]) return false;  // the blocks could not be made
    try {
        ResetEngine(e, options, attributes, print);
        TakeNames(e, ini0, ini1, section0, section1);
    } catch (...) {
        return false;
    }
    return true;
}

// Start step: an auto-connect thread for each active HSMS link.
int StartAutoConnects(EngineState& e, const LinkSettings (&cfg)[2], int& code) {
    for (int i = 0; i < 2; ++i) {
        if (IsActiveHsms(cfg[i]) && StartAutoConnect(e, i, cfg[i]) != kOk) {
            code = kConvNoMemory;
            return kNoMemory;
        }
    }
    return kOk;
}

// Start step, both links open: their kinds checked, the attribute words
// filled, the start announced and the auto-connect threads started.
int BeginRelaying(EngineState& e, int options, int attributes[2], int& code) {
    LinkSettings cfg[2];
    if (QXSCommGetSettings(e.link[0].get(), &cfg[0]) < 0 ||
        QXSCommGetSettings(e.link[1].get(), &cfg[1]) < 0) {
        code = kConvNoMemory;
        return kNoMemory;
    }
    if (const int rc = CheckLinkKinds(cfg, options, code); rc < 0) return rc;
    if (attributes != nullptr) {
        attributes[0] = Attributes(cfg[0]);
        attributes[1] = Attributes(cfg[1]);
    }
    QXSConvPrint(kConvFormat,
                 "Lumetra Quillon Converter Started [Ver.%s(%dbit) DATE:%s] .. [%s %s]",
                 kConvVersion, static_cast<int>(sizeof(void*) * 8), kConvDate, __DATE__, __TIME__);
    code = kConvRunning;
    return StartAutoConnects(e, cfg, code);
}

// A program that ends through exit() (a toolkit that lost its display, a
// return from main while the links run) closes them here, before the static
// engine state and the blocks with their threads are destroyed. No line goes
// to a window that may be going.
void StopAtExit() noexcept {
    EngineState& e = Engine();
    Output().print.store(nullptr);
    if (IsOpen(e.link[0].get()) || IsOpen(e.link[1].get())) QXSConvStop(kConvStopQuiet, nullptr);
    if (QXSConvWaitClosed(kExitCloseWaitMs) != 0) {
        // The links did not close: end without the destructors that would join their threads.
        std::_Exit(1);
    }
}

void StopAtExitOnce() noexcept {
    // Both static states exist before the handler is registered: it runs
    // before either is destroyed.
    (void)Engine();
    (void)Output();
    static const bool registered = std::atexit(StopAtExit) == 0;
    (void)registered;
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
    // Registered after the engine state exists, so it runs before that goes.
    StopAtExitOnce();
    if (const int rc = CheckIdle(e, code); rc < 0) return rc;
    e.closer.Join();
    e.autoconnect[0].Join();
    e.autoconnect[1].Join();

    OpenTx().Clear();
    if (!PrepareEngine(e, options, attributes, print, ini0, ini1, section0, section1)) {
        code = kConvNoMemory;
        return qx::kNoMemory;
    }
    if (const int rc = OpenLinks(e, code); rc < 0) return rc;
    const int result = BeginRelaying(e, options, attributes, code);
    if (result < 0) QXSConvStop(kConvStopQuiet, attributes);
    return result;
}

int QXSConvStop(int flags, int attributes[2]) noexcept {
    using namespace qx::conv;
    EngineState& e = Engine();
    if (attributes != nullptr) attributes[0] = attributes[1] = 0;
    if (e.closing.exchange(kClosing) == kClosing) return 0;  // a stop is under way
    // A forward waiting for its result, stuck in a write to a peer that
    // stopped reading, or waiting for the selection, ends now.
    for (const qx::BlockPtr& a : e.link) (void)QXSCommAbortSend(a.get());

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
        qx::acb* a = e.link[i].get();
        if (IsOpen(a) && IsHsms(*SettingsNow(a)) && QXSCommGetStatus(a) == qx::kSelected) {
            QXSConvPrint(i << 7, "HSMS Separated");
            QXSCommSendEx(a, qx::kSendSeparate, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        }
        QXSCommClose(a, 0);
        (void)QXSCommSetDevViews(a, 0);
        e.autotimes[i].devtm.clear();
        e.autotimes[i].udnctm = 0;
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
    return link == 0 || link == 1 ? qx::conv::Engine().link[link].get() : nullptr;
}

const char* QXSConvIni(int link) noexcept {
    return link == 0 || link == 1 ? qx::conv::Engine().ini[link] : "";
}
