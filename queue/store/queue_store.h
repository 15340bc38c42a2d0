// Backing stores of a queue: one byte layout reached through offsets, plus
// side storage for records longer than a slot. Not part of the public API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "queue/store/queue.h"
#include "util/base/named_mutex.h"
#include "util/base/result.h"

namespace qx {

class QueueStore {
  public:
    virtual ~QueueStore() = default;

    // Takes the store's cross-process lock (no-op for in-process stores,
    // which rely on QueueObject::mu). Unlock only after a successful Lock.
    virtual void Lock() noexcept {}
    virtual void Unlock() noexcept {}

    // The named lock of a store that other processes open by name (null for
    // in-process stores); its wake-up word tells waiters of puts and gets.
    virtual QXWMutex* NamedLock() noexcept { return nullptr; }
    // Called once at a normal close: the last user of a shared store removes
    // it and the lock's name (a file store keeps its file).
    virtual void Leave() noexcept {}

    // Reads or writes n bytes at offset; returns 0 or err. Reads past the
    // written end of a store yield zeros; nothing is read outside the store.
    virtual int Read(std::int64_t offset, void* data, int n, int err) noexcept = 0;
    virtual int Write(std::int64_t offset, const void* data, int n, int err) noexcept = 0;

    // Side storage of slot. Put stores the whole record and sets marker;
    // Get copies min(length, size) bytes of it; Release drops it (if any).
    virtual int SidePut(int slot, const std::byte* data, int length,
                        std::uint64_t& marker) noexcept = 0;
    virtual int SideGet(int slot, std::uint64_t marker, int length, std::byte* out,
                        int size) noexcept = 0;
    virtual void SideRelease(int slot) noexcept = 0;
};

// Store factories; each returns 0 or a negative code and fills q.size/count
// with the sizes in force (taken from an existing store's header).
int OpenInProcessStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out);
int OpenSharedStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out);
int OpenFileStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out);

// "QXQ_<name>" with "\" and "/" turned into "_", as a shared-memory object name.
std::string SharedStoreName(const std::string& name);

// Sizes a store may have: slot size 32..65536, count 2.. with the whole
// store below 1 GiB.
bool ValidSizes(std::int64_t size, std::int64_t count) noexcept;
inline std::int64_t StoreBytes(std::int64_t size, std::int64_t count) noexcept {
    return kQueHeadSize + size * count;
}

// Opens the named lock of a store and takes it, opening the name anew when its
// last user removed it meanwhile. Returns 0 with the lock held, or -1.
int OpenAndTakeNamedLock(NamedMutex& lock, const std::string& name) noexcept;
// Takes a named lock; one that cannot be taken is opened anew once.
void TakeNamedLock(NamedMutex& lock, const std::string& name) noexcept;

// True when the reserved bytes of a stored header are zero.
bool HeaderClean(const QueueHeader& h) noexcept;

// True when both stored states name a slot in -1..count-1.
bool StatesInRange(QueueStore& s, int count) noexcept;

// Offsets of the layout.
inline constexpr std::int64_t kHeaderOffset = 0;
inline constexpr std::int64_t kWriteStateOffset = 32;
inline constexpr std::int64_t kReadStateOffset = 48;
inline std::int64_t SlotOffset(const QueueObject& q, int slot) noexcept {
    return kQueHeadSize + static_cast<std::int64_t>(q.size) * slot;
}

}  // namespace qx
