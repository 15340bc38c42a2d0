// secs-example: the smallest complete program on the communication library.
// It opens one connection from a section of an INI file, sends one primary
// written as one-line SML and prints its reply, and answers the primaries it
// receives from a rules file ("S1F1 -> S1F2 <L <A 'MDLN'> <A 'REV'>>"):
//   secs-example +i example.ini +s EQUIPMENT --rules example.rules
//   secs-example +i example.ini +s HOST --send "S1F3 W <L <U4 1>>"
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/api/link_settings.h"
#include "comm/api/qxscomm.h"
#include "comm/block/modes.h"
#include "comm/engine/install_engine.h"
#include "tools/secs_example/core/sml_line.h"

namespace {

using qx::example::SmlMessage;
using Clock = std::chrono::steady_clock;

using qx::kOpenInProcess;  // engine thread in this process, writing the link state
using qx::kSelected;       // link state: HSMS selected, SECS-I ready
using qx::kSendConnect;
using qx::kSendKeepXid;  // a reply carries the system bytes of its primary
using qx::kSendSelect;
using qx::kSfWBit;  // W-bit: the primary wants a reply
constexpr int kEventT3 = 83;

struct Rule {
    int primary = 0;  // stream * 256 + function, without W-bit
    SmlMessage reply;
};

struct Record {
    int req = 0;  // 0 a reply, kEventT3 no reply within T3
    std::uint32_t xid = 0;
};

// Shared between main and the receive callback, which runs on a library thread.
struct App {
    qx::BlockPtr block = qx::MakeBlock();  // the library's block, read through its calls
    std::vector<Rule> rules;
    std::mutex mu;
    std::condition_variable changed;  // a record arrived
    std::vector<Record> records;
};

std::mutex g_print;

void Print(const char* what, int sf, std::uint32_t xid, std::span<const std::uint8_t> body) {
    std::lock_guard lock(g_print);
    std::printf("%s %s sys=0x%08x\n", what, qx::example::SfName(sf).c_str(), xid);
    for (const auto& line : qx::example::BodyLines(body)) std::printf("  %s\n", line.c_str());
    std::fflush(stdout);
}

void Answer(App& app, const qx::cdt& r, std::span<const std::uint8_t> body) {
    if (!(r.sf & kSfWBit)) return;  // no reply wanted
    for (const Rule& rule : app.rules) {
        if (rule.primary != (r.sf & 0x7FFF)) continue;
        const auto& reply = rule.reply;
        const auto rc =
            QXSCommSendEx(app.block.get(), kSendKeepXid, r.did, reply.sf, r.xid, reply.body.data(),
                          static_cast<int>(reply.body.size()), nullptr, nullptr);
        if (rc < 0)
            std::fprintf(stderr, "secs-example: reply failed (%lld)\n", static_cast<long long>(rc));
        Print("SEND", reply.sf, r.xid, reply.body);
        return;
    }
    std::fprintf(stderr, "secs-example: no rule for %s (%zu bytes)\n",
                 qx::example::SfName(r.sf).c_str(), body.size());
}

// Receive callback: every received message and every event of the connection.
void OnReceive(std::uint64_t user, const qx::cdt* r) {
    App& app = *reinterpret_cast<App*>(user);
    if (r->req == 0) {
        const std::span<const std::uint8_t> body(r->body, r->rtn > 0 ? r->rtn : 0);
        Print("RECV", r->sf, r->xid, body);
        if (r->sf & 1) Answer(app, *r, body);
    } else {
        std::lock_guard lock(g_print);
        std::printf("EVENT %d (%d)\n", r->req, r->rtn);
    }
    // Replies and T3 expiries are kept for SendAndWait; every record wakes the waits.
    if ((r->req == 0 && !(r->sf & 1)) || r->req == kEventT3) {
        std::lock_guard lock(app.mu);
        app.records.push_back({r->req, r->xid});
    }
    app.changed.notify_all();
}

// Brings the link to "selected" (HSMS) or finds it ready (SECS-I). An active
// HSMS side asks for connect and select itself; a passive one waits for its peer.
bool WaitReady(App& app, int seconds) {
    qx::acb* a = app.block.get();
    qx::LinkSettings settings;
    if (QXSCommGetSettings(a, &settings) < 0) return false;
    const std::uint32_t activeHsms = qx::secsmode::kHsms | qx::secsmode::kActive;
    const bool active = (settings.secsmode & activeHsms) == activeHsms;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (int state = QXSCommGetStatus(a); state != kSelected; state = QXSCommGetStatus(a)) {
        if (Clock::now() >= deadline) return false;
        if (active && state == 0)
            (void)QXSCommSendEx(a, kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        if (active && state == 1)
            (void)QXSCommSendEx(a, kSendSelect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        std::unique_lock lock(app.mu);
        app.changed.wait_for(lock, std::chrono::milliseconds(200));
    }
    return true;
}

// Sends the primary and waits for its reply (or T3). Returns the exit code.
int SendAndWait(App& app, const SmlMessage& m) {
    qx::acb* a = app.block.get();
    const auto sys = QXSCommSendEx(a, 0, -1, m.sf, 0, m.body.data(),
                                   static_cast<int>(m.body.size()), nullptr, nullptr);
    if (sys < 0) {
        std::fprintf(stderr, "secs-example: send failed (%lld)\n", static_cast<long long>(sys));
        return 1;
    }
    Print("SEND", m.sf, static_cast<std::uint32_t>(sys), m.body);
    if (!(m.sf & kSfWBit)) return 0;
    auto answered = [&] {
        for (const Record& r : app.records)
            if (r.xid == static_cast<std::uint32_t>(sys) && (r.req == 0 || r.req == kEventT3))
                return true;
        return false;
    };
    // T3 as the link reads it now (it may have been changed in the file).
    qx::LinkSettings settings;
    const int t3 = QXSCommGetSettings(a, &settings) == 0 ? settings.t3 : 0;
    std::unique_lock lock(app.mu);
    app.changed.wait_for(lock, std::chrono::seconds(t3 + 1), answered);
    for (const Record& r : app.records)
        if (r.xid == static_cast<std::uint32_t>(sys) && r.req == 0) return 0;
    std::fprintf(stderr, "secs-example: no reply within T3\n");
    return 1;
}

bool LoadRules(const std::string& path, std::vector<Rule>& rules) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "secs-example: cannot open %s\n", path.c_str());
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        const auto arrow = line.find("->");
        if (line.empty() || line[0] == '#' || arrow == std::string::npos) continue;
        std::string error;
        const auto primary = qx::example::ParseSml(line.substr(0, arrow), error);
        const auto reply = qx::example::ParseSml(line.substr(arrow + 2), error);
        if (!primary || !reply) {
            std::fprintf(stderr, "secs-example: %s: %s\n", path.c_str(), error.c_str());
            return false;
        }
        rules.push_back({primary->sf & 0x7FFF, *reply});
    }
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "Usage: secs-example +i ini_file +s section [--send \"S1F1 W <L>\"] "
                 "[--rules file]\n"
                 "  --send   send this primary once the link is ready and print the reply\n"
                 "  --rules  answer received primaries until Ctrl+C\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ini = "example.ini", section, send, rulesFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        if (key == "+i") {
            ini = argv[i + 1];
        } else if (key == "+s") {
            section = argv[i + 1];
        } else if (key == "--send") {
            send = argv[i + 1];
        } else if (key == "--rules") {
            rulesFile = argv[i + 1];
        } else {
            return Usage();
        }
    }
    if (argc % 2 == 0 || section.empty() || (send.empty() && rulesFile.empty())) return Usage();

    auto app = std::make_unique<App>();
    if (!app->block) {
        std::fprintf(stderr, "secs-example: out of memory\n");
        return 1;
    }
    if (!rulesFile.empty() && !LoadRules(rulesFile, app->rules)) return 2;
    std::optional<SmlMessage> primary;
    if (!send.empty()) {
        std::string error;
        if (!(primary = qx::example::ParseSml(send, error))) {
            std::fprintf(stderr, "secs-example: %s\n", error.c_str());
            return 2;
        }
    }

    // Library threads inherit this mask, so Ctrl+C reaches sigtimedwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qx::InstallControlEngine();  // the in-process engine that open mode 2 starts
    if (const int rc =
            QXSCommOpen(app->block.get(), kOpenInProcess, ini.c_str(), section.c_str(), &OnReceive,
                        reinterpret_cast<std::uint64_t>(app.get()), nullptr, 0, nullptr, 0);
        rc < 0) {
        std::fprintf(stderr, "secs-example: cannot open [%s] of %s (%d)\n", section.c_str(),
                     ini.c_str(), rc);
        return 1;
    }
    int exitCode = 0;
    if (primary) {
        exitCode = WaitReady(*app, 30) ? SendAndWait(*app, *primary) : 1;
        if (exitCode != 0 && QXSCommGetStatus(app->block.get()) != kSelected)
            std::fprintf(stderr, "secs-example: link not ready\n");
    }
    if (!rulesFile.empty()) {
        std::printf("secs-example: answering primaries of [%s]; Ctrl+C ends\n", section.c_str());
        std::fflush(stdout);
        sigwaitinfo(&stop, nullptr);
    }
    QXSCommClose(app->block.get(), 0);
    return exitCode;
}
