// The smallest equipment program on libbrevonix-comm: waits for a host over
// HSMS (this side passive) and answers S1F1 (are you there) with S1F2 and
// S1F13 (establish communications) with S1F14, until Ctrl+C or SIGTERM.
//   example-equipment [ini_file [section]]     (defaults: equipment.ini, EQUIPMENT)
#include <brevonix/qxscomm.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWBit = 0x8000;
constexpr const char* kModel = "EXAMPLE";  // MDLN
constexpr const char* kRevision = "0.2";   // SOFTREV

// SECS-II items: format byte (format code and one length byte), length, data.
void PutList(std::vector<std::uint8_t>& body, int count) {
    body.insert(body.end(), {0x01, static_cast<std::uint8_t>(count)});
}
void PutAscii(std::vector<std::uint8_t>& body, const char* text) {
    const auto n = std::strlen(text);
    body.insert(body.end(), {0x41, static_cast<std::uint8_t>(n)});
    body.insert(body.end(), text, text + n);
}
void PutBinary(std::vector<std::uint8_t>& body, std::uint8_t value) {
    body.insert(body.end(), {0x21, 0x01, value});
}

// Receive callback, on a library thread: every message and event of the link.
void OnReceive(std::uint64_t user, const qx::cdt* r) {
    qx::acb* a = reinterpret_cast<qx::acb*>(user);
    if (r->req != 0) {
        std::printf("EVENT %d\n", r->req);  // 91 connected, 92 selected, 99 ended, ...
        std::fflush(stdout);
        return;
    }
    const int stream = (r->sf >> 8) & 0x7F, function = r->sf & 0xFF;
    std::printf("RECV S%dF%d%s sys=0x%08x\n", stream, function, (r->sf & kWBit) ? " W" : "",
                r->xid);
    std::vector<std::uint8_t> reply;
    if (stream == 1 && function == 1) {  // S1F2 <L <A MDLN> <A SOFTREV>>
        PutList(reply, 2);
        PutAscii(reply, kModel);
        PutAscii(reply, kRevision);
    } else if (stream == 1 && function == 13) {  // S1F14 <L <B COMMACK 0> <L <A> <A>>>
        PutList(reply, 2);
        PutBinary(reply, 0);
        PutList(reply, 2);
        PutAscii(reply, kModel);
        PutAscii(reply, kRevision);
    }
    if ((r->sf & kWBit) && !reply.empty()) {
        // The reply keeps the system bytes of its primary (mode 0x8000).
        const std::int64_t rc =
            QXSCommSendEx(a, qx::kSendKeepXid, r->did, (stream << 8) | (function + 1), r->xid,
                          reply.data(), static_cast<int>(reply.size()), nullptr, nullptr);
        std::printf("SEND S%dF%d sys=0x%08x (%lld)\n", stream, function + 1, r->xid,
                    static_cast<long long>(rc));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const char* ini = argc > 1 ? argv[1] : "equipment.ini";
    const char* section = argc > 2 ? argv[2] : "EQUIPMENT";

    // Blocked here, so the library's threads leave both signals to sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    qx::BlockPtr block = qx::MakeBlock();
    // 0x1002: the control engine runs on a thread of this program.
    const int rc = QXSCommOpen(block.get(), qx::kOpenInProcess, ini, section, &OnReceive,
                               reinterpret_cast<std::uint64_t>(block.get()), nullptr, 0, nullptr, 0);
    if (rc < 0) {
        std::fprintf(stderr, "example-equipment: cannot open [%s] of %s (%d)\n", section, ini, rc);
        return 1;
    }
    std::printf("example-equipment: libbrevonix-comm %s, waiting for a host\n", QXSCommVersion());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    QXSCommClose(block.get(), 0);
    return 0;
}
