// The mark of every call and type the shared library exports; everything
// else in it is hidden.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QXS_EXPORT __attribute__((visibility("default")))
#else
#define QXS_EXPORT
#endif
