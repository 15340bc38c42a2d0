// Walks a received SECS-II body item by item with QXSMssgGetItem. Input: one
// byte of walk flags, one byte choosing the value buffer size, then the body.
// The body and the value buffer are heap blocks of their exact size, so any
// access past either end is caught.
#include <cstdint>
#include <memory>
#include <vector>

#include "comm/mssg/mssg.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "util/base/result.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kBufferSizes[] = {0, 1, 2, 7, 8, 64, 255, 4096, 65536};
constexpr int kMaxItems = 100000;

bool StructureError(int rc) {
    return rc == qx::kInvalid || rc == qx::kWrongState || rc == qx::kTooLarge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t choice = in.Byte();
    int flags = 0;
    if (choice & 0x1) flags |= qx::kMssgConvert;
    if (choice & 0x2) flags |= qx::kMssgOctal;
    const int bufferSize = in.Pick(kBufferSizes);
    const std::vector<std::uint8_t> body(in.Rest().begin(), in.Rest().end());
    std::vector<std::uint8_t> values(static_cast<std::size_t>(bufferSize));

    auto ctx = std::make_unique<qx::MssgGetContext>();
    const int length = static_cast<int>(body.size());
    FUZZ_CHECK(QXSMssgGetInit(ctx.get(), qx::kMssgConvert, body.data(), length, nullptr) == 0);
    for (int i = 0; i < kMaxItems; ++i) {
        std::uint32_t type = 0;
        int unit = -1;
        int count = -1;
        const int before = ctx->position;
        const int rc = QXSMssgGetItem(ctx.get(), flags, body.data(), &type, &unit, &count,
                                      bufferSize > 0 ? values.data() : nullptr, bufferSize);
        FUZZ_CHECK(ctx->position >= before && ctx->position <= length);
        if (rc == qx::kNoRecord) {
            FUZZ_CHECK(before == length);
            break;
        }
        if (StructureError(rc) || (rc == qx::kFull && bufferSize == 0)) {
            // A walk stops at the first structure error and stays there.
            FUZZ_CHECK(ctx->position == before);
            break;
        }
        FUZZ_CHECK(rc == 0 || rc == qx::kFull);
        FUZZ_CHECK(ctx->position > before);
        FUZZ_CHECK(count >= 0 && unit >= 0 && unit <= 8);
    }
    FUZZ_CHECK(QXSMssgGetEnd(ctx.get()) == 0);
    return 0;
}
