// Small builders shared by the codec tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "comm/mssg/mssg.h"

namespace qx::test {

// Owns one body buffer and one put context; the constructor starts the build, so QXSMssgPutInit's
// status is kept for init() instead of being asserted here.
class BodyBuilder {
  public:
    // Filling with 0xEE makes any byte the encoder did not write stand out in raw().
    explicit BodyBuilder(std::size_t capacity = 4096) : body_(capacity, 0xEE) {
        init_ = QXSMssgPutInit(&ctx_, 0, body_.data(), static_cast<int>(capacity), nullptr);
    }
    // Merges the format code and charset into one item type with MakeItemType and returns the
    // encoder's status unchanged; lists are put with values null, as the tests do.
    int Put(FormatCode format, int count, const void* values, int flags = 0,
            std::uint16_t charset = 0) {
        return QXSMssgPutItem(&ctx_, flags, body_.data(), MakeItemType(format, charset), count,
                              values);
    }
    int Length() const { return ctx_.length; }
    // Ends building and returns the body.
    std::vector<std::uint8_t> End() {
        // A zero or negative result from QXSMssgPutEnd gives an empty vector, so a failed build
        // never slices past the buffer's start.
        const int n = QXSMssgPutEnd(&ctx_);
        return {body_.begin(), body_.begin() + (n > 0 ? n : 0)};
    }
    int init() const { return init_; }
    const std::vector<std::uint8_t>& raw() const { return body_; }

  private:
    std::vector<std::uint8_t> body_;
    MssgPutContext ctx_;
    int init_ = 0;
};

// One item as QXSMssgGetItem reports it, with its status in result.
struct Decoded {
    int result = 0;
    std::uint32_t itemType = 0;
    int unit = 0;
    int count = 0;
    std::vector<std::uint8_t> values;
};

// A walk over one body with a context on the heap (it holds a 64 KiB buffer).
class BodyWalker {
  public:
    // The body is moved in and owned here, so the pointer passed to init stays valid for every
    // Next call.
    explicit BodyWalker(std::vector<std::uint8_t> body, int flags = 0,
                        MssgConnection* conn = nullptr)
        : body_(std::move(body)), ctx_(std::make_unique<MssgGetContext>()) {
        init_ =
            QXSMssgGetInit(ctx_.get(), flags, body_.data(), static_cast<int>(body_.size()), conn);
    }
    // Ending in the destructor frees the context and any connection lock it took; copying is
    // deleted because two walkers would end the same context.
    ~BodyWalker() { QXSMssgGetEnd(ctx_.get()); }
    BodyWalker(const BodyWalker&) = delete;
    BodyWalker& operator=(const BodyWalker&) = delete;

    // Each call gets a fresh zeroed buffer of bufferSize bytes; with bufferSize 0 a null pointer
    // is passed instead.
    Decoded Next(int bufferSize = 65536, int flags = 0) {
        Decoded d;
        d.values.assign(static_cast<std::size_t>(bufferSize), 0);
        d.result = QXSMssgGetItem(ctx_.get(), flags, body_.data(), &d.itemType, &d.unit, &d.count,
                                  bufferSize > 0 ? d.values.data() : nullptr, bufferSize);
        return d;
    }
    MssgGetContext& ctx() { return *ctx_; }
    const std::vector<std::uint8_t>& body() const { return body_; }
    int init() const { return init_; }

  private:
    std::vector<std::uint8_t> body_;
    std::unique_ptr<MssgGetContext> ctx_;
    int init_ = 0;
};

}  // namespace qx::test
