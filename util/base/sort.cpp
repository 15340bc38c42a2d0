/*
 * Sorts a run of fixed-size records in place with a comb sort, ordering them by typed key fields
 * read at byte offsets within each record. Each pass compares records a gap apart and swaps them
 * through one heap buffer of record size. The gap shrinks by a factor of 1.3, and passes at gap 1
 * repeat until one makes no swap. The first key that tells two records apart decides, and a key
 * with direction 0 is passed over.
 */
#include "util/base/sort.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

template <class T>
T Field(const unsigned char* rec, int offset) noexcept {
    T v;
    std::memcpy(&v, rec + offset, sizeof v);  // fields need not be aligned
    return v;
}

template <class T>
int Order(T a, T b) noexcept {
    // Only < is used, so a float or double NaN compares equal to every value.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The same pointer, or a length of 0 or less, compares equal, and null sorts first. memcmp
// compares unsigned bytes, so 0x80 sorts after 0x7F.
int ByteOrder(const void* a, const void* b, int length) noexcept {
    if (a == b || length <= 0) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    const int r = std::memcmp(a, b, static_cast<std::size_t>(length));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// A positive length caps the characters compared; otherwise the whole texts are compared.
int TextOrder(const char* a, const char* b, int length) noexcept {
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    const int r =
        length > 0 ? std::strncmp(a, b, static_cast<std::size_t>(length)) : std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Sign of (a - b) for one key.
int CompareKey(const unsigned char* a, const unsigned char* b, const QXWSortKey& k) noexcept {
    switch (k.type) {
        case kQXWSortBytes:
            return ByteOrder(a + k.offset, b + k.offset, k.length);
        case kQXWSortInt16:
            return Order(Field<std::int16_t>(a, k.offset), Field<std::int16_t>(b, k.offset));
        case kQXWSortUInt16:
            return Order(Field<std::uint16_t>(a, k.offset), Field<std::uint16_t>(b, k.offset));
        case kQXWSortInt32:
            return Order(Field<std::int32_t>(a, k.offset), Field<std::int32_t>(b, k.offset));
        case kQXWSortFloat:
            return Order(Field<float>(a, k.offset), Field<float>(b, k.offset));
        case kQXWSortDouble:
            return Order(Field<double>(a, k.offset), Field<double>(b, k.offset));
        case kQXWSortInt8:
            return Order(Field<std::int8_t>(a, k.offset), Field<std::int8_t>(b, k.offset));
        case kQXWSortUInt8:
            return Order(Field<std::uint8_t>(a, k.offset), Field<std::uint8_t>(b, k.offset));
        case kQXWSortTextPtr:
            return TextOrder(Field<const char*>(a, k.offset), Field<const char*>(b, k.offset),
                             k.length);
        case kQXWSortBytesPtr:
            return ByteOrder(Field<const void*>(a, k.offset), Field<const void*>(b, k.offset),
                             k.length);
        // An unknown type compares equal and so never causes a swap.
        default:
            return 0;
    }
}

// Returns true when a belongs after b. For example, a descending key with a = 2 and b = 5 gives d
// = -1, both sides of the test are false, so the records swap.
bool ShouldSwap(const unsigned char* a, const unsigned char* b, const QXWSortKey* keys,
                int key_count) noexcept {
    for (int i = 0; i < key_count; ++i) {
        if (keys[i].direction == 0) continue;
        const int d = CompareKey(a, b, keys[i]);
        if (d != 0) return (d > 0) == (keys[i].direction > 0);
    }
    return false;
}

}  // namespace

int QXWSortRecords(void* base, std::size_t record_size, const QXWSortKey* keys, int key_count,
                   int first, int count) noexcept {
    // Fewer than two records return 0 before any argument is checked.
    if (count <= 1) return 0;
    if (base == nullptr || record_size == 0 || (keys == nullptr && key_count > 0) ||
        key_count < 0 || first < 0) {
        return -22;
    }
    std::unique_ptr<unsigned char[]> tmp;
    try {
        tmp = std::make_unique_for_overwrite<unsigned char[]>(record_size);
    } catch (const std::bad_alloc&) {
        return -12;
    }
    // first counts records, not bytes: first 3 with 16-byte records starts at byte 48.
    auto* recs = static_cast<unsigned char*>(base) + static_cast<std::size_t>(first) * record_size;
    auto rec = [&](int i) { return recs + static_cast<std::size_t>(i) * record_size; };
    // Count 10 gives gaps 7, 5, 3, 2 and 1, since 10 / 1.3 = 7.69 is truncated to 7.
    int gap = static_cast<int>(count / 1.3);
    for (;;) {
        // With count 12, the first gap of 9 becomes 11, followed by 8, 6, 4, 3, 2 and 1.
        if (gap == 9 || gap == 10) gap = 11;
        // After a pass at gap 1, 1 / 1.3 truncates to 0. It is put back to 1, so passes go on
        // until one swaps nothing.
        if (gap < 1) gap = 1;
        bool swapped = false;
        for (int i = 0; i + gap < count; ++i) {
            unsigned char* a = rec(i);
            unsigned char* b = rec(i + gap);
            if (ShouldSwap(a, b, keys, key_count)) {
                std::memcpy(tmp.get(), a, record_size);
                std::memcpy(a, b, record_size);
                std::memcpy(b, tmp.get(), record_size);
                swapped = true;
            }
        }
        if (gap == 1 && !swapped) break;
        gap = static_cast<int>(gap / 1.3);
    }
    return 0;
}
