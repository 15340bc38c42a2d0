/*
 * Keeps queue stores in one block of bytes: process memory for InProcessStore, or a POSIX
 * shared-memory object mapped shared for SharedStore. Both use MemoryStore's bounds-checked Read
 * and Write and its side buffers, which stay in this process while the slot holds only an address
 * marker. SharedStore::Open takes the queue's named lock, opens or creates the object and sizes
 * it, maps it, writes or checks the header and counts a user. Leave removes the object and the
 * lock name with the last user. The file store also uses this file's helpers for locking, size
 * checks and names.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <vector>

#include "queue/store/queue_store.h"
#include "util/base/named_mutex.h"

namespace qx {
namespace {

// This caps the whole block, trailer included, at 1 GiB.
constexpr std::int64_t kMaxStoreBytes = std::int64_t{1} << 30;
constexpr int kTrailer = 4;  // spare bytes after the last slot

// Writes the header with the sizes, then the write state and then the read state, both with slot
// -1. Each step has its own failure code.
int InitHead(QueueStore& s, int size, int count) noexcept {
    QueueHeader h{};
    h.size = size;
    h.count = count;
    QueueState st{};
    st.slot = -1;
    if (s.Write(kHeaderOffset, &h, sizeof h, kQueHeaderWrite) != 0) return kQueHeaderWrite;
    if (s.Write(kWriteStateOffset, &st, sizeof st, kQueWriteStateWrite) != 0) {
        return kQueWriteStateWrite;
    }
    if (s.Write(kReadStateOffset, &st, sizeof st, kQueReadStateWrite) != 0) {
        return kQueReadStateWrite;
    }
    return kOk;
}

// A store that is one block of bytes: process memory or a shared mapping.
class MemoryStore : public QueueStore {
  public:
    int Read(std::int64_t offset, void* data, int n, int err) noexcept override {
        // bytes_ is the whole block, so the trailer is readable too.
        if (offset < 0 || n < 0 || offset + n > bytes_) return err;
        std::memcpy(data, base_ + offset, static_cast<std::size_t>(n));
        return 0;
    }
    int Write(std::int64_t offset, const void* data, int n, int err) noexcept override {
        if (offset < 0 || n < 0 || offset + n > bytes_) return err;
        std::memcpy(base_ + offset, data, static_cast<std::size_t>(n));
        return 0;
    }

    // Side buffers stay in this process; the slot only keeps a marker.
    int SidePut(int slot, const std::byte* data, int length,
                std::uint64_t& marker) noexcept override {
        try {
            if (side_.size() <= static_cast<std::size_t>(slot)) side_.resize(slot + 1);
            side_[slot].assign(data, data + length);
        } catch (const std::bad_alloc&) {
            return kQueSideAlloc;
        }
        // The marker is the buffer's address. SideGet accepts only a marker that matches the
        // buffer now held for that slot.
        marker = reinterpret_cast<std::uintptr_t>(side_[slot].data());
        return 0;
    }
    int SideGet(int slot, std::uint64_t marker, int length, std::byte* out,
                int size) noexcept override {
        if (static_cast<std::size_t>(slot) >= side_.size() || marker == 0 ||
            marker != reinterpret_cast<std::uintptr_t>(side_[slot].data()) ||
            side_[slot].size() < static_cast<std::size_t>(length)) {
            return kNotFound;
        }
        const int n = length < size ? length : size;
        std::memcpy(out, side_[slot].data(), static_cast<std::size_t>(n));
        return n;
    }
    void SideRelease(int slot) noexcept override {
        if (static_cast<std::size_t>(slot) < side_.size()) {
            // Swapping with an empty vector frees the memory, which clear() would keep.
            std::vector<std::byte>().swap(side_[slot]);
        }
    }

  protected:
    // base_ is null until Open succeeds, and then every access is bounded by bytes_.
    std::byte* base_ = nullptr;
    std::int64_t bytes_ = 0;
    std::vector<std::vector<std::byte>> side_;
};

class InProcessStore final : public MemoryStore {
  public:
    int Open(std::int64_t bytes) noexcept {
        try {
            // make_unique for an array value-initializes it, so the block starts as zeros.
            mem_ = std::make_unique<std::byte[]>(static_cast<std::size_t>(bytes));
        } catch (const std::bad_alloc&) {
            return kQueAlloc;
        }
        base_ = mem_.get();
        bytes_ = bytes;
        return 0;
    }

  private:
    std::unique_ptr<std::byte[]> mem_;
};

// Shared mapping guarded by the named lock of the queue name.
class SharedStore final : public MemoryStore {
  public:
    ~SharedStore() override {
        // Only this process's mapping goes. The shared object stays until the last Leave.
        if (base_ != nullptr) munmap(base_, static_cast<std::size_t>(bytes_));
    }
    void Lock() noexcept override { TakeNamedLock(lock_, name_); }
    void Unlock() noexcept override { lock_.Release(); }
    QXWMutex* NamedLock() noexcept override { return lock_.Raw(); }

    void Leave() noexcept override {
        Lock();
        if (NamedMutexUsers(*lock_.Raw(), -1) <= 0) {
            try {
                // Building the name may throw. The object is still left behind in that case, but
                // the lock is marked removed.
                shm_unlink(SharedStoreName(name_).c_str());
            } catch (...) {
            }
            NamedMutexMarkRemoved(*lock_.Raw());
            QXWMutexRemove(name_.c_str());
        }
        Unlock();
    }

    int Open(const QueueObject& q, int& size, int& count) noexcept {
        try {
            // Copying the name may throw, which is reported as kNoMemory.
            name_ = q.name;
        } catch (...) {
            return kNoMemory;
        }
        if (OpenAndTakeNamedLock(lock_, name_) != 0) return kQueShmCreate;
        const int rc = OpenLocked(q.name, size, count);
        if (rc == 0) (void)NamedMutexUsers(*lock_.Raw(), 1);
        Unlock();
        return rc;
    }

  private:
    int OpenLocked(const std::string& qname, int& size, int& count) noexcept {
        std::string shm;
        try {
            shm = SharedStoreName(qname);
        } catch (...) {
            return kNoMemory;
        }
        // Names longer than 255 characters are refused before shm_open.
        if (shm.size() > 255) return kQueShmCreate;
        bool created = false;
        // The existing object is opened first. Creation with O_EXCL happens only on ENOENT and
        // under the named lock.
        int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno != ENOENT) return kQueShmCreate;
            if (!ValidSizes(size, count)) return kInvalid;
            fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return kQueShmCreate;
            // The object holds the layout plus the trailer, and ftruncate fills it with zeros. If
            // sizing fails, the new object is unlinked.
            if (ftruncate(fd, StoreBytes(size, count) + kTrailer) != 0) {
                close(fd);
                shm_unlink(shm.c_str());
                return kQueShmCreate;
            }
            created = true;
        }
        struct stat st {};
        // New and existing objects alike must lie between the head size and 1 GiB before they are
        // mapped.
        if (fstat(fd, &st) != 0 || st.st_size < kQueHeadSize || st.st_size > kMaxStoreBytes) {
            close(fd);
            return kQueShmMap;
        }
        void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE,
                       MAP_SHARED, fd, 0);
        // The mapping stays valid after its descriptor is closed.
        close(fd);
        if (p == MAP_FAILED) return kQueShmMap;
        base_ = static_cast<std::byte*>(p);
        bytes_ = st.st_size;
        // Only a newly created object gets a fresh header. Its sizes were checked before creation.
        if (created) return InitHead(*this, size, count);

        QueueHeader h{};
        std::memcpy(&h, base_, sizeof h);
        if (!HeaderClean(h)) return kQueShmMap;
        const bool has_sizes = h.size > 0 && h.count > 0;
        if (has_sizes) {
            size = h.size;
            count = h.count;
        }
        // The stored or given sizes must fit within the mapped bytes.
        if (!ValidSizes(size, count) || StoreBytes(size, count) > bytes_) return kQueShmMap;
        if (!has_sizes) {
            h.size = size;
            h.count = count;
            if (Write(kHeaderOffset, &h, sizeof h, kQueHeaderWrite) != 0) return kQueShmMap;
        }
        return StatesInRange(*this, count) ? 0 : kQueShmMap;
    }

    std::string name_;
    NamedMutex lock_;
};

}  // namespace

// Takes the lock, and if a last user has meanwhile marked it removed, releases it and opens it
// again, up to 3 times. Returns 0 with the lock held.
int OpenAndTakeNamedLock(NamedMutex& lock, const std::string& name) noexcept {
    for (int tries = 0; tries < 3; ++tries) {
        if (lock.Open(name, true) != 0) return -1;
        TakeNamedLock(lock, name);
        if (!NamedMutexRemoved(*lock.Raw())) return 0;
        lock.Release();
    }
    return -1;
}

void TakeNamedLock(NamedMutex& lock, const std::string& name) noexcept {
    // If Wait(0, 0) does not return 0, the lock is reopened by name and waited on again. The
    // second result is not checked.
    if (lock.Wait(0, 0) == 0) return;
    if (lock.Open(name, true) == 0) (void)lock.Wait(0, 0);
}

// The size must lie between the slot head and the largest record, and the count must be at least
// 2. The layout plus the trailer must stay within 1 GiB.
bool ValidSizes(std::int64_t size, std::int64_t count) noexcept {
    return size >= kQueSlotHeadSize && size <= kQueMaxRecordSize && count >= 2 &&
           StoreBytes(size, count) + kTrailer <= kMaxStoreBytes;
}

std::string SharedStoreName(const std::string& name) {
    // Every slash or backslash after the leading slash becomes '_'. For example, "a/b" gives
    // "/QXQ_a_b".
    std::string s = "/QXQ_" + name;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' || s[i] == '/') s[i] = '_';
    }
    return s;
}

int OpenInProcessStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out) {
    // The sizes are checked before any memory is allocated.
    if (!ValidSizes(size, count)) return kInvalid;
    auto s = std::make_unique<InProcessStore>();
    if (const int rc = s->Open(StoreBytes(size, count) + kTrailer); rc != 0) return rc;
    if (const int rc = InitHead(*s, size, count); rc != 0) return rc;
    q.size = size;
    q.count = count;
    out = std::move(s);
    return 0;
}

int OpenSharedStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out) {
    auto s = std::make_unique<SharedStore>();
    // Sizes are checked inside Open only when the object is created. An existing object supplies
    // its own stored sizes.
    if (const int rc = s->Open(q, size, count); rc != 0) return rc;
    q.size = size;
    q.count = count;
    out = std::move(s);
    return 0;
}

}  // namespace qx
