/*
 * Removes old trace and queue files by opening the target directory once and doing every listing,
 * stat, removal and day-directory open relative to its descriptor. EntryNames lists a directory
 * through a duplicate descriptor. RemoveIn removes matching regular files dated before the limit
 * and reports each by name. RemoveOldDayFiles repeats this inside each day directory.
 * TraceFilePattern and TraceModeUsesDayDirs map the naming mode to where trace files are found.
 */
#include "comm/engine/old_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "util/base/clock.h"
#include "util/base/dir.h"

namespace qx {
namespace {

// Owns a descriptor.
class Fd {
  public:
    // A negative descriptor is held but never closed, so a failed open can be wrapped and then
    // tested with get().
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// Names of the entries of an open directory (without "." and "..").
std::vector<std::string> EntryNames(int dirFd) {
    std::vector<std::string> names;
    // The listing runs on a duplicate because closedir closes the descriptor it was given; this
    // way the caller's descriptor stays open.
    const int copy = ::dup(dirFd);
    if (copy < 0) return names;
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        ::close(copy);
        return names;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

int RemoveIn(int dirFd, const std::string& prefix, const char* pattern, int limit,
             const RemovedFileSink& removed) {
    int count = 0;
    for (const std::string& name : EntryNames(dirFd)) {
        if (!QXWPatternMatch(pattern, name.c_str())) continue;
        struct stat st {};
        // The entry itself is stat'ed, not the target of a link, and anything other than a regular
        // file is kept.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        // The modification date is compared as a day number with the limit, so a file dated on the
        // limit day is kept.
        if (QXWToday(static_cast<std::int64_t>(st.st_mtime)) >= limit) continue;
        // A file that cannot be removed is neither counted nor reported.
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) continue;
        ++count;
        if (removed) removed(prefix + name);
    }
    return count;
}

int OpenDirectory(const std::string& dir) {
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int RemoveOldFiles(const std::string& dir, const char* pattern, int limit,
                   const RemovedFileSink& removed) {
    const Fd d(OpenDirectory(dir));
    if (d.get() < 0) return 0;
    return RemoveIn(d.get(), "", pattern, limit, removed);
}

int RemoveOldDayFiles(const std::string& dir, const char* dayPattern, const char* pattern,
                      int limit, const RemovedFileSink& removed) {
    const Fd d(OpenDirectory(dir));
    if (d.get() < 0) return 0;
    int count = 0;
    for (const std::string& day : EntryNames(d.get())) {
        if (!QXWPatternMatch(dayPattern, day.c_str())) continue;
        // O_NOFOLLOW: a link named like a day directory is not entered.
        const Fd sub(
            ::openat(d.get(), day.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) continue;
        const int n = RemoveIn(sub.get(), day + "/", pattern, limit, removed);
        count += n;
        // A day directory is removed only when this pass removed something from it and it is now
        // empty; a directory that was already empty is left alone.
        if (n > 0 && EntryNames(sub.get()).empty()) ::unlinkat(d.get(), day.c_str(), AT_REMOVEDIR);
    }
    return count;
}

const char* TraceFilePattern(int mode) noexcept {
    // Only the low three bits count. Modes 0 and 1 give the same pattern, as do 4 and 5, and 7
    // falls to the default.
    switch (mode & 7) {
        case 0:
            return "t??????.trc";
        case 1:
            return "t??????.trc";
        case 2:
            return "??????.t??????.trc";
        case 3:
            return "t??????.??????.trc";
        case 4:
            return "t??????.????*.trc";
        case 5:
            return "t??????.????*.trc";
        case 6:
            return "??????.t??????.????*.trc";
        default:
            return "t??????.??????.????*.trc";
    }
}

bool TraceModeUsesDayDirs(int mode) noexcept {
    return (mode & 7) == 1 || (mode & 7) == 5;
}

}  // namespace qx
