/*
 * Tests of NormaliseResult and of the block's readers and helper calls. NormaliseResult folds raw
 * results and SysResult values into library codes. The readers cover link and device states, the
 * last error and step, and the status view. Other tests cover CommDropLinkStates, header
 * conversion, and the comment and error-message requests the fake engine receives. The last test
 * runs the handle API with its fixed table of slots.
 */
#include <cerrno>
#include <cstring>
#include <vector>

#include "comm/api/comm_handles.h"
#include "comm/api/comm_mssg.h"
#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/api/qxscomm.h"
#include "comm/api/result_map.h"
#include "comm/block/link_state.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "net/tcp/socket.h"
#include "queue/store/queue.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using ReadersTest = ApiTest;

// Raw results: several network errnos fold into one code (-EHOSTUNREACH, -ECONNREFUSED and
// -ETIMEDOUT all give -238), -10054 folds like -ECONNRESET, some values such as -19 stay, and 0
// and positive counts pass through.
TEST(NormaliseResult, FoldsSystemErrors) {
    struct Case {
        int raw;
        int code;
    } cases[] = {
        {-EHOSTUNREACH, -238}, {-ECONNREFUSED, -238}, {-ETIMEDOUT, -238},  {-ECONNRESET, -239},
        {-ECONNABORTED, -232}, {-ENETDOWN, -228},     {-EADDRINUSE, -226}, {-EMFILE, -28},
        {-ENOSPC, -28},        {-EACCES, -13},        {-EPROTO, -61},      {-120, -951},
        {-40, -251},           {-10054, -239},        {-19, -19},          {0, 0},
        {1234, 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(NormaliseResult(c.raw), c.code);
    }
}

// Library codes that share their value with a negated errno stay what they
// are; only a result carried as a system error goes through the errno table.
TEST(NormaliseResult, FoldsOnlyWhatIsCarriedAsErrno) {
    // Code wraps a library code, Errno a positive errno and Count a count. kQueAlloc keeps its
    // value while Errno(EHOSTDOWN), the same number negated, becomes kNoSendResult. Code(-40)
    // still gives -251 like a raw -40, and Code(kQueueEmpty) becomes kNoRecord.
    struct Case {
        const char* what;
        SysResult result;
        int code;
    } cases[] = {
        {"queue alloc (-EHOSTDOWN)", SysResult::Code(kQueAlloc), kQueAlloc},
        {"queue no sizes (-ECONNABORTED)", SysResult::Code(kQueNoSizes), kQueNoSizes},
        {"queue create (-ECONNRESET)", SysResult::Code(kQueCreate), kQueCreate},
        {"shared store create (-EHOSTUNREACH)", SysResult::Code(kQueShmCreate), kQueShmCreate},
        {"frame address in use (-ENETDOWN)", SysResult::Code(kFrameAddrInUse), kFrameAddrInUse},
        {"frame reset", SysResult::Code(kFrameReset), kFrameReset},
        {"connect failed", SysResult::Code(kNetConnectFailed), kNetConnectFailed},
        {"no data", SysResult::Code(kQueueEmpty), kNoRecord},
        {"code -40", SysResult::Code(-40), -251},
        {"host down", SysResult::Errno(EHOSTDOWN), kNoSendResult},
        {"connection reset", SysResult::Errno(ECONNRESET), -239},
        {"connection aborted", SysResult::Errno(ECONNABORTED), -232},
        {"network down", SysResult::Errno(ENETDOWN), -228},
        {"address in use", SysResult::Errno(EADDRINUSE), -226},
        {"unfolded errno", SysResult::Errno(EPIPE), -EPIPE},
        {"count", SysResult::Count(12), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NormaliseResult(c.result), c.code);
    }
}

TEST_F(ReadersTest, StateAndErrorReaders) {
    // A block that was never opened reads device state 0, not an error.
    EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 1), 0);  // free block
    WriteIni("SECSMODE=0x8001\nDEVID=1,2\n");
    ASSERT_EQ(Open(), 0);
    // The index given to SetDeviceState is a position in the device list: position 1 is device 2.
    // So device 2 reads kSelected, device 1 stays kNotConnected, and the link as a whole reads
    // kSelected.
    SetDeviceState(*a_, 1, kSelected);
    EXPECT_EQ(QXSCommGetStatus(a_.get()), kSelected);
    EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 2), kSelected);
    EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 1), kNotConnected);
    EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 9), kUnknownDevice);

    // A send to an id outside DEVID=1,2 fails with kUnknownDevice and records it as the last
    // error. QXSCommGetError reports that code together with a step in 300..327.
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 9, 0x0102, 1, nullptr, 0, nullptr, nullptr),
              kUnknownDevice);
    int code = 0;
    int step = 0;
    EXPECT_EQ(QXSCommGetError(a_.get(), &code, &step), kUnknownDevice);
    EXPECT_EQ(code, kUnknownDevice);
    EXPECT_GE(step, 300);
    EXPECT_LE(step, 327);
    EXPECT_EQ(QXSCommGetErrorCode(a_.get()), kUnknownDevice);
    EXPECT_EQ(QXSCommGetTranx(a_.get()), 1024);
}

