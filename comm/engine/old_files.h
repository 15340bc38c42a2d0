// Removal of old trace and queue files. Only regular files directly inside
// the given directory (or inside its day directories) are removed: links are
// never followed, and everything is addressed relative to the directory's
// descriptor so that no name can lead out of it.
#pragma once

#include <functional>
#include <string>

namespace qx {

// Called with the name removed, relative to the directory ("name" or "day/name").
using RemovedFileSink = std::function<void(const std::string&)>;

// Removes the regular files of `dir` that match `pattern` and whose
// modification date (local, YYYYMMDD) is before `limit`. Returns the number
// removed; a missing directory or an undeletable file is skipped.
int RemoveOldFiles(const std::string& dir, const char* pattern, int limit,
                   const RemovedFileSink& removed);

// The same inside every subdirectory of `dir` that matches `dayPattern`; a
// subdirectory left empty is removed as well.
int RemoveOldDayFiles(const std::string& dir, const char* dayPattern, const char* pattern,
                      int limit, const RemovedFileSink& removed);

// Trace file pattern for the naming mode (TRCTOUT >> 4) & 7: the pattern in
// TRCDIR, or for modes 1 and 5 the pattern inside the day directories.
[[nodiscard]] const char* TraceFilePattern(int mode) noexcept;
[[nodiscard]] bool TraceModeUsesDayDirs(int mode) noexcept;

inline constexpr const char* kQueueFilePattern = "q??????.qxq.??????";
inline constexpr const char* kDayDirPattern = "??????";

}  // namespace qx
