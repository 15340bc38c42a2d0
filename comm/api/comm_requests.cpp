// Requests the application sends beside messages: an S9 error message about
// an offending header, and a comment line for the engine's trace.
#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/api/app_side.h"
#include "comm/api/header_order.h"
#include "comm/api/qxscomm.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kCommentTextMax = 65476;
constexpr std::uint8_t kBinaryOneByteLength = 0x21;  // binary item, one length byte

}  // namespace
}  // namespace qx

std::int64_t QXSCommSendError(qx::acb* a, int devid, int function, const void* offending) noexcept {
    if (a == nullptr || offending == nullptr || function <= 0 || function > 255) {
        return qx::kInvalid;
    }
    // One binary item of the 10-byte header, in wire order as it was on the line.
    std::uint8_t body[12] = {qx::kBinaryOneByteLength, 10};
    std::memcpy(body + 2, offending, 10);
    if (a->IsOpen()) qx::SwapHeaderForLink(*a, body + 2);
    return QXSCommSendEx(a, 0, devid, 9 << 8 | function, 0, body, sizeof body, nullptr, nullptr);
}

int QXSCommSendComment(qx::acb* a, const char* source, int line, const char* text) noexcept {
    if (a == nullptr || text == nullptr) return qx::kInvalid;
    if (!a->IsOpen()) return qx::kNotOpen;
    try {
        const std::size_t n = std::min<std::size_t>(std::strlen(text), qx::kCommentTextMax);
        std::vector<std::uint8_t> body(qx::kQdtCommentSourceSize + n + 1, 0);
        if (source != nullptr) {
            std::strncpy(reinterpret_cast<char*>(body.data()), source,
                         qx::kQdtCommentSourceSize - 1);
        }
        std::memcpy(body.data() + qx::kQdtCommentSourceSize, text, n);
        qx::QdtHead q;
        q.req = qx::kReqComment;
        q.header.transaction = static_cast<std::uint16_t>(line);
        std::vector<std::uint8_t> record(
            static_cast<std::size_t>(qx::QdtPutLength(static_cast<int>(body.size()))));
        const int len = qx::QdtBuild(record, q, body);
        if (len < 0) return len;
        return QXQPut(&a->qs, static_cast<int>(a->quemode & qx::kQuePutOverwrite), record.data(),
                      len);
    } catch (...) {
        return qx::kNoMemory;
    }
}
