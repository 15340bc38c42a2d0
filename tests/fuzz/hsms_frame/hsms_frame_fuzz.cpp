// Reads HSMS frames with TCPRead from a socket pair whose far end the fuzzer
// feeds, then closes: every frame is read, and the trace renders each body
// (structure listing and dump) as the engine's communication trace does.
// Input: one byte of trace options, one byte choosing the body capacity, then
// the byte stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comm/block/acb.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kCapacities[] = {0, 1, 10, 32, 100, 1000, 4096};
constexpr std::uint32_t kTraceTypes[] = {0x0001, 0x0003, 0x0013, 0x0027, 0x0403,
                                         0x1041, 0x4001, 0x8023, 0x000B, 0x0000};
constexpr int kMaxFrames = 10000;

void IgnoreLine(std::uint64_t, const char*) {}

// One engine block for the whole run, with its communication trace open in a
// scratch folder (kept small by the size limit) that is removed at exit.
class Link {
  public:
    Link() : a_(std::make_unique<qx::acb>()) {
        char tmpl[] = "/tmp/fuzz_hsms_XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
        qx::acb& a = *a_;
        a.EditSettings([&](qx::AcbSettings& cfg) { cfg.secsmode = 0x1; });
        a.xmsgsize = 1000;
        a.EditSettings([&](qx::AcbSettings& cfg) {
            cfg.t8 = 1;
            cfg.trctlevel = 30;
        });
        a.fnctrc = &IgnoreLine;
        QXWTraceSetDefaults(dir_.c_str(), qx::kTraceOutFile, 0, 30, 0);
        if (QXWTraceOpen(&a.trct, qx::kTraceModeNoHeader, "t.trc", "fuzz", 1 << 20) == 0) {
            QXWTraceSet(&a.trct, qx::kTraceOutFile, 0, 30, 1 << 20);
        }
    }
    ~Link() {
        QXWTraceClose(&a_->trct);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    qx::acb& a() { return *a_; }

  private:
    std::unique_ptr<qx::acb> a_;
    std::string dir_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Link link;
    qx::acb& a = link.a();
    FuzzInput in(data, size);
    a.EditSettings([&](qx::AcbSettings& cfg) { cfg.trcttype = in.Pick(kTraceTypes); });
    const int capacity = in.Pick(kCapacities);
    const auto stream = in.Rest();

    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    const int big = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::size_t done = 0;
    while (done < stream.size()) {
        const ssize_t n =
            ::send(fds[1], stream.data() + done, stream.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;  // the rest does not fit the pair: the reader sees a cut stream
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);

    qx::SocketBlock ep;
    ep.fd.reset(fds[0]);
    ep.count = 1;
    qx::HsmsAttachSocket(a, std::move(ep));
    std::vector<std::uint8_t> body(static_cast<std::size_t>(capacity));
    int rc = 0;
    for (int i = 0; i < kMaxFrames; ++i) {
        qx::SecsHeader head{};
        rc = TCPRead(a, head, body, capacity, -1000);
        if (rc < 0) break;
        FUZZ_CHECK(rc <= capacity && rc <= a.xmsgsize);
    }
    // The stream ends with the peer's close; a length field below 10 ends it too.
    FUZZ_CHECK(rc == qx::kPeerClosed || rc == qx::kFrameBadLength);
    qx::HsmsDetachSocket(a);
    return 0;
}
