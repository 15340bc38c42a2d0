/*
 * Gives blocks and message contexts numbers in place of pointers: two process-wide tables of
 * shared pointers map the numbers 1 to kQxsHandleSlots to blocks and to put or get contexts. Each
 * numbered call looks up its entry, holds the shared reference for the length of the call, and
 * forwards to the pointer-based QXS function. Open and the Init calls add an entry first and take
 * it out again if the pointer call fails. Close and the End calls take the entry out before
 * calling through, so the number can be reused at once. A context holds its own reference to its
 * block, so the block object stays alive after its number is closed.
 */
#include "comm/api/comm_handles.h"

#include <array>
#include <memory>
#include <mutex>
#include <utility>

#include "comm/api/comm_mssg.h"
#include "comm/block/acb.h"
#include "util/base/result.h"

namespace qx {
namespace {

// One message context: walking is true for a get walk and false for a put build. The Item and End
// calls check it, so a context number of one kind is refused with kNotOpen by calls of the other
// kind.
struct MssgSlot {
    bool walking = false;
    MssgPutContext put;
    MssgGetContext get;
    std::shared_ptr<acb> block;  // keeps the block alive while the context is in use
};

// Numbered entries; a caller holds a shared reference while it uses one, so a
// concurrent close never frees an entry under it.
template <class T>
class SlotTable {
  public:
    // Scans for the first empty entry, so freed numbers are reused lowest first; the number is the
    // index plus one, so index 0 gives 1. Returns kFull when all kQxsHandleSlots entries are
    // taken.
    int Add(std::shared_ptr<T> item) {
        std::lock_guard lock(mu_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(item);
                return static_cast<int>(i) + 1;
            }
        }
        return kFull;
    }
    std::shared_ptr<T> Get(int n) {
        // The range check runs before locking: 0, negatives and numbers above kQxsHandleSlots give
        // null, which every caller turns into kNotOpen. The returned copy keeps the entry alive
        // after the lock is released, even if another thread takes the number meanwhile.
        if (n < 1 || n > kQxsHandleSlots) return nullptr;
        std::lock_guard lock(mu_);
        return slots_[static_cast<std::size_t>(n - 1)];
    }
    std::shared_ptr<T> Take(int n) {
        if (n < 1 || n > kQxsHandleSlots) return nullptr;
        std::lock_guard lock(mu_);
        // exchange empties the entry under the lock, so of two concurrent Takes on one number only
        // one gets the entry; a number is closed or ended once.
        return std::exchange(slots_[static_cast<std::size_t>(n - 1)], nullptr);
    }
    // Puts back an entry taken with Take.
    void Restore(int n, std::shared_ptr<T> item) {
        std::lock_guard lock(mu_);
        // No range check: n must come from a Take on this table that returned an entry, which
        // already checked it.
        slots_[static_cast<std::size_t>(n - 1)] = std::move(item);
    }

  private:
    std::mutex mu_;
    std::array<std::shared_ptr<T>, kQxsHandleSlots> slots_{};
};

// Function-local static, built on first use; blocks and contexts have separate number spaces, so
// block 1 and context 1 are unrelated.
SlotTable<acb>& Blocks() {
    static SlotTable<acb> t;
    return t;
}

SlotTable<MssgSlot>& Contexts() {
    static SlotTable<MssgSlot> t;
    return t;
}

}  // namespace
}  // namespace qx