// The status view a program reads without the block's layout.
TEST_F(ReadersTest, LinkStatusShowsStateQueuesAndDevices) {
    // The view lists devices as (id, state) pairs in DEVID order and has non-zero queue capacities
    // while open. After the close it reads not open with capacity 0.
    WriteIni("SECSMODE=0x8001\nDEVID=1,2\n");
    ASSERT_EQ(Open(), 0);
    SetDeviceState(*a_, 1, kSelected);
    LinkStatus s;
    ASSERT_EQ(QXSCommGetLinkStatus(a_.get(), &s), 0);
    EXPECT_TRUE(s.open);
    EXPECT_EQ(s.state, kSelected);
    EXPECT_EQ(s.receive.depth, 0u);
    EXPECT_GT(s.receive.capacity, 0u);
    EXPECT_GT(s.send.capacity, 0u);
    const std::vector<std::pair<int, int>> devices = {{1, kNotConnected}, {2, kSelected}};
    EXPECT_EQ(s.devices, devices);
    LinkSettings settings;
    ASSERT_EQ(QXSCommGetSettings(a_.get(), &settings), 0);
    EXPECT_EQ(settings.secsmode, 0x8001u);

    ASSERT_EQ(QXSCommClose(a_.get(), 0), 0);
    ASSERT_EQ(QXSCommGetLinkStatus(a_.get(), &s), 0);
    EXPECT_FALSE(s.open);
    EXPECT_EQ(s.receive.capacity, 0u);
}

// The auto-connect's fallback after a failed re-select: the library drops the
// states of a block it keeps itself and leaves those the in-process engine keeps.
TEST_F(ReadersTest, DropLinkStatesOnlyWhereTheApplicationSideKeepsThem) {
    struct Case {
        const char* name;
        int mode;
        int result;
        int state;  // link and device state afterwards
    } cases[] = {
        {"engine thread", kOpenEngineThread, 1, kNotConnected},
        {"in-process engine keeps the states", kOpenInProcess, 0, kSelected},
    };
    WriteIni("SECSMODE=0x8001\nDEVID=1,2\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Open(c.mode), 0);
        // Written as the engine writes them.
        for (auto& d : a_->devst) d.store(kSelected);
        a_->xstat.store(kSelected);
        // With an engine thread the call returns 1 and both states fall to kNotConnected. With the
        // in-process engine it returns 0 and kSelected stays.
        EXPECT_EQ(CommDropLinkStates(a_.get()), c.result);
        EXPECT_EQ(QXSCommGetStatus(a_.get()), c.state);
        EXPECT_EQ(QXSCommGetDevStatus(a_.get(), 2), c.state);
        ASSERT_EQ(QXSCommClose(a_.get(), 0), 0);
    }
    EXPECT_EQ(CommDropLinkStates(nullptr), kInvalid);
}

TEST_F(ReadersTest, HeaderConverter) {
    WriteIni("SECSMODE=0\n");
    // A settings-only load is enough here, because the conversion works on the block without an
    // engine.
    ASSERT_EQ(Open(0x8000), 0);
    SecsHeader h = Head(0x8001, 0x81, 1, 0x00020003);
    h.SetBlockWord(0x8001);
    std::uint8_t raw[10];
    std::memcpy(raw, &h, 10);
    ASSERT_EQ(QXSCommConvHead(a_.get(), raw, 0), 0);
    const std::uint8_t wire[10] = {0x80, 0x01, 0x81, 0x01, 0x80, 0x01, 0x00, 0x02, 0x00, 0x03};
    EXPECT_EQ(std::memcmp(raw, wire, 10), 0);
    // Converting the produced bytes with 0x80 gives system bytes 0x00030002, with the 16-bit
    // halves swapped from the 0x00020003 that was built. So flags 0 and 0x80 are not inverses of
    // each other.
    ASSERT_EQ(QXSCommConvHead(a_.get(), raw, 0x80), 0);
    SecsHeader back;
    std::memcpy(&back, raw, 10);
    EXPECT_EQ(back.SystemBytes(), 0x00030002u);
}

