// The smallest host program on libbrevonix-comm: connects to the equipment
// over HSMS (this side active), selects, sends S1F1 W and prints the S1F2.
//   example-host [ini_file [section]]          (defaults: host.ini, HOST)
#include <brevonix/qxscomm.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int kS1F1W = (0x80 | 1) << 8 | 1;  // stream 1 with W-bit, function 1
constexpr int kT3Expired = 83;               // notification: no reply within T3

// What the receive callback (a library thread) hands to main.
struct Inbox {
    std::mutex mu;
    std::condition_variable changed;
    std::uint32_t wanted = 0;  // system bytes of the S1F1 sent
    bool done = false;
    bool replied = false;
    int sf = 0;
    std::vector<std::uint8_t> body;
};

void OnReceive(std::uint64_t user, const qx::cdt* r) {
    Inbox& in = *reinterpret_cast<Inbox*>(user);
    {
        std::lock_guard lock(in.mu);
        if (r->xid == in.wanted && (r->req == 0 || r->req == kT3Expired) && !in.done) {
            in.done = true;
            in.replied = r->req == 0 && r->rtn >= 0;
            in.sf = r->sf;
            if (in.replied) in.body.assign(r->body, r->body + r->rtn);
        }
    }
    in.changed.notify_all();  // every record: the link state may have moved too
}

// Waits up to `seconds` for the link to be selected, woken by each record.
bool WaitSelected(qx::acb* a, Inbox& in, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock lock(in.mu);
    while (QXSCommGetStatus(a) != qx::kSelected) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        in.changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* ini = argc > 1 ? argv[1] : "host.ini";
    const char* section = argc > 2 ? argv[2] : "HOST";

    qx::BlockPtr block = qx::MakeBlock();
    Inbox in;
    // 0x1002: the control engine runs on a thread of this program.
    int rc = QXSCommOpen(block.get(), qx::kOpenInProcess, ini, section, &OnReceive,
                         reinterpret_cast<std::uint64_t>(&in), nullptr, 0, nullptr, 0);
    if (rc < 0) {
        std::fprintf(stderr, "example-host: cannot open [%s] of %s (%d)\n", section, ini, rc);
        return 1;
    }
    std::printf("example-host: libbrevonix-comm %s\n", QXSCommVersion());

    // Connect, then select; each call waits for the engine's answer.
    std::int64_t sys = QXSCommSendEx(block.get(), qx::kSendConnect, 0, 0, 0, nullptr, 0, nullptr,
                                     nullptr);
    if (sys >= 0)
        sys = QXSCommSendEx(block.get(), qx::kSendSelect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
    if (sys < 0 || !WaitSelected(block.get(), in, 10)) {
        std::fprintf(stderr, "example-host: not selected (%lld)\n", static_cast<long long>(sys));
        QXSCommClose(block.get(), 0);
        return 1;
    }
    std::printf("example-host: selected\n");

    {
        // Held over the send, so the reply cannot pass before `wanted` is set.
        std::unique_lock lock(in.mu);
        sys = QXSCommSendEx(block.get(), 0, -1, kS1F1W, 0, nullptr, 0, nullptr, nullptr);
        if (sys >= 0) {
            in.wanted = static_cast<std::uint32_t>(sys);
            std::printf("SEND S1F1 W sys=0x%08x\n", in.wanted);
            in.changed.wait(lock, [&in] { return in.done; });  // the reply or T3
        }
    }
    if (sys < 0 || !in.replied) {
        std::fprintf(stderr, "example-host: no S1F2 (%lld)\n", static_cast<long long>(sys));
        QXSCommClose(block.get(), 0);
        return 1;
    }
    std::printf("RECV S%dF%d sys=0x%08x %zu bytes:", (in.sf >> 8) & 0x7F, in.sf & 0xFF,
                in.wanted, in.body.size());
    for (const std::uint8_t b : in.body) std::printf(" %02x", b);
    std::printf("\n");

    QXSCommClose(block.get(), 0);  // separates the session, ends the engine
    return 0;
}
