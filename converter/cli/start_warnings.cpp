/*
 * Collects warning texts shown at start. It warns once when the effective user id is 0, once when
 * the settings file is world-writable, and once for each distinct trace folder that is
 * world-writable. Each writable check stats the path, so an empty or missing path gives no
 * warning.
 */
#include "converter/cli/start_warnings.h"

#include <sys/stat.h>

#include <cstdio>

namespace qx::cli {
namespace {

std::string Octal(mode_t mode) {
    char text[8];
    // Keeps only the permission and special bits as four octal digits, such as 0666, or 1777 for a
    // sticky folder. The 8-byte buffer holds these digits and the terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True when any user may write `path` (a folder with the sticky bit still lets
// others add files, so it counts too).
bool OthersMayWrite(const std::string& path, mode_t& mode) {
    struct stat st{};
    // An empty path or a failed stat counts as not writable, and mode keeps its previous value.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    mode = st.st_mode;
    return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

std::vector<std::string> StartWarnings(const std::string& ini,
                                       const std::vector<std::string>& trace_dirs, uid_t euid) {
    std::vector<std::string> out;
    if (euid == 0) {
        out.push_back(
            "warning: running as root: the trace files, trace folders and queue files it "
            "creates will belong to root, and a fault in it could act with every right on this "
            "machine; run it as an unprivileged user in the dialout group (the packaged service "
            "runs as brevonix)");
    }
    mode_t mode = 0;
    if (OthersMayWrite(ini, mode)) {
        out.push_back("warning: the settings file " + ini + " can be written by any user (mode " +
                      Octal(mode) + "): anyone could change the links; run chmod o-w " + ini);
    }
    for (std::size_t i = 0; i < trace_dirs.size(); ++i) {
        bool seen = false;
        // Skips a folder already named earlier in the list, so two links sharing one folder give a
        // single warning.
        for (std::size_t j = 0; j < i; ++j) seen |= trace_dirs[j] == trace_dirs[i];
        if (seen || !OthersMayWrite(trace_dirs[i], mode)) continue;
        out.push_back("warning: the trace folder " + trace_dirs[i] +
                      " can be written by any user (mode " + Octal(mode) +
                      "): anyone could plant or remove trace files; run chmod o-w " +
                      trace_dirs[i]);
    }
    return out;
}

}  // namespace qx::cli
