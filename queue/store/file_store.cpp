/*
 * Keeps a queue store in a regular file, with records longer than a slot held in separate side
 * files. OpenFileStore builds a FileStore, and Open takes the named lock for the path, opens or
 * creates and checks the file, adds a user and releases the lock. Read and Write reject anything
 * past limit_, the end of the layout. Leave removes the user and, for the last one, the lock's
 * name. SidePut writes a side file, SideGet reads it with retries and SideRelease unlinks it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "queue/store/queue_store.h"
#include "util/base/named_mutex.h"

namespace qx {
namespace {

// Queue and side files: for their owner only (the umask may narrow it further).
constexpr mode_t kFileMode = 0600;

// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const noexcept { return fd_; }
    // Any descriptor held is closed before the new one is taken.
    void reset(int fd) noexcept {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Reads until n bytes arrive or end of file. got holds the count, which may be short, and is left
// unchanged on error.
bool ReadFull(int fd, std::int64_t offset, void* data, int n, int* got) noexcept {
    auto* p = static_cast<char*>(data);
    int done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, p + done, static_cast<std::size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        done += static_cast<int>(r);
    }
    *got = done;
    return true;
}

// A write of 0 bytes counts as failure so the loop cannot spin.
bool WriteFull(int fd, std::int64_t offset, const void* data, int n) noexcept {
    const auto* p = static_cast<const char*>(data);
    int done = 0;
    while (done < n) {
        const ssize_t r = pwrite(fd, p + done, static_cast<std::size_t>(n - done), offset + done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<int>(r);
    }
    return true;
}

// A store in a file that grows as slots are written; records longer than a
// slot go to side files "<path>.<slot:06>".
class FileStore final : public QueueStore {
  public:
    // path_ names both the file and its named lock.
    FileStore(const QueueObject& q) : path_(q.name), retry_ms_(q.side_retry_ms) {}

    void Lock() noexcept override { TakeNamedLock(lock_, path_); }
    void Unlock() noexcept override { lock_.Release(); }
    QXWMutex* NamedLock() noexcept override { return lock_.Raw(); }

    // The file stays; the lock's name goes with its last user.
    void Leave() noexcept override {
        Lock();
        // This pairs with the +1 in Open. When no user remains, the lock is marked removed, so an
        // opener that still holds it retries with a fresh one in OpenAndTakeNamedLock, and then
        // its name is removed.
        if (NamedMutexUsers(*lock_.Raw(), -1) <= 0) {
            NamedMutexMarkRemoved(*lock_.Raw());
            QXWMutexRemove(path_.c_str());
        }
        Unlock();
    }

    int Read(std::int64_t offset, void* data, int n, int err) noexcept override {
        int got = 0;
        // While limit_ is kQueHeadSize, only the head can be read.
        if (offset < 0 || offset + n > limit_ || !ReadFull(fd_.get(), offset, data, n, &got)) {
            return err;
        }
        // Slots never written lie beyond the end of the file: they read as empty.
        std::memset(static_cast<char*>(data) + got, 0, static_cast<std::size_t>(n - got));
        return 0;
    }
    int Write(std::int64_t offset, const void* data, int n, int err) noexcept override {
        // Writes past the end of the file grow it, but never beyond the layout.
        if (offset < 0 || offset + n > limit_ || !WriteFull(fd_.get(), offset, data, n)) {
            return err;
        }
        return 0;
    }

    int SidePut(int slot, const std::byte* data, int length,
                std::uint64_t& marker) noexcept override {
        const std::string side = SideName(slot);
        // A stale file is removed so the exclusive create can succeed. O_EXCL with O_NOFOLLOW
        // makes a link planted in between fail the open instead of being followed. The marker
        // stays 0 because the slot number finds the file.
        unlink(side.c_str());
        Fd fd(open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode));
        if (fd.get() < 0) return kQueSideCreate;
        if (!WriteFull(fd.get(), 0, data, length)) return kQueSideWrite;
        marker = 0;
        return 0;
    }
    int SideGet(int slot, std::uint64_t, int length, std::byte* out, int size) noexcept override {
        const std::string side = SideName(slot);
        Fd fd(open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        // The open is tried up to 3 more times, retry_ms_ apart, before the side file counts as
        // missing.
        for (int tries = 0; fd.get() < 0 && tries < 3; ++tries) {
            // The writer may still be creating it.
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_ms_));
            fd.reset(open(side.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        }
        if (fd.get() < 0) return kQueSideMissing;
        struct stat st {};
        // A file shorter than the record's length is treated as incomplete.
        if (fstat(fd.get(), &st) != 0 || st.st_size < length) return kQueSideShort;
        // Copies the smaller of length and size. For example, length 5000 with size 4096 copies
        // and returns 4096.
        const int n = length < size ? length : size;
        int got = 0;
        if (!ReadFull(fd.get(), 0, out, n, &got) || got < n) return kQueSideShort;
        return n;
    }
    void SideRelease(int slot) noexcept override { unlink(SideName(slot).c_str()); }

    // OpenAndTakeNamedLock returns with the lock held. It is released whatever the result, and a
    // user is counted only on success.
    int Open(int flags, int& size, int& count) noexcept {
        if (OpenAndTakeNamedLock(lock_, path_) != 0) return kQueCreate;
        const int rc = OpenLocked(flags, size, count);
        if (rc == 0) (void)NamedMutexUsers(*lock_.Raw(), 1);
        Unlock();
        return rc;
    }

  private:
    std::string SideName(int slot) const {
        char suffix[16];
        // For example, slot 7 gives the suffix ".000007".
        std::snprintf(suffix, sizeof suffix, ".%06d", slot);
        return path_ + suffix;
    }

    int OpenLocked(int flags, int& size, int& count) noexcept {
        // Never through a symbolic link: a link planted at the name would
        // make this process write where the link points.
        fd_.reset(open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (fd_.get() < 0) {
            // Any error other than ENOENT, such as a link at the name, is reported as a header
            // failure.
            if (errno != ENOENT) return kQueHeaderRead;
            if (flags & kQueOpenExisting) return kQueNoFile;
            // Only a missing file is created, and only when the caller allows creation and gives
            // valid sizes.
            if (size <= 0 || count <= 0) return kQueNoSizes;
            if (!ValidSizes(size, count)) return kInvalid;
            fd_.reset(open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           kFileMode));
            if (fd_.get() < 0) return kQueCreate;
            // limit_ is first just the head so the header and both states can be written. Slot -1
            // marks both states as having no slot yet.
            limit_ = kQueHeadSize;
            QueueHeader h{};
            h.size = size;
            h.count = count;
            QueueState st{};
            st.slot = -1;
            if (Write(kHeaderOffset, &h, sizeof h, kQueHeaderWrite) != 0) return kQueHeaderWrite;
            if (Write(kWriteStateOffset, &st, sizeof st, kQueWriteStateWrite) != 0) {
                return kQueWriteStateWrite;
            }
            if (Write(kReadStateOffset, &st, sizeof st, kQueReadStateWrite) != 0) {
                return kQueReadStateWrite;
            }
            limit_ = StoreBytes(size, count);
            return 0;
        }
        // An existing file must look like a queue store before anything else is read.
        struct stat fs {};
        // The file must be regular and at least as large as the head before its header is read.
        if (fstat(fd_.get(), &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_size < kQueHeadSize) {
            return kQueHeaderRead;
        }
        QueueHeader h{};
        limit_ = kQueHeadSize;
        if (Read(kHeaderOffset, &h, sizeof h, kQueHeaderRead) != 0 || !HeaderClean(h)) {
            return kQueHeaderRead;
        }
        // Sizes stored in the header replace the caller's. A header with a zero size or count
        // takes the caller's sizes and writes them back.
        const bool has_sizes = h.size > 0 && h.count > 0;
        if (has_sizes) {
            size = h.size;
            count = h.count;
        }
        // A file larger than its layout is refused.
        if (!ValidSizes(size, count) || fs.st_size > StoreBytes(size, count)) {
            return kQueHeaderRead;
        }
        if (!has_sizes) {
            h.size = size;
            h.count = count;
            if (Write(kHeaderOffset, &h, sizeof h, kQueHeaderWrite) != 0) return kQueHeaderWrite;
        }
        // The states are checked while limit_ still covers only the head. The whole layout opens
        // only after they pass.
        if (!StatesInRange(*this, count)) return kQueHeaderRead;
        limit_ = StoreBytes(size, count);
        return 0;
    }

    std::string path_;
    int retry_ms_;
    Fd fd_;
    std::int64_t limit_ = 0;  // end of the layout; nothing beyond it is touched
    NamedMutex lock_;
};

}  // namespace

int OpenFileStore(QueueObject& q, int size, int count, std::unique_ptr<QueueStore>& out) {
    std::unique_ptr<FileStore> s;
    try {
        // An allocation failure becomes kNoMemory.
        s = std::make_unique<FileStore>(q);
    } catch (...) {
        return kNoMemory;
    }
    // On failure the store is destroyed, which closes its file, and q keeps its old sizes.
    if (const int rc = s->Open(q.flags, size, count); rc != 0) return rc;
    q.size = size;
    q.count = count;
    out = std::move(s);
    return 0;
}

}  // namespace qx
