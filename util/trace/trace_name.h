// File names of the trace writer: date and generation parts, the search for the
// highest existing generation and the deletion of old generations.
#pragma once

#include <string>
#include <string_view>

namespace qx::trace {

// A trace file name split for inserting the date and generation parts.
struct NameParts {
    std::string stem;
    std::string ext;  // ".trc", ".log", ".dat", ".txt" or empty (parts appended at the end)
};
NameParts SplitName(std::string_view base_name);

// Where one generation of a trace file lives: subdir (date directory or empty),
// lead (everything before the generation part) and ext.
struct NameLayout {
    std::string subdir;
    std::string lead;
    std::string ext;
};
// date_mode: OUT bits 4-5 (0..3); yymmdd: the date as YYMMDD.
NameLayout LayoutFor(const NameParts& parts, int date_mode, int yymmdd);

// File name relative to the context directory; generation < 0 gives no part.
std::string FileName(const NameLayout& layout, int generation);

// Joins a directory and a relative name ("" directory: the name itself).
std::string JoinPath(std::string_view dir, std::string_view name);

// The path made absolute against the working directory (the name of its named lock).
std::string AbsolutePath(const std::string& path);

// Highest generation of layout found in directory, or -1 when there is none.
int HighestGeneration(const std::string& directory, const NameLayout& layout);

// Removes a file; a failure other than "not there" is remembered in the
// process-wide list of 4 pending names (dropped when the list is full).
void RemoveOrRemember(const std::string& path);
// Retries every pending removal.
void RetryPendingRemovals();
// Number of names waiting (tests).
int PendingRemovalCount();

}  // namespace qx::trace
