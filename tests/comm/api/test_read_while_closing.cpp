// Reading a link's status and settings on one thread while another opens,
// closes or resets it, as the operations endpoint and the status bar do
// during a stop and start of the converter.
#include <atomic>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/api/qxscomm.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using ReadWhileClosingTest = ApiTest;

// A view is whole when it is that of the free block or that of the loaded
// one (the fixture's settings: device 1, XMSGSIZE 1000, T3 5), never a mix.
bool Whole(const LinkStatus& status, const LinkSettings& settings) {
    const bool loaded = settings.xmsgsize != 0;
    if (loaded) {
        if (settings.xmsgsize != 1000 || settings.t3 != 5 || settings.ndev != 1 ||
            settings.devid.empty() || settings.devid[0] != 1 ||
            std::strcmp(settings.xsect, "QXS") != 0) {
            return false;
        }
    } else if (settings.t3 != 0 || settings.ndev != 0 || !settings.devid.empty()) {
        return false;
    }
    if (!status.open) return status.devices.empty() && status.state == kNotConnected;
    return status.devices.size() == 1 && status.devices[0].first == 1;
}

// One thread reads every view of the block in a loop while this one opens it
// and gives it back again and again. Each read gives a whole view; under
// ThreadSanitizer no read races with the close or reset.
TEST_F(ReadWhileClosingTest, ViewsStayWholeWhileTheLinkOpensAndCloses) {
    acb* const a = a_.get();
    struct Case {
        const char* name;
        int mode;  // open mode
        int cycles;
        std::function<int()> give_back;
    } cases[] = {
        {"open, close", 2, 40, [a] { return QXSCommClose(a, 0); }},
        {"load, close", 0x8000, 200, [a] { return QXSCommClose(a, 0); }},
        {"load, reset", 0x8000, 200, [a] { return QXSCommResetBlock(a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> passes{0};
        std::atomic<int> broken{0};
        // Stopped and joined when the case ends, also by a failed assertion.
        std::jthread reader([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                LinkStatus status;
                LinkSettings settings;
                if (QXSCommGetLinkStatus(a, &status) != 0 ||
                    QXSCommGetSettings(a, &settings) != 0 || !Whole(status, settings)) {
                    broken.fetch_add(1);
                }
                const int state = QXSCommGetStatus(a);
                const int device = QXSCommGetDevStatus(a, 1);
                if (state < 0 || (device < 0 && device != kUnknownDevice)) broken.fetch_add(1);
                (void)QXSCommGetError(a, nullptr, nullptr);
                (void)QXSCommGetMsgSize(a);
                passes.fetch_add(1);
                passes.notify_all();
            }
        });
        passes.wait(0);  // the reader runs
        for (int i = 0; i < c.cycles; ++i) {
            ASSERT_EQ(Open(c.mode), 0);
            ASSERT_EQ(c.give_back(), 0);
        }
        reader.request_stop();
        reader.join();
        EXPECT_EQ(broken.load(), 0);
        // A closed block still answers "not open".
        LinkStatus status;
        ASSERT_EQ(QXSCommGetLinkStatus(a, &status), 0);
        EXPECT_FALSE(status.open);
    }
}

}  // namespace
}  // namespace qx::test
