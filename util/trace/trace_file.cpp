#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/base/result.h"
#include "util/trace/trace_state.h"

namespace qx {
namespace detail {

void TraceFd::Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace detail

namespace trace {

namespace {

constexpr long kUnlimitedSizeShown = 268435456;

void WriteHeaderLine(const detail::TraceState& st, int attr) {
    char line[256];
    const long size = st.size_limit > 0 ? st.size_limit : kUnlimitedSizeShown;
    const char* end = (attr & kTraceAttrCrLf) != 0 ? "\r\n" : "\n";
    const int n = std::snprintf(line, sizeof line, "%*d,%*ld,%-*.*s%s", 12, 64, 12, size, 37, 37,
                                st.title.c_str(), end);
    if (n > 0) {
        // A failed header write is ignored like every other file write error.
        [[maybe_unused]] ssize_t w = ::write(st.fd.get(), line, static_cast<std::size_t>(n));
    }
}

// Creates a missing trace directory with its missing parents (mode 0750), so
// that a configured directory that does not exist yet gets its traces. Only
// elements of the final path are created: a ".." after a named element (as in
// "a/../b") leaves the path alone, and its open fails as before.
int MakeDirectories(const std::string& dir) {
    struct stat info {};
    if (dir.empty() || ::stat(dir.c_str(), &info) == 0) return kOk;
    if (errno != ENOENT) return -errno;
    bool named = false;
    for (std::size_t begin = 0; begin <= dir.size();) {
        std::size_t end = dir.find('/', begin);
        if (end == std::string::npos) end = dir.size();
        const std::string_view element = std::string_view(dir).substr(begin, end - begin);
        if (element == ".." && named) return kOk;
        if (!element.empty() && element != "." && element != "..") named = true;
        begin = end + 1;
    }
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string prefix = dir.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && ::mkdir(prefix.c_str(), 0750) != 0 &&
            errno != EEXIST) {
            return -errno;
        }
        if (end == std::string::npos) return kOk;
    }
}

}  // namespace

int OpenFile(detail::TraceState& st, int out, int attr, int yyyymmdd, int generation) {
    st.fd.Reset();
    st.known_size = -1;
    const NameLayout layout =
        LayoutFor(SplitName(st.base_name), (out >> 4) & 3, yyyymmdd % 1000000);
    if (const int rc = MakeDirectories(st.directory); rc < 0) return rc;
    if (!layout.subdir.empty()) {
        const std::string subdir = JoinPath(st.directory, layout.subdir);
        if (::mkdir(subdir.c_str(), 0750) != 0 && errno != EEXIST) return -errno;
    }
    int gen = -1;
    if ((out & kTraceOutGenerations) != 0) {
        gen = generation == kScanGeneration ? std::max(0, HighestGeneration(st.directory, layout))
                                            : std::max(0, generation);
    }
    const std::string path = JoinPath(st.directory, FileName(layout, gen));
    // O_NOFOLLOW: a symlink planted in place of the file is refused; O_NONBLOCK
    // keeps a planted FIFO from blocking the open (it is refused below).
    const int fd = ::open(path.c_str(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd < 0) return errno != 0 ? -errno : kFailed;
    st.fd.Reset(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        st.fd.Reset();
        return kInvalid;
    }
    st.path = path;
    st.date = yyyymmdd;
    st.generation = gen;
    if (info.st_size == 0 && (st.mode & kTraceModeNoHeader) == 0 && S_ISREG(info.st_mode)) {
        WriteHeaderLine(st, attr);
    }
    const int keep = (out & kTraceOutKeepMask) >> kTraceOutKeepShift;
    if (gen >= 0 && keep > 0 && gen >= keep) {
        RemoveOrRemember(JoinPath(st.directory, FileName(layout, gen - keep)));
    }
    RetryPendingRemovals();
    return kOk;
}

}  // namespace trace
}  // namespace qx
