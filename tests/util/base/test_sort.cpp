/*
 * Checks QXWSortRecords, which sorts a range of fixed-size records in place by one or more keys.
 * Each key gives a byte offset, a length, a type and a direction. Sample fills packed records in a
 * shuffled order, each test sorts them by one key in both directions, and Ordered checks
 * neighbouring pairs. The second test shows that a key with direction 0 is skipped, later keys
 * break ties, only the given index range moves, and a null record array is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "util/base/sort.h"

namespace {

#pragma pack(push, 1)
// Packing removes padding, so offsetof gives the exact byte positions the keys name.
struct Rec {
    char name[4];
    std::int16_t s16;
    std::uint16_t u16;
    std::int32_t s32;
    std::int8_t s8;
    std::uint8_t u8;
    float f32;
    double f64;
    const char* text;
    const void* bytes;
    int id;
};
#pragma pack(pop)

struct KeyCase {
    const char* name;
    QXWSortKey key;
};

// Returns true when every neighbouring pair is in order: non-decreasing for dir > 0 and
// non-increasing otherwise. Equal values pass in both directions.
template <class Get>
bool Ordered(const std::vector<Rec>& v, int dir, Get get) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (dir > 0 ? get(v[i - 1]) > get(v[i]) : get(v[i - 1]) < get(v[i])) return false;
    }
    return true;
}

// k = (i * 7 + 3) % n visits each index once for n = 23, because 7 and 23 share no factor. For
// example, i = 0 gives k = 3 and i = 1 gives k = 10.
std::vector<Rec> Sample(const std::vector<std::string>& texts) {
    std::vector<Rec> v;
    const int n = static_cast<int>(texts.size());
    for (int i = 0; i < n; ++i) {
        Rec r{};
        const int k = (i * 7 + 3) % n;  // a fixed shuffle
        std::snprintf(r.name, sizeof r.name, "%c%c", 'a' + k % 26, 'a' + (n - k) % 26);
        r.s16 = static_cast<std::int16_t>(k * 97 - 1000);
        r.u16 = static_cast<std::uint16_t>(65535 - k * 13);
        // Odd k gives a negative value, so the sorted order mixes signs; k = 3 gives -300000.
        r.s32 = (k % 2 ? -1 : 1) * k * 100000;
        // k - 12 runs from -12 to 10 for n = 23, so the int8 key has to order negative and
        // positive bytes correctly.
        r.s8 = static_cast<std::int8_t>(k - 12);
        // 200 + k runs from 200 to 222, above 127, so these values must be compared as unsigned to
        // sort correctly.
        r.u8 = static_cast<std::uint8_t>(200 + k);
        r.f32 = static_cast<float>(k) * -0.5f;
        r.f64 = k * 1.25 - 7;
        // Both pointers point into the caller's strings, so texts must outlive the returned
        // records.
        r.text = texts[static_cast<std::size_t>(k)].c_str();
        r.bytes = texts[static_cast<std::size_t>(k)].c_str();
        r.id = i;
        v.push_back(r);
    }
    return v;
}

}  // namespace

TEST(SortRecords, EachKeyTypeBothDirections) {
    std::vector<std::string> texts;
    // (i * 5) % 23 + 100 lists each of 100 to 122 once. Every text is four characters long, so the
    // bytes-pointer key with length 4 covers the whole text and gives the same order as the text
    // comparison below.
    for (int i = 0; i < 23; ++i) texts.push_back("t" + std::to_string((i * 5) % 23 + 100));
    // Text-pointer keys take length 0. The bytes key on name compares two characters, which is
    // exactly the two-letter name Sample writes.
    const KeyCase cases[] = {
        {"bytes", {offsetof(Rec, name), 2, kQXWSortBytes, 1}},
        {"int16", {offsetof(Rec, s16), 2, kQXWSortInt16, 1}},
        {"uint16", {offsetof(Rec, u16), 2, kQXWSortUInt16, 1}},
        {"int32", {offsetof(Rec, s32), 4, kQXWSortInt32, 1}},
        {"int8", {offsetof(Rec, s8), 1, kQXWSortInt8, 1}},
        {"uint8", {offsetof(Rec, u8), 1, kQXWSortUInt8, 1}},
        {"float", {offsetof(Rec, f32), 4, kQXWSortFloat, 1}},
        {"double", {offsetof(Rec, f64), 8, kQXWSortDouble, 1}},
        {"text pointer", {offsetof(Rec, text), 0, kQXWSortTextPtr, 1}},
        {"bytes pointer", {offsetof(Rec, bytes), 4, kQXWSortBytesPtr, 1}},
    };
    for (const auto& c : cases) {
        for (int dir : {1, -1}) {
            SCOPED_TRACE(std::string(c.name) + (dir > 0 ? " ascending" : " descending"));
            auto v = Sample(texts);
            QXWSortKey key = c.key;
            // The table always says 1; overwriting the direction here runs every key both ways.
            key.direction = dir;
            // The last two arguments are a start index and a record count, as the second test
            // shows with 1 and 5 covering indices 1 to 5.
            ASSERT_EQ(QXWSortRecords(v.data(), sizeof(Rec), &key, 1, 0, static_cast<int>(v.size())),
                      0);
            const std::string t(c.name);
            bool ok = false;
            if (t == "bytes")
                ok = Ordered(v, dir, [](const Rec& r) { return std::string(r.name, 2); });
            if (t == "int16") ok = Ordered(v, dir, [](const Rec& r) { return r.s16; });
            if (t == "uint16") ok = Ordered(v, dir, [](const Rec& r) { return r.u16; });
            if (t == "int32") ok = Ordered(v, dir, [](const Rec& r) { return r.s32; });
            if (t == "int8") ok = Ordered(v, dir, [](const Rec& r) { return r.s8; });
            if (t == "uint8") ok = Ordered(v, dir, [](const Rec& r) { return r.u8; });
            if (t == "float") ok = Ordered(v, dir, [](const Rec& r) { return r.f32; });
            if (t == "double") ok = Ordered(v, dir, [](const Rec& r) { return r.f64; });
            // Both pointer fields point to the same string, so either pointer key is checked
            // through text.
            if (t == "text pointer" || t == "bytes pointer") {
                ok = Ordered(v, dir, [](const Rec& r) { return std::string(r.text); });
            }
            EXPECT_TRUE(ok);
        }
    }
}

TEST(SortRecords, LaterKeysBreakTiesSkippedKeysAndRange) {
    struct Pair {
        std::int32_t a;
        std::int32_t b;
    };
    // Within indices 1 to 5, a ties at 1 and at 2, so the descending second key decides those
    // pairs.
    std::vector<Pair> v = {{9, 9}, {2, 1}, {1, 5}, {2, 0}, {1, 2}, {0, 0}, {3, 3}};
    const QXWSortKey keys[] = {
        {0, 4, kQXWSortInt32, 0},   // skipped
        {0, 4, kQXWSortInt32, 1},   // a ascending
        {4, 4, kQXWSortInt32, -1},  // then b descending
    };
    // Sorts indices 1..5 only; the first and last records stay put.
    ASSERT_EQ(QXWSortRecords(v.data(), sizeof(Pair), keys, 3, 1, 5), 0);
    const std::vector<std::pair<int, int>> want = {{9, 9}, {0, 0}, {1, 5}, {1, 2},
                                                   {2, 1}, {2, 0}, {3, 3}};
    for (std::size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].a, want[i].first);
        EXPECT_EQ(v[i].b, want[i].second);
    }
    // A null record array is refused with -22.
    EXPECT_EQ(QXWSortRecords(nullptr, 8, keys, 1, 0, 3), -22);
    // A range of one record is trivially in order and returns 0.
    EXPECT_EQ(QXWSortRecords(v.data(), sizeof(Pair), keys, 1, 0, 1), 0);
}
