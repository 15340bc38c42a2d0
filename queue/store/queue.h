// Bounded record queues: a ring of fixed-size slots with a write and a read
// position, kept in process memory, in POSIX shared memory or in a file.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/base/wake_word.h"

namespace qx {

// QUEMODE bits. QXQOpen takes the storage and side-storage bits, QXQPut and
// QXQGet take bits 0, 1 and 15.
enum QueueFlag : int {
    kQuePutOverwrite = 0x0001,    // put: drop the oldest unread record when full
    kQueGetSkipStale = 0x0002,    // get: drop records older than the one read last
    kQueSideStore = 0x0010,       // keep records longer than a slot whole aside
    kQueSideRelease = 0x0020,     // free the side storage once the record is read
    kQueStoreMask = 0x00C0,       // storage kind:
    kQueStoreFile = 0x0000,       //   a file at the queue name (0x40 too)
    kQueStoreInProcess = 0x0080,  //   process memory with an in-process lock
    kQueStoreShared = 0x00C0,     //   shared memory "QXQ_<name>" with a named lock
    kQueOpenExisting = 0x8000,    // open: only an existing file store
    kQueGetKeepBuffer = 0x8000,   // get: do not clear the caller's buffer first
};

inline constexpr int kQueHeadSize = 64;      // queue header + write and read states
inline constexpr int kQueSlotHeadSize = 32;  // slot header in front of each record
inline constexpr int kQueMaxRecordSize = 65536;
inline constexpr int kQueNameMax = 260;

// Queue-specific result codes (the shared ones are in util/base/result.h).
enum QueueResult : int {
    kQueHeaderRead = -101,   // file store: header missing, unreadable or corrupt
    kQueNoFile = -102,       // file store does not exist (open-existing flag)
    kQueNoSizes = -103,      // file store missing and size or count not positive
    kQueCreate = -104,       // file store cannot be created
    kQueHeaderWrite = -105,  // file store: header cannot be written
    kQueWriteStateWrite = -106,
    kQueReadStateWrite = -107,
    kQueAlloc = -112,      // in-process store cannot be allocated
    kQueShmCreate = -113,  // shared store cannot be created
    kQueShmMap = -114,     // shared store cannot be mapped, or is corrupt
    kQueSideAlloc = -155,  // side buffer cannot be allocated
    kQueStateRead = -200,  // read of a state failed, or the state is corrupt
    kQueSlotRead = -202,
    kQueDataRead = -204,
    kQueStateWrite = -300,
    kQueSlotWrite = -302,
    kQueDataShort = -303,
    kQueDataWrite = -304,
    kQueSideMissing = -410,  // side file missing at get
    kQueSideShort = -411,    // side file shorter than the record
    kQueSideCreate = -420,   // side file cannot be created at put
    kQueSideWrite = -421,    // side file cannot be written at put
};

// Stored layouts (32-bit little-endian integers, as on this platform).
struct QueueHeader {
    std::uint8_t reserved0[8];
    std::int32_t size;   // slot size including the slot header
    std::int32_t count;  // number of slots
    std::uint8_t reserved1[16];
};
struct QueueState {
    std::int32_t slot;  // slot written (or read) last, -1 when none
    std::int32_t time;  // put time of that record, seconds since 1970
    std::uint8_t reserved[8];
};
struct QueueSlotHeader {
    std::uint8_t used;  // 1 while the slot holds an unread record
    std::uint8_t reserved0[3];
    std::int32_t slot;
    std::int32_t time;    // put time, seconds since 1970
    std::int32_t length;  // full record length, also when the slot holds a cut copy
    std::uint64_t side;   // side buffer marker (memory stores); 0 when none
    std::uint8_t reserved1[8];
};
static_assert(sizeof(QueueHeader) == 32 && sizeof(QueueState) == 16 &&
              sizeof(QueueSlotHeader) == 32);

class QueueStore;  // backing store and its lock (implementation detail)

// One open queue. Caller-owned, lives by value inside other blocks; a
// default-constructed object is closed and QXQClose returns it to that state.
// Both sides of an in-process queue use the same object from several threads.
struct QueueObject {
    QueueObject() noexcept;
    ~QueueObject();
    QueueObject(const QueueObject&) = delete;
    QueueObject& operator=(const QueueObject&) = delete;

