/*
 * Runs the control engine as a child program and follows it from the application's block.
 * StartControlProgram spawns the child with its own pid in the environment and records it in
 * `side.program`. AwaitEngineAnswer and ReapControlProgram both read `side.program`, and
 * ProgramEnded and ReapControlProgram clear it. AwaitEngineAnswer polls the send-result queue for
 * the engine's first report. Meanwhile a watch thread waits on the engine's named lock and, once
 * it can take it, marks the engine gone and wakes every waiter; `watch_stop` tells that thread to
 * end without reporting.
 */
#include "comm/api/engine_link.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "comm/api/control_program.h"
#include "comm/block/link_state.h"
#include "comm/params/qxslib.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/clock.h"
#include "util/base/named_mutex.h"
#include "util/base/result.h"

// The process environment, copied into the child's environment by StartControlProgram.
extern char** environ;

namespace qx {
namespace {

// Interval at which AwaitEngineAnswer queues the report request again while no answer has come.
constexpr int kReportRepeatMs = 500;
// Any inherited value of this variable is dropped, and the child gets this process's id under it.
constexpr const char* kParentEnv = "QXSC_PARENT_PID";

#ifndef QX_PROGRAM_DIR
#define QX_PROGRAM_DIR "/usr/bin"
#endif

// The program to start: a name with a slash as it is; a bare name from the
// directory where the library's programs are installed when it is there,
// else as given (the spawn looks it up on PATH).
std::string ResolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const std::string installed = std::string(QX_PROGRAM_DIR) + "/" + name;
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return name;
}

// Non-blocking: true only when the child has just been reaped, and then `status` is filled and
// `side.program` becomes -1, so later checks and ReapControlProgram skip it. With no child (0 or
// -1) it is false.
bool ProgramEnded(CommAppSide& side, int& status) noexcept {
    if (side.program <= 0) return false;
    const pid_t r = ::waitpid(side.program, &status, WNOHANG);
    if (r == side.program) {
        side.program = -1;
        return true;
    }
    return false;
}

// Queues a header-only report request with no body on the send queue in post-result mode; the
// overwrite bit is taken from the block's QUEMODE. Returns the put's result.
int PutReportRequest(acb& a) noexcept {
    QdtHead q;
    q.req = kReqReport;
    q.mode = kQdtModePostResult;
    std::uint8_t rec[kQdtHeadSize];
    const int len = QdtBuild(rec, q, {});
    return QXQPut(&a.qs, static_cast<int>(a.quemode & kQuePutOverwrite), rec, len);
}

// The link state comes from the record's result field; in multi-session mode body byte i is the
// state of device index i.
void TakeStates(acb& a, const QdtHead& q, std::span<const std::uint8_t> devices) noexcept {
    SetLinkState(a, q.rtn);
    if (IsMultiSession(a)) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            SetDeviceState(a, static_cast<int>(i), devices[i]);
        }
    }
}

// The flag is set before the queues are stopped, so a send woken by the stop already sees it.
void EngineGone(acb& a, CommAppSide& side) noexcept {
    side.engine_gone.store(true);
    TraceFault(a, "CommOpen the control engine has ended", kNotOpen);
    SetLinkState(a, kNotConnected);
    QdtHead q;
    q.req = kEvtDisconnected;
    q.rtn = kNotOpen;
    std::uint8_t rec[kQdtHeadSize];
    const int len = QdtBuild(rec, q, {});
    (void)QXQPut(&a.qr, kQuePutOverwrite, rec, len);
    // A send waiting for its result looks at the flag when its wait ends.
    (void)QXQStop(&a.qc, 1);
    (void)QXQStop(&a.qc, 0);
}

}  // namespace

// `ini` and `section` must not be null, since both are copied into std::string. An empty section
// ends argv after the INI argument. argv[0] is the bare name even when the resolved path differs.
int StartControlProgram(acb& a, CommAppSide& side, const char* ini, const char* section) {
    const std::string name = ControlProgramName();
    const std::string program = ResolveProgram(name);
    std::string ini_arg = ini;
    std::string section_arg = section;
    std::string program_arg = name;
    char* argv[4] = {program_arg.data(), ini_arg.data(),
                     section_arg.empty() ? nullptr : section_arg.data(), nullptr};
    // The program ends itself when this process is gone.
    std::vector<std::string> env_text;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        // Drops an inherited parent id so the child sees exactly one, this process's.
        if (std::string_view(*e).starts_with(std::string(kParentEnv) + "=")) continue;
        env_text.emplace_back(*e);
    }
    // For example, a process with id 4321 adds QXSC_PARENT_PID=4321.
    env_text.push_back(std::string(kParentEnv) + "=" + std::to_string(::getpid()));
    std::vector<char*> env;
    // The pointers are taken only after env_text has stopped growing, so they stay valid for the
    // spawn.
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    // Arguments go to the program as they are; no shell reads them.
    const int err = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, env.data());
    QXS_UTRACE(a, 1, "CT", "  For QXS control program [%s %s %s]", program.c_str(), ini, section);
    // posix_spawnp returns an error number rather than setting errno; for example, 2 becomes -2.
    if (err != 0) return -err;
    side.program = pid;
    return kOk;
}