TEST_F(ReadersTest, CommentAndErrorMessageRequests) {
    ASSERT_EQ(Open(), 0);
    // The comment body holds the name as a NUL-terminated string at offset 0 and the text at
    // offset 32. The transaction number travels in the request header.
    EXPECT_GT(QXSCommSendComment(a_.get(), "unit", 42, "hello"), 0);
    auto sent = engine_.WaitRequests(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].head.req, kReqComment);
    EXPECT_EQ(sent[0].head.header.transaction, 42);
    ASSERT_GE(sent[0].body.size(), 37u);
    EXPECT_STREQ(reinterpret_cast<const char*>(sent[0].body.data()), "unit");
    EXPECT_EQ(std::memcmp(sent[0].body.data() + 32, "hello", 5), 0);

    const SecsHeader offending = Head(1, 0x81, 3, 0x10);
    // The error request goes out as stream 9 with the given function 7, and its 12-byte body is
    // compared byte for byte.
    EXPECT_GT(QXSCommSendError(a_.get(), 1, 7, &offending), 0);
    sent = engine_.WaitRequests(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].head.header.stream, 9);
    EXPECT_EQ(sent[1].head.header.function, 7);
    const std::uint8_t body[12] = {0x21, 10, 0x00, 0x01, 0x81, 0x03, 0, 0, 0x00, 0x00, 0x00, 0x10};
    ASSERT_EQ(sent[1].body.size(), 12u);
    EXPECT_EQ(std::memcmp(sent[1].body.data(), body, 12), 0);
}

TEST_F(ReadersTest, HandleTable) {
    // Before any open, both a low handle and 65 read kNotOpen.
    EXPECT_EQ(QXSHCommGetStatus(1), kNotOpen);
    EXPECT_EQ(QXSHCommClose(65, 0), kNotOpen);
    std::vector<int> handles;
    // Settings-only opens fill all kQxsHandleSlots slots and the next open gets kFull. Closing
    // each handle frees its slot for the engine open below.
    for (int i = 0; i < kQxsHandleSlots; ++i) {
        const int h = QXSHCommOpen(0x8000, ini_.c_str(), "QXS", nullptr, 0, nullptr, 0, nullptr, 0);
        ASSERT_GE(h, 1);
        handles.push_back(h);
    }
    EXPECT_EQ(QXSHCommOpen(0x8000, ini_.c_str(), "QXS", nullptr, 0, nullptr, 0, nullptr, 0), kFull);
    for (int h : handles) EXPECT_EQ(QXSHCommClose(h, 0), 0);

    const int h = QXSHCommOpen(2, ini_.c_str(), "QXS", nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_GE(h, 1);
    // For this call the send returns 0x44, the value passed in the fifth position.
    EXPECT_EQ(QXSHCommSend(h, 0x8000, 1, 0x0102, 0x44, nullptr, 0, nullptr), 0x44);

    std::uint8_t body[32];
    const int c = QXSHMssgPutInit(h, 0, body, sizeof body);
    ASSERT_GE(c, 1);
    const std::uint8_t value = 7;
    EXPECT_EQ(
        QXSHMssgPutItem(c, 0, body, static_cast<std::uint32_t>(FormatCode::kBinary), 1, &value), 0);
    // A put context refuses a get call with kNotOpen, so put and get contexts are kept apart.
    EXPECT_EQ(QXSHMssgGetItem(c, 0, body, nullptr, nullptr, nullptr, nullptr, 0), kNotOpen);
    // PutEnd returns 3, which the get below uses as the body length. It also frees the context, so
    // a second PutEnd gets kNotOpen.
    EXPECT_EQ(QXSHMssgPutEnd(c), 3);
    EXPECT_EQ(QXSHMssgPutEnd(c), kNotOpen);

    const int g = QXSHMssgGetInit(h, 0, body, 3);
    ASSERT_GE(g, 1);
    std::uint8_t got = 0;
    int count = 0;
    EXPECT_EQ(QXSHMssgGetItem(g, 0, body, nullptr, nullptr, &count, &got, 1), 0);
    EXPECT_EQ(got, 7);
    EXPECT_EQ(QXSHMssgGetEnd(g), 0);
    EXPECT_EQ(QXSHCommClose(h, 0), 0);
    // Once closed, the handle is refused by the send with kNotOpen.
    EXPECT_EQ(QXSHCommSend(h, 0, 1, 0x0102, 1, nullptr, 0, nullptr), kNotOpen);
}

}  // namespace
}  // namespace qx::test
