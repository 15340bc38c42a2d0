// Path texts. Both "/" and "\" separate elements; a leading "X:" is a drive.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The text after the last separator (or after "X:"); points into path.
const char* QXWPathBase(const char* path) noexcept;
// The path without its last element and separator: "/" for an element in the root,
// "X:" for a drive-relative element, "X:/" for one in a drive's root. The result
// is one of 64 rotating buffers shared by all threads.
const char* QXWPathDir(const char* path) noexcept;
// The text after the last "." of the last element ("" when none; "." and ".."
// have none); points into path.
const char* QXWPathExt(const char* path) noexcept;
// The last element without its extension (rotating buffer).
const char* QXWPathStem(const char* path) noexcept;
// Writes dir + "/" + name into out (no "/" added when dir ends or name begins with
// a separator). Returns the length, or -7 when it does not fit.
int QXWPathJoin(char* out, int size, const char* dir, const char* name) noexcept;
// Collapses doubled separators and resolves "/./" and "name/../" in place.
char* QXWPathNormalize(char* path) noexcept;
char* QXWPathSlashes(char* path) noexcept;      // "\" -> "/"
char* QXWPathBackslashes(char* path) noexcept;  // "/" -> "\"

namespace qx {

std::string PathJoin(std::string_view dir, std::initializer_list<std::string_view> names);
std::string PathNormalize(std::string_view path);

}  // namespace qx
