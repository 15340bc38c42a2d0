// Builds a body from item text lines with QXSMssgPutItemText. Input: one byte
// of flags (text style, 022 conversion, octal escapes, minimum length bytes),
// one byte choosing the body capacity, then lines separated by line feeds.
// Whatever the lines hold, the body built must walk back: a failed append
// leaves the body as it was. The one error allowed is -7 for a list head
// that announces more elements than bytes remain (a list still being built).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "util/base/result.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kCapacities[] = {0, 1, 3, 16, 64, 300, 4096, 65536};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t choice = in.Byte();
    int flags = (choice & 0x7) << qx::kTextStyleShift;
    if (choice & 0x08) flags |= qx::kMssgConvert;
    if (choice & 0x10) flags |= qx::kMssgOctal;
    flags |= ((choice >> 5) & 0x3) << qx::kMssgLengthBytesShift;
    const int capacity = in.Pick(kCapacities);
    std::vector<std::uint8_t> body(static_cast<std::size_t>(capacity));

    qx::MssgPutContext put;
    FUZZ_CHECK(QXSMssgPutInit(&put, qx::kMssgConvert, capacity > 0 ? body.data() : nullptr,
                              capacity, nullptr) == 0);
    std::string_view text = in.RestText();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line(text.substr(0, end));  // NUL-terminated, may hold NULs inside
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const int before = put.length;
        const int rc = QXSMssgPutItemText(&put, flags, body.data(), line.c_str());
        FUZZ_CHECK(put.length >= before && put.length <= capacity);
        if (rc < 0) FUZZ_CHECK(put.length == before);
    }
    const int length = QXSMssgPutEnd(&put);
    FUZZ_CHECK(length >= 0 && length <= capacity);

    auto get = std::make_unique<qx::MssgGetContext>();
    FUZZ_CHECK(QXSMssgGetInit(get.get(), qx::kMssgConvert, body.data(), length, nullptr) == 0);
    for (;;) {
        const int rc =
            QXSMssgGetItem(get.get(), 0, body.data(), nullptr, nullptr, nullptr,
                           get->values.Span().data(), static_cast<int>(get->values.Capacity()));
        if (rc == qx::kNoRecord) break;
        if (rc == qx::kTooLarge) {
            FUZZ_CHECK((body[static_cast<std::size_t>(get->position)] >> 2) == 0);
            break;
        }
        FUZZ_CHECK(rc == 0);
    }
    QXSMssgGetEnd(get.get());
    return 0;
}
