/*
 * Holds the ring logic behind the QXQ calls, which run these functions with the queue's locks
 * held. Each function first copies the write and read states from the store into q.wst and q.rst,
 * works on those copies and writes back the ones it changed. The read state names the slot taken
 * last, so the queue is empty exactly when both states name the same slot. Record bytes and slot
 * headers go through the store's Read and Write at SlotOffset, and longer records through its side
 * calls.
 */
#include "queue/store/queue_ring.h"

#include <cstring>
#include <ctime>

namespace qx {
namespace {

// Seconds since 1970, cut to 32 bits to fit the stored time fields.
std::int32_t PutTime() noexcept {
    return static_cast<std::int32_t>(std::time(nullptr));
}

// Wraps to 0, for example slot 3 of 4 gives 0; -1 (no slot yet) also gives 0.
int Next(const QueueObject& q, int slot) noexcept {
    return slot + 1 >= q.count ? 0 : slot + 1;
}

// Reads both states; a state naming a slot outside the ring means a corrupt store.
int ReadStates(QueueObject& q, QueueStore& s) noexcept {
    // Fills q.wst and q.rst, so callers then work on these copies.
    if (s.Read(kWriteStateOffset, &q.wst, sizeof q.wst, kQueStateRead) != 0 ||
        s.Read(kReadStateOffset, &q.rst, sizeof q.rst, kQueStateRead) != 0) {
        return kQueStateRead;
    }
    if (q.wst.slot < -1 || q.wst.slot >= q.count || q.rst.slot < -1 || q.rst.slot >= q.count) {
        return kQueStateRead;
    }
    return 0;
}

int ReadSlot(QueueObject& q, QueueStore& s, int slot, QueueSlotHeader& h) noexcept {
    return s.Read(SlotOffset(q, slot), &h, sizeof h, kQueSlotRead);
}

int WriteSlot(QueueObject& q, QueueStore& s, int slot, const QueueSlotHeader& h) noexcept {
    return s.Write(SlotOffset(q, slot), &h, sizeof h, kQueSlotWrite);
}

// Marks the slot after the read position unused and moves the read position to it.
int DropOldest(QueueObject& q, QueueStore& s) noexcept {
    // With no read yet (-1), the oldest record is slot 0.
    const int slot = Next(q, q.rst.slot);
    QueueSlotHeader h{};
    if (const int rc = ReadSlot(q, s, slot, h); rc != 0) return rc;
    if (h.used) {
        h.used = 0;
        if (const int rc = WriteSlot(q, s, slot, h); rc != 0) return rc;
        // The read time moves on only when a record was actually dropped, since skip-stale gets
        // compare against it.
        q.rst.time = h.time;
    }
    // Any side buffer of the slot is released even when the slot was already unused.
    if (q.flags & kQueSideRelease) s.SideRelease(slot);
    q.rst.slot = slot;
    return 0;
}

}  // namespace

int RingPut(QueueObject& q, QueueStore& s, int flags, const std::byte* record,
            int length) noexcept {
    if (const int rc = ReadStates(q, s); rc != 0) return rc;
    // A write state of -1 makes the first put land in slot 0.
    int slot = q.wst.slot + 1;
    bool wrapped_unread = false;
    // Wrapping to slot 0 before any get means slot 0 still holds the first record.
    if (slot >= q.count) {
        slot = 0;
        wrapped_unread = q.rst.slot == -1;
    }
    if (slot == q.rst.slot || wrapped_unread) {
        QueueSlotHeader after{};
        // The ring counts as full when the slot after the new one is still unread; with count 4,
        // read 1 and write 0, the new slot 1 is checked through slot 2.
        if (const int rc = ReadSlot(q, s, Next(q, slot), after); rc != 0) return rc;
        if (after.used) {
            if (!(flags & kQuePutOverwrite)) return kFull;
            // Drop until the new slot is no longer the read position: from a
            // never-read full ring that drops two records, so that the write
            // and read positions never meet while records are unread.
            do {
                if (const int rc = DropOldest(q, s); rc != 0) return rc;
            } while (q.rst.slot == slot);
            if (s.Write(kReadStateOffset, &q.rst, sizeof q.rst, kQueStateWrite) != 0) {
                return kQueStateWrite;
            }
        }
    }

    // Bytes a slot can hold after its header; a size of 128 leaves 96.
    const int room = q.size - kQueSlotHeadSize;
    const bool aside = length > room && (q.flags & kQueSideStore);
    QueueSlotHeader h{};
    h.used = 1;
    h.slot = slot;
    h.time = PutTime();
    h.length = length;
    // Frees the side buffer of the record the slot held before.
    s.SideRelease(slot);
    if (aside) {
        if (const int rc = s.SidePut(slot, record, length, h.side); rc != 0) return rc;
    }
    // A longer record is cut to the slot, while h.length keeps its full length.
    const int kept = length < room ? length : room;
    if (s.Write(SlotOffset(q, slot) + kQueSlotHeadSize, record, kept, kQueDataWrite) != 0) {
        return kQueDataWrite;
    }
    // The header goes last: a reader never sees a used slot without its data.
    if (const int rc = WriteSlot(q, s, slot, h); rc != 0) return rc;
    q.wst.slot = slot;
    q.wst.time = h.time;
    if (s.Write(kWriteStateOffset, &q.wst, sizeof q.wst, kQueStateWrite) != 0) {
        return kQueStateWrite;
    }
    q.slh = h;
    return aside ? length : kept;
}

int RingGet(QueueObject& q, QueueStore& s, int flags, std::byte* buffer, int size,
            QueueSlotHeader* slot_out) noexcept {
    if (const int rc = ReadStates(q, s); rc != 0) return rc;
    // Equal states mean every put has been taken.
    if (q.wst.slot == q.rst.slot) return kQueueEmpty;
    const int room = q.size - kQueSlotHeadSize;
    bool moved = false;
    // Unused slots, and stale ones when asked, are passed over by moving the read position, until
    // a record is returned or the write position is reached.
    while (q.rst.slot != q.wst.slot) {
        const int slot = Next(q, q.rst.slot);
        QueueSlotHeader h{};
        if (const int rc = ReadSlot(q, s, slot, h); rc != 0) return rc;
        // Stale means put earlier than the record read last.
        const bool stale = (flags & kQueGetSkipStale) && h.time < q.rst.time;
        if (!h.used || stale) {
            if (h.used) {
                h.used = 0;
                if (const int rc = WriteSlot(q, s, slot, h); rc != 0) return rc;
                if (q.flags & kQueSideRelease) s.SideRelease(slot);
            }
            q.rst.slot = slot;
            moved = true;
            continue;
        }
        // The whole caller buffer is cleared, not just the copied part.
        if (!(flags & kQueGetKeepBuffer)) std::memset(buffer, 0, static_cast<std::size_t>(size));
        // A negative stored length is read as an empty record.
        const int length = h.length < 0 ? 0 : h.length;
        int copied;
        if (length > room && (q.flags & kQueSideStore)) {
            copied = s.SideGet(slot, h.side, length, buffer, size);
            if (copied < 0) return copied;
        } else {
            copied = length < room ? length : room;
            // The result is cut to the caller's size; the full length stays in the slot header.
            if (copied > size) copied = size;
            if (s.Read(SlotOffset(q, slot) + kQueSlotHeadSize, buffer, copied, kQueDataRead) != 0) {
                return kQueDataRead;
            }
        }
        if (slot_out != nullptr) *slot_out = h;
        q.slh = h;
        h.used = 0;
        if (const int rc = WriteSlot(q, s, slot, h); rc != 0) return rc;
        q.rst.slot = slot;
        q.rst.time = h.time;
        if (s.Write(kReadStateOffset, &q.rst, sizeof q.rst, kQueStateWrite) != 0) {
            return kQueStateWrite;
        }
        if (q.flags & kQueSideRelease) s.SideRelease(slot);
        return copied;
    }
    // Skipped slots are recorded even when no record is returned.
    if (moved && s.Write(kReadStateOffset, &q.rst, sizeof q.rst, kQueStateWrite) != 0) {
        return kQueStateWrite;
    }
    return kQueueEmpty;
}

int RingHasUnread(QueueObject& q, QueueStore& s) noexcept {
    if (const int rc = ReadStates(q, s); rc != 0) return rc;
    return q.wst.slot != q.rst.slot ? 1 : 0;
}

int RingFree(QueueObject& q, QueueStore& s) noexcept {
    if (const int rc = ReadStates(q, s); rc != 0) return rc;
    // Before the first get every slot can be filled; after it the slot read
    // last stays free while the one after it is unread.
    if (q.rst.slot == -1) return q.count - (q.wst.slot + 1);
    // Write 0 and read 2 with count 4 give (0 - 2 + 4) % 4 = 2 unread, so 1 free.
    const int unread = (q.wst.slot - q.rst.slot + q.count) % q.count;
    return q.count - 1 - unread;
}

// A header counts as clean only when all reserved bytes are zero.
bool HeaderClean(const QueueHeader& h) noexcept {
    for (auto b : h.reserved0) {
        if (b != 0) return false;
    }
    for (auto b : h.reserved1) {
        if (b != 0) return false;
    }
    return true;
}

bool StatesInRange(QueueStore& s, int count) noexcept {
    // Reads into locals, leaving the object's copies untouched.
    QueueState w{}, r{};
    if (s.Read(kWriteStateOffset, &w, sizeof w, kQueStateRead) != 0 ||
        s.Read(kReadStateOffset, &r, sizeof r, kQueStateRead) != 0) {
        return false;
    }
    return w.slot >= -1 && w.slot < count && r.slot >= -1 && r.slot < count;
}

}  // namespace qx
