// A program that uses the library through its public headers alone. The
// public headers declare the block as an incomplete type and pull in no
// socket, queue, trace or lock header: the names below would clash with the
// declarations of those headers and this file would not compile.
#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/engine/install_engine.h"
#include "converter/core/qxsconv.h"
// Nothing but the public headers above this line.

#include <gtest/gtest.h>

[[maybe_unused]] static constexpr int QXNSend = 0;        // net/tcp/socket.h
[[maybe_unused]] static constexpr int QXQPut = 0;         // queue/store/queue.h
[[maybe_unused]] static constexpr int QXWTraceWrite = 0;  // util/trace/trace.h
[[maybe_unused]] static constexpr int QXWLockEnter = 0;   // util/base/lock.h

namespace qx {
using QueueObject = int;
using TraceContext = int;
}  // namespace qx

namespace {

template <class T>
concept Complete = requires {
    sizeof(T);
};
static_assert(!Complete<qx::acb>, "the public headers leave the block's layout out");

TEST(PublicHeaders, NamedWordsKeepTheirValues) {
    static_assert(qx::kOpenInProcess == 0x1002);
    static_assert(qx::kSendConnect == 0x100 && qx::kSendSelect == 0x200);
    static_assert((qx::kSendSelect | qx::kSendSameHeader) == 0x202);
    static_assert(qx::kSendReject == 0x700 && qx::kSendDeselect == 0x800);
    static_assert(qx::kSendSeparate == 0x900 && qx::kSendKeepXid == 0x8000);
    static_assert(qx::kSelected == 3 && qx::kDeselecting == 4);
    SUCCEED();
}

TEST(PublicHeaders, CallsRefuseAMissingBlock) {
    EXPECT_EQ(QXSCommGetStatus(nullptr), -22);
    EXPECT_EQ(QXSCommSendEx(nullptr, qx::kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr), -22);
    EXPECT_EQ(qx::CommDropLinkStates(nullptr), -22);
    EXPECT_EQ(QXSConvLink(2), nullptr);
    EXPECT_NE(QXSConvLink(0), nullptr);
}

}  // namespace
