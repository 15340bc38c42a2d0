// Renders a received body line by line with QXSMssgGetItemText, the path of
// every structured trace listing and of the converter's panes. Input: two
// bytes of rendering flags, one byte of walk options (naming with the sample
// definitions, the stream/function to name the message by), one byte choosing
// the line buffer size, then the body. Line buffer and body are heap blocks of
// their exact size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/mdmssg/md_naming_connection.h"
#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/sample_definitions.h"
#include "util/base/result.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kLineSizes[] = {1, 2, 5, 8, 13, 24, 40, 64, 80, 120, 256, 2008};
constexpr int kStreams[] = {1, 2, 6, 7, 9, 10, 64, 0};
constexpr int kMaxLines = 200000;

// The render flags a caller may pass; bits 12-13 choose the naming direction.
constexpr int kRenderMask = qx::kTextChunked | qx::kTextStyleMask | qx::kTextNames |
                            qx::kTextDumpWide | qx::kTextDumpShift | qx::kTextDump |
                            qx::kMssgConvert | qx::kMssgOctal | 0x3000;

qx::MdTableSet& Definitions() {
    static qx::MdTableSet set;
    if (!set.IsLoaded()) qx::fuzz::LoadSampleDefinitions(set, 0);
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const int flags = in.Word() & kRenderMask;
    const std::uint8_t walk = in.Byte();
    const int lineSize = in.Pick(kLineSizes);
    const std::vector<std::uint8_t> body(in.Rest().begin(), in.Rest().end());
    std::vector<char> line(static_cast<std::size_t>(lineSize));

    qx::MdNamingConnection conn(&Definitions());
    qx::SecsHeader head{};
    head.stream = static_cast<std::uint8_t>(kStreams[walk & 7]);
    head.function = static_cast<std::uint8_t>(1 + ((walk >> 3) & 0xF));
    const bool naming = (walk & 0x80) != 0;
    char name[40];

    auto ctx = std::make_unique<qx::MssgGetContext>();
    const int length = static_cast<int>(body.size());
    FUZZ_CHECK(QXSMssgGetInit(ctx.get(), naming ? (qx::kMssgOctal | (flags & 0x3000)) : 0,
                              body.data(), length, naming ? &conn : nullptr, &head, name,
                              sizeof name) == 0);
    FUZZ_CHECK(std::strlen(name) < sizeof name);
    for (int i = 0; i < kMaxLines; ++i) {
        std::uint32_t type = 0;
        int count = 0;
        const int rc =
            QXSMssgGetItemText(ctx.get(), flags, body.data(), &type, &count, line.data(), lineSize);
        FUZZ_CHECK(std::memchr(line.data(), '\0', line.size()) != nullptr);
        FUZZ_CHECK(ctx->position >= 0 && ctx->position <= length);
        if (rc < 0) break;
        FUZZ_CHECK(rc <= qx::kMssgMaxDepth);
    }
    FUZZ_CHECK(QXSMssgGetEnd(ctx.get()) == 0);
    return 0;
}
