// The receive operation on a record buffer the caller owns, so that the
// receive-callback thread takes every record without an allocation and hands
// the body on without a second copy.
#pragma once

#include <cstdint>
#include <span>

#include "comm/block/acb.h"

namespace qx {

struct RecvArgs {
    int mode;
    int* devid;
    int* sf;
    std::uint32_t* xid;
    std::uint8_t* buffer;  // body copied here when `view` is null
    int size;              // the body is cut to this many bytes
    std::uint8_t* head;
};

// QXSCommRecv on `record` (QdtReadBufferSize(XMSGSIZE) bytes): with `view`,
// the body is left in `record` and `*view` shows it, else it is copied to
// args.buffer. Results as QXSCommRecv's. May throw nothing.
int CommRecvRecord(acb& a, const RecvArgs& args, std::span<std::uint8_t> record,
                   std::span<const std::uint8_t>* view) noexcept;

}  // namespace qx
