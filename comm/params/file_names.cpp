// Paths, file names, device lookup and transaction ids of a connection.
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/block/modes.h"
#include "comm/params/qxslib.h"
#include "util/base/clock.h"
#include "util/base/path.h"
#include "util/base/result.h"

namespace {

// An absolute name starts with "/" or "\", or has ":" as its second character (a drive form such
// as "C:x"). The check on name[0] stops an empty string's second byte from being read.
bool IsAbsolute(const char* name) noexcept {
    return name[0] == '/' || name[0] == '\\' || (name[0] != '\0' && name[1] == ':');
}

// "<prefix><side><devid %04x><kind><suffix>" joined to dir.
int FileName(const char* prefix, const char* suffix, int kind, int side, int devid, const char* dir,
             char* out, std::size_t size) noexcept {
    // Only printable ASCII from '!' to '~' is accepted as kind, so the %c always writes one
    // visible character.
    if (out == nullptr || size == 0 || kind <= ' ' || kind > '~') return qx::kInvalid;
    char name[64];
    // For example, prefix "q", side 1, devid 0x12, kind 's' and suffix ".qxq" give "qe0012s.qxq".
    // %04x is only a minimum width, so ids above 0xFFFF print more digits, and a negative id
    // prints as its unsigned value.
    std::snprintf(name, sizeof name, "%s%s%04x%c%s", prefix, side != 0 ? "e" : "h",
                  static_cast<unsigned>(devid), static_cast<char>(kind), suffix);
    return QXSLibJoinPath(out, size, dir, name);
}

}  // namespace

int QXSLibJoinPath(char* out, std::size_t size, const char* dir, const char* name) noexcept {
    if (out == nullptr || size == 0) return qx::kInvalid;
    // out is emptied first, so each later failure (too long, no memory) leaves an empty string.
    out[0] = '\0';
    if (dir == nullptr) dir = "";
    if (name == nullptr) name = "";
    try {
        std::string path;
        // If name is absolute, dir is ignored. For example, dir "/var/q" with "a.qxq" gives
        // "/var/q/a.qxq", but dir "/var/q" with "/tmp/a" gives "/tmp/a".
        if (IsAbsolute(name) || dir[0] == '\0') {
            path = name;
        } else if (name[0] == '\0') {
            path = dir;
        } else {
            path = std::string(dir) + "/" + name;
        }
        QXWPathNormalize(path.data());
        // The normaliser works in place and may end the text earlier. The resize makes size()
        // match strlen again before the length check and the copy.
        path.resize(std::strlen(path.c_str()));
        // out needs one more byte for the NUL, so a path of exactly size characters is rejected.
        if (path.size() >= size) return qx::kTooLarge;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return static_cast<int>(path.size());
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXSLibQueueFileName(int kind, int side, int devid, const char* dir, char* out,
                        std::size_t size) noexcept {
    return FileName("q", ".qxq", kind, side, devid, dir, out, size);
}

int QXSLibTraceFileName(int kind, int side, int devid, const char* dir, char* out,
                        std::size_t size) noexcept {
    return FileName("t", ".trc", kind, side, devid, dir, out, size);
}

int QXSLibDeviceIndex(const qx::acb* a, int devid) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const std::uint32_t mode = a->Settings()->secsmode;
    const bool hsms = (mode & qx::secsmode::kHsms) != 0;
    // On a SECS-I link, the stored id 0x0001 matches a lookup of 0x8001. On HSMS, all bits are
    // compared unless SECSMODE has the device-id bit. Id 0xFFFF always compares in full.
    const bool low15 = !hsms || ((mode & qx::secsmode::kSecs1DeviceIds) != 0 && devid != 0xFFFF);
    const int mask = low15 ? 0x7FFF : -1;
    // Bounding the loop by both ndev and the vector's size keeps a larger ndev from indexing past
    // the list.
    const int n = std::min(a->ndev, static_cast<int>(a->devid.size()));
    for (int i = 0; i < n; ++i) {
        // The first match wins. Ids equal in their low 15 bits resolve to the lowest index.
        if ((a->devid[static_cast<std::size_t>(i)] & mask) == (devid & mask)) return i;
    }
    return qx::kUnknownDevice;
}

int QXSLibNextXid(const qx::acb* a, int last) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto s = a->Settings();
    // With XIDMIN 1 and XIDMAX 0xFFFF: last 5 gives 6, last 0xFFFE gives 0xFFFF, and last 0xFFFF
    // or last 0 gives 1.
    if (last < s->xidmin || last >= s->xidmax) return s->xidmin;
    return last + 1;
}

namespace qx {
namespace {

std::string FilePath(const acb& a, char kind, bool queue) {
    const int side = static_cast<int>(a.Settings()->secsmode & secsmode::kEquipment);
    // An empty list, or an ndev of 0, names the files with device id 0.
    const int devid = a.ndev > 0 && !a.devid.empty() ? a.devid[0] : 0;
    char out[kPathSize * 2];
    const int n = queue ? QXSLibQueueFileName(kind, side, devid, a.quedir, out, sizeof out)
                        : QXSLibTraceFileName(kind, side, devid, a.trcdir, out, sizeof out);
    // A name that fails to build yields an empty path rather than an error code.
    return n >= 0 ? std::string(out) : std::string();
}

}  // namespace

std::string QueueFilePath(const acb& a, char kind) {
    return FilePath(a, kind, true);
}
std::string EngineLockName(const acb& a) {
    // The lock name follows the send queue's path ('s'), so it changes with QUEDIR, the side and
    // the first device id.
    return QueueFilePath(a, 's') + ".engine";
}
std::string TraceFilePath(const acb& a, char kind) {
    return FilePath(a, kind, false);
}

int TraceRemovalLimitDate(const AcbSettings& p, int today) noexcept {
    if (p.trcdelday == 0) return 0;
    // The sign of TRCDELDAY is ignored. Widening to 64 bits lets the most negative int be negated
    // without overflow.
    const std::int64_t days = p.trcdelday < 0 ? -std::int64_t{p.trcdelday} : p.trcdelday;
    // Clamping to 0x7FFFFFFF keeps the negated offset within int.
    return QXWDateAdd(today, -static_cast<int>(std::min<std::int64_t>(days, 0x7FFFFFFF)));
}

}  // namespace qx