// Each pass queues a report request if 500 ms have passed and reads the send-result queue. It
// returns 0 on a report answer. Otherwise it checks whether the child has ended and whether the
// deadline has passed, and then waits on the queue.
int AwaitEngineAnswer(acb& a, CommAppSide& side, int limit_ms) {
    const std::int64_t deadline = MonotonicMs() + limit_ms;
    // Starting at 0 makes the first pass queue a request at once.
    std::int64_t next_put = 0;
    std::array<std::uint8_t, 64> rec{};
    for (;;) {
        const std::int64_t now = MonotonicMs();
        if (now >= next_put) {
            (void)PutReportRequest(a);
            next_put = now + kReportRepeatMs;
        }
        const int r = QXQGet(&a.qc, kQueGetKeepBuffer, rec.data(), 60, nullptr);
        // Shorter results, including an empty queue, fall through to the end and deadline checks.
        if (r >= kQdtHeadSize) {
            QdtHead q;
            std::span<const std::uint8_t> body;
            if (QdtRead(std::span<const std::uint8_t>(rec.data(), static_cast<std::size_t>(r)), q,
                        body) >= 0 &&
                q.req == kReqReport) {
                TakeStates(a, q, body);
                QXS_UTRACE(a, 1, "CT", "  Control engine answered .. xstat:%d", q.rtn);
                return kOk;
            }
            // A record that is not a report answer is dropped, and the queue is read again without
            // waiting.
            continue;
        }
        // Modes without a child leave `side.program` at 0 or -1, so only the deadline can end
        // their wait.
        int status = 0;
        if (ProgramEnded(side, status)) {
            TraceFault(a, "CommOpen the control program ended before it answered",
                       WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
            return kNotFound;
        }
        if (now >= deadline) {
            TraceFault(a, "CommOpen no answer from the control engine", kTimeLimit);
            return kTimeLimit;
        }
        (void)QXQWait(&a.qc, static_cast<int>(std::min<std::int64_t>(
                                 {std::int64_t{100}, next_put - now, deadline - now})));
    }
}

// Both flags are cleared before the thread starts. The lambda captures the pointers and the lock
// name by value, so it does not depend on the caller's frame. Returns the thread start's result.
int StartEngineWatch(acb& a, CommAppSide& side) {
    side.watch_stop.store(false);
    side.engine_gone.store(false);
    const std::string name = EngineLockName(a);
    CommAppSide* s = &side;
    acb* blk = &a;
    return side.engine_watch.Start(0, [s, blk, name] {
        NamedMutex alive;
        // If the lock cannot be opened, the thread ends without watching, and `engine_gone` stays
        // false.
        if (alive.Open(name, true) != 0) return;
        while (!s->watch_stop.load()) {
            // The engine holds this lock for its whole run: taking it means
            // the engine ended, normally or not.
            if (alive.Wait(0, kEngineWatchStepMs) == 0) {
                // Released at once; EngineGone runs only if no stop was requested, so a close in
                // progress reports no disconnect.
                alive.Release();
                if (!s->watch_stop.load()) EngineGone(*blk, *s);
                return;
            }
        }
    });
}

void StopEngineWatch(CommAppSide& side) noexcept {
    // The thread sees the flag within one wait step of kEngineWatchStepMs, so Join returns after
    // at most about that long.
    side.watch_stop.store(true);
    side.engine_watch.Join();
}

void ReapControlProgram(acb& a, CommAppSide& side, int limit_ms) noexcept {
    if (side.program <= 0) return;
    const pid_t pid = side.program;
    // A pidfd lets poll wait for the child's exit without reaping it. If pidfd_open fails there is
    // no wait, and a child still running is killed at once.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, limit_ms);
        ::close(fd);
    }
    int status = 0;
    // Any result but the pid, whether the child is still running or an error, leads to SIGKILL and
    // a blocking wait.
    if (::waitpid(pid, &status, WNOHANG) != pid) {
        TraceFault(a, "CommClose the control program did not end: killed", kTimeLimit);
        (void)::kill(pid, SIGKILL);
        (void)::waitpid(pid, &status, 0);
    }
    // Cleared on every path once a child was recorded.
    side.program = -1;
}

}  // namespace qx