int QXSHCommOpen(int mode, const char* ini, const char* section, qx::RecvCallback cbrecv,
                 std::uint64_t cbrecv_user, qx::SendCallback cbsend, std::uint64_t cbsend_user,
                 qx::TraceCallback fnctrc, std::uint64_t fnctrc_user) noexcept {
    try {
        // Any exception from here on, including from making the block, is turned into kNoMemory.
        auto block = std::make_shared<qx::acb>();
        const int h = qx::Blocks().Add(block);
        // A negative h means the table is full; the new block is freed when block goes out of
        // scope.
        if (h < 0) return h;
        const int rc = QXSCommOpen(block.get(), mode, ini, section, cbrecv, cbrecv_user, cbsend,
                                   cbsend_user, fnctrc, fnctrc_user);
        if (rc < 0) {
            (void)qx::Blocks().Take(h);
            return rc;
        }
        return h;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXSHCommClose(int h, int mode) noexcept {
    // Taking before closing makes a second close, or any later call with h, get kNotOpen; calls
    // that already hold the block from Get finish on it.
    auto block = qx::Blocks().Take(h);
    if (!block) return qx::kNotOpen;
    return QXSCommClose(block.get(), mode);
}

std::int64_t QXSHCommSendEx(int h, int mode, int devid, int sf, std::uint32_t xid, const void* body,
                            int len, void* head, const void* extra) noexcept {
    auto block = qx::Blocks().Get(h);
    if (!block) return qx::kNotOpen;
    return QXSCommSendEx(block.get(), mode, devid, sf, xid, body, len, head, extra);
}

std::int64_t QXSHCommSend(int h, int mode, int devid, int sf, std::uint32_t xid, const void* body,
                          int len, void* head) noexcept {
    return QXSHCommSendEx(h, mode, devid, sf, xid, body, len, head, nullptr);
}

int QXSHCommRecv(int h, int mode, int* devid, int* sf, std::uint32_t* xid, void* buffer, int size,
                 void* head) noexcept {
    auto block = qx::Blocks().Get(h);
    if (!block) return qx::kNotOpen;
    return QXSCommRecv(block.get(), mode, devid, sf, xid, buffer, size, head);
}

int QXSHCommGetStatus(int h) noexcept {
    auto block = qx::Blocks().Get(h);
    return block ? QXSCommGetStatus(block.get()) : qx::kNotOpen;
}

int QXSHCommGetDevStatus(int h, int devid) noexcept {
    auto block = qx::Blocks().Get(h);
    return block ? QXSCommGetDevStatus(block.get(), devid) : qx::kNotOpen;
}

int QXSHCommGetError(int h, int* code, int* step) noexcept {
    auto block = qx::Blocks().Get(h);
    return block ? QXSCommGetError(block.get(), code, step) : qx::kNotOpen;
}

int QXSHMssgPutInit(int h, int flags, void* body, int capacity) noexcept {
    try {
        auto block = qx::Blocks().Get(h);
        if (!block) return qx::kNotOpen;
        // The context slot holds the block, so the block stays alive while the context is in use
        // even if its number is closed.
        auto slot = std::make_shared<qx::MssgSlot>();
        slot->block = block;
        const int c = qx::Contexts().Add(slot);
        if (c < 0) return c;
        // The put context lives inside the slot, so its address stays fixed while the slot is in
        // the table.
        const int rc = QXSCommPutInit(block.get(), &slot->put, flags, body, capacity);
        if (rc < 0) {
            (void)qx::Contexts().Take(c);
            return rc;
        }
        return c;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXSHMssgPutItem(int c, int flags, void* body, std::uint32_t item_type, int count,
                    const void* values) noexcept {
    auto slot = qx::Contexts().Get(c);
    if (!slot || slot->walking) return qx::kNotOpen;
    return QXSMssgPutItem(&slot->put, flags, body, item_type, count, values);
}

int QXSHMssgPutEnd(int c) noexcept {
    // The entry is taken first and its kind checked after; a get context is put back so that
    // QXSHMssgGetEnd can still free it. Once past the check the number is free, whatever
    // QXSMssgPutEnd returns.
    auto slot = qx::Contexts().Take(c);
    if (!slot) return qx::kNotOpen;
    if (slot->walking) {
        qx::Contexts().Restore(c, std::move(slot));
        return qx::kNotOpen;
    }
    return QXSMssgPutEnd(&slot->put);
}

int QXSHMssgGetInit(int h, int flags, const void* body, int length) noexcept {
    try {
        auto block = qx::Blocks().Get(h);
        if (!block) return qx::kNotOpen;
        auto slot = std::make_shared<qx::MssgSlot>();
        // walking is set before Add, so no put call on the new number can ever see it as a put
        // context.
        slot->walking = true;
        slot->block = block;
        const int c = qx::Contexts().Add(slot);
        if (c < 0) return c;
        const int rc =
            QXSCommGetInit(block.get(), &slot->get, flags, body, length, nullptr, nullptr, 0);
        if (rc < 0) {
            (void)qx::Contexts().Take(c);
            return rc;
        }
        return c;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXSHMssgGetItem(int c, int flags, const void* body, std::uint32_t* item_type, int* unit,
                    int* count, void* values, int size) noexcept {
    auto slot = qx::Contexts().Get(c);
    if (!slot || !slot->walking) return qx::kNotOpen;
    return QXSMssgGetItem(&slot->get, flags, body, item_type, unit, count, values, size);
}

int QXSHMssgGetEnd(int c) noexcept {
    auto slot = qx::Contexts().Take(c);
    if (!slot) return qx::kNotOpen;
    // A put context is put back unchanged so that QXSHMssgPutEnd can still end it.
    if (!slot->walking) {
        qx::Contexts().Restore(c, std::move(slot));
        return qx::kNotOpen;
    }
    return QXSMssgGetEnd(&slot->get);
}