    bool IsOpen() const noexcept;

    // Copies of the last header, states and slot header seen (informational).
    QueueHeader hdr{};
    QueueState wst{};
    QueueState rst{};
    QueueSlotHeader slh{};
    std::string name;         // file path; also names the lock and the shared store
    int flags = 0;            // QUEMODE & 0xF0 as given to QXQOpen
    int size = 0;             // slot size in use (from the store's header when it had one)
    int count = 0;            // slot count in use
    int side_retry_ms = 500;  // pause between retries for a missing side file (read at open)

    // Internal state; use the QXQ calls.
    std::unique_ptr<QueueStore> store;
    std::mutex mu;  // the in-process store's lock; for other stores guards the wait state
    std::condition_variable cv;  // other stores' waiters, and close waiting for waiters to leave
    WakeWord wake;               // in-process waiters sleep on this
    WakeWord room;               // waiters for free slots sleep on this; gets change it
    std::atomic<std::uint64_t> puts{0};  // put counter, wakes waiters; read while spinning
    std::atomic<std::uint64_t> gets{0};  // records taken; puts - gets is the depth (metrics)
    int waiters = 0;
    std::atomic<bool> stop{false};
};

// Removes a shared store ("QXQ_<name>") or a file store and their named lock.
// For clean-up of stores that outlive their processes; the queue must be closed.
int RemoveQueueStore(int flags, const char* name) noexcept;

}  // namespace qx

// Clears the object and opens the store. flags: QUEMODE & 0xF0 (and 0x8000).
// size is capped at 65536 and must leave room for the 32-byte slot header.
// Returns 0 or a negative code; on failure the object is closed again.
int QXQOpen(qx::QueueObject* q, int flags, const char* name, int size, int count) noexcept;

// Appends one record; returns the bytes kept in the slot or in side storage,
// -28 when full (without flag bit 0), or another negative code.
int QXQPut(qx::QueueObject* q, int flags, const void* record, int length) noexcept;

// Takes the oldest unread record; returns its copied length (at most size),
// -120 when empty, or another negative code. slot may be null.
int QXQGet(qx::QueueObject* q, int flags, void* buffer, int size,
           qx::QueueSlotHeader* slot) noexcept;

// Releases the store and the lock and clears the object; -9 when not open.
// Wakes and waits out every thread blocked in QXQWait on this object first.
int QXQClose(qx::QueueObject* q) noexcept;

// Waits at most timeout_ms for an unread record: 0 when one is there (call
// QXQGet), -138 when none arrived in time, -4 while a stop is requested, -9
// when not open. Puts wake the waiter at once, also those made by another
// process on a shared-memory or file store.
int QXQWait(qx::QueueObject* q, int timeout_ms) noexcept;

// 1 when an unread record is waiting, 0 when the queue is empty, or a
// negative code (-9 when not open). Does not wait.
int QXQUnread(qx::QueueObject* q) noexcept;

// Number of records that puts can still add before the queue is full (0 when
// full), or a negative code (-9 when not open). Does not wait.
int QXQFree(qx::QueueObject* q) noexcept;

// Waits at most timeout_ms until at least `need` records can be put: 0 when
// they can, -138 when not in time, -4 while a stop is requested, -9 when not
// open. Gets wake the waiter at once, also those of another process on a
// shared-memory or file store.
int QXQWaitFree(qx::QueueObject* q, int need, int timeout_ms) noexcept;

// Sets (on != 0) or clears the stop request: while set, every QXQWait on the
// object returns -4 at once, and waiters are woken. Returns 0 or -9.
int QXQStop(qx::QueueObject* q, int on) noexcept;

// 1 while a stop request is set on the object, else 0. Does not wait.
int QXQStopped(const qx::QueueObject* q) noexcept;

// How often the named lock of the queue was taken over from a holder that died
// (in any process; the ring stays usable), 0 for in-process stores, or -9.
int QXQLockRecoveries(qx::QueueObject* q) noexcept;
