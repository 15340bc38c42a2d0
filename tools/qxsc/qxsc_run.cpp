/*
 * Runs one control engine as a process of its own. It checks that the settings file and section
 * can be read, loads the settings into a probe acb and refuses queues kept inside one process,
 * then takes the named lock of the queues. A StopWatcher turns signals or the end of the starting
 * process into stop requests written on the send queue, while ContMain runs the engine on a second
 * acb until it ends. The probe supplies the queue path, the lock name and the stop requests, so it
 * lives until Run returns; the lock is then released and its name removed.
 */
#include "tools/qxsc/qxsc_run.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/block/acb.h"
#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/params/qxslib.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "tools/qxsc/qxsc_stop.h"
#include "util/base/named_mutex.h"
#include "util/base/result.h"
#include "util/ini/ini.h"

namespace qx::qxsc {
namespace {

// True when the section has at least one entry of its own.
bool SectionPresent(const std::string& ini, const std::string& section) {
    IniCursor cursor;
    // A section that cannot be opened counts as absent, and reading a single entry is enough to
    // prove it present.
    if (QXWIniOpen(&cursor, ini.c_str(), section.c_str()) != 0) return false;
    (void)QXWIniSetFlags(&cursor, 0);
    std::string s, k, v;
    const bool found = QXWIniNext(&cursor, s, k, v) == 0;
    QXWIniClose(&cursor);
    return found;
}

// Asks the engine to end as the library's close does: separate (HSMS), then
// terminate, through a queue object of its own on the send queue.
void PutStopRequests(const acb& probe) noexcept {
    QueueObject q;
    // The requests go on the send queue ('s'), opened with the high nibble of QUEMODE; if it
    // cannot be opened nothing is sent.
    const std::string name = QueueFilePath(probe, 's');
    if (QXQOpen(&q, static_cast<int>(probe.quemode & 0xF0), name.c_str(), probe.quesize,
                probe.querec) != 0) {
        return;
    }
    const bool hsms = (probe.Settings()->secsmode & secsmode::kHsms) != 0;
    // HSMS gets a separate request first and then terminate, SECS-I only terminate; each record is
    // a bare head with an empty body, put with the overwrite bit of QUEMODE when that bit is set.
    for (const int req : {static_cast<int>(kReqSeparate), static_cast<int>(kReqTerminate)}) {
        if (req == kReqSeparate && !hsms) continue;
        QdtHead head;
        head.req = req;
        std::uint8_t rec[kQdtHeadSize];
        const int len = QdtBuild(rec, head, {});
        (void)QXQPut(&q, static_cast<int>(probe.quemode & kQuePutOverwrite), rec, len);
    }
    (void)QXQClose(&q);
}

std::string Where(const Args& args) {
    return args.ini + (args.section.empty() ? "" : " [" + args.section + "]");
}

// One line naming what failed to open and what to do about it.
void ReportOpenFailure(std::FILE* err, const char* program, const Args& args, const acb& probe,
                       int rc) {
    const bool shared = (probe.quemode & kQueStoreMask) == kQueStoreShared;
    // Return codes from kQueShmMap up to kQueHeaderRead are failures to open the queues, reported
    // with the send queue path as an example; any other negative code points to the engine's
    // trace.
    if (rc <= kQueHeaderRead && rc >= kQueShmMap) {
        std::fprintf(err,
                     "%s: cannot open the %s queues of %s (%d, e.g. %s): check QUEDIR, its "
                     "permissions and that no other user owns them\n",
                     program, shared ? "shared-memory" : "file", Where(args).c_str(), rc,
                     QueueFilePath(probe, 's').c_str());
    } else {
        std::fprintf(err,
                     "%s: the control engine of %s could not start (%d): see its process trace "
                     "in TRCDIR\n",
                     program, Where(args).c_str(), rc);
    }
}

}  // namespace

int Run(const Args& args, const char* program, std::FILE* err) {
    // The checks run in order and each failure returns 1 with one line on err: unreadable file,
    // missing or empty section, unreadable settings, queues inside one process.
    if (::access(args.ini.c_str(), R_OK) != 0) {
        std::fprintf(err, "%s: cannot read the settings file %s (%s): give the path of an INI file\n",
                     program, args.ini.c_str(), std::strerror(errno));
        return 1;
    }
    if (!args.section.empty() && !SectionPresent(args.ini, args.section)) {
        std::fprintf(err, "%s: section [%s] is missing or empty in %s: name a section of the file\n",
                     program, args.section.c_str(), args.ini.c_str());
        return 1;
    }
    auto probe = std::make_unique<acb>();
    if (const int rc = QXSLibLoadParams(probe.get(), args.ini.c_str(), args.section.c_str());
        rc < 0) {
        std::fprintf(err, "%s: cannot read the settings of %s (%d)\n", program, Where(args).c_str(),
                     rc);
        return 1;
    }
    if ((probe->quemode & kQueStoreMask) == kQueStoreInProcess) {
        std::fprintf(err,
                     "%s: QUEMODE 0x%02X of %s keeps the queues inside one process: set QUEMODE "
                     "to 0xC0 (shared memory) or 0x00 (files) for a separate control engine\n",
                     program, probe->quemode & 0xFF, Where(args).c_str());
        return 1;
    }

    // One engine per set of queues: the lock is held for the whole run and
    // tells the applications that this engine is alive.
    NamedMutex alive;
    const std::string lock_name = EngineLockName(*probe);
    // Failing either to open the lock or to take it with Wait(1, 0) is reported as another engine
    // owning the queues.
    if (alive.Open(lock_name, true) != 0 || alive.Wait(1, 0) != 0) {
        std::fprintf(err,
                     "%s: another control engine serves the queues of %s (%s): stop it first\n",
                     program, Where(args).c_str(), QueueFilePath(*probe, 's').c_str());
        return 1;
    }

    pid_t parent = 0;
    // Without QXSC_PARENT_PID, or with a value atoi reads as 0, parent stays 0 and the watcher
    // follows no process.
    if (const char* p = std::getenv(kParentEnv); p != nullptr) parent = std::atoi(p);
    const bool notify = std::getenv("NOTIFY_SOCKET") != nullptr;
    const acb& probe_ref = *probe;
    // The callback runs on the watcher thread: it sends STOPPING=1 first when a notify socket
    // exists, then queues the stop requests. watcher is declared after probe, so it is destroyed
    // first and the captured reference stays valid.
    StopWatcher watcher(
        [&probe_ref, notify](const char*) {
            if (notify) sd_notify(0, "STOPPING=1");
            PutStopRequests(probe_ref);
        },
        parent);
    // If the watcher cannot start, the lock is given up before returning 1.
    if (const int rc = watcher.Start(); rc != 0) {
        std::fprintf(err, "%s: cannot watch for signals (%d)\n", program, rc);
        alive.Release();
        return 1;
    }

    EngineHooks hooks;
    const std::string status = "STATUS=serving " + Where(args);
    // Called once the engine runs: READY=1 with the status line goes to the service manager, and
    // EngineRunning carries out any stop that arrived before the queues were open.
    hooks.running = [&watcher, notify, &status] {
        if (notify) sd_notify(0, ("READY=1\n" + status).c_str());
        watcher.EngineRunning();
    };
    auto block = std::make_unique<acb>();
    const int rc = ContMain(*block, args.ini.c_str(), args.section.c_str(), nullptr, nullptr,
                            nullptr, nullptr, nullptr, 0, &hooks);
    // EngineEnded comes first so the watcher leaves; then the lock is released, closed and its
    // name removed, so a later engine can take it.
    watcher.EngineEnded();
    alive.Release();
    alive.Close();
    QXWMutexRemove(lock_name.c_str());
    // Only a negative rc is a failure; zero and positive codes exit 0.
    if (rc < 0) {
        ReportOpenFailure(err, program, args, *probe, rc);
        return 1;
    }
    return 0;
}

}  // namespace qx::qxsc
