// In-place comb sort of fixed-size records.
#pragma once

#include <cstddef>

enum QXWSortType : int {
    kQXWSortBytes = 0,  // bytes over the length (unsigned comparison)
    kQXWSortInt16 = 1,
    kQXWSortUInt16 = -1,
    kQXWSortInt32 = 2,
    kQXWSortFloat = 3,
    kQXWSortDouble = 4,
    kQXWSortInt8 = 5,
    kQXWSortUInt8 = -5,
    kQXWSortTextPtr = 9,    // NUL-terminated text reached through a pointer field
    kQXWSortBytesPtr = -9,  // bytes over the length reached through a pointer field
};

struct QXWSortKey {
    int offset;     // of the field in the record
    int length;     // bytes compared (types 0 and -9; limit for type 9 when > 0)
    int type;       // QXWSortType
    int direction;  // > 0 ascending, < 0 descending, 0 skipped
};

// Sorts records first .. first + count - 1. Not stable. Returns 0, -12 when the swap
// buffer cannot be allocated, -22 for invalid arguments.
int QXWSortRecords(void* base, std::size_t record_size, const QXWSortKey* keys, int key_count,
                   int first, int count) noexcept;
