// The four tables of a message definition set: items, messages, the flat list of
// message items, and the value pool. Records are plain data so they can be sorted
// with QXWSortRecords and dumped field by field.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qx {

inline constexpr int kMdNameSize = 32;  // 31 characters and a NUL
inline constexpr int kMdValueCount = 6;
inline constexpr std::int32_t kMdAnyCount = 2147483647;

// Item entry flags.
enum MdItemFlag : std::int32_t {
    kMdItemFile = 0x1,       // values are file names
    kMdItemBarRange = 0x80,  // list count written as "a|b"
};

// Message entry flags.
enum MdMessageFlag : std::int32_t {
    kMdHost = 0x1,       // host to equipment
    kMdEquipment = 0x2,  // equipment to host
    kMdStored = 0x4,     // stored only
    kMdWait = 0x8,       // reply expected
};

// Fixed entries created at every load; loaded items start at kMdFirstItem.
inline constexpr int kMdFixedList = 0;    // unnamed fixed-count list
inline constexpr int kMdUnknownItem = 1;  // CSV name that no item line defines
inline constexpr int kMdFirstItem = 2;

struct MdItem {
    char name[kMdNameSize];
    std::int32_t number;
    std::int32_t flags;
    std::int32_t type;  // FormatCode in bits 0-7, CharsetCode in bits 16-31
    std::int32_t unit;  // bytes per element, 0 for lists
    std::int32_t min;
    std::int32_t max;  // kMdAnyCount for any count

    [[nodiscard]] int Format() const noexcept { return type & 0xFF; }
    [[nodiscard]] int Charset() const noexcept { return (type >> 16) & 0xFFFF; }
    [[nodiscard]] bool IsList() const noexcept { return Format() == 0; }
};

struct MdMessage {
    char name[kMdNameSize];
    std::int32_t sf;  // stream * 256 + function
    std::int32_t flags;
    std::int32_t count;  // number of message items
    std::int32_t first;  // index of the first message item
};

struct MdMessageItem {
    std::int32_t item;                   // index of the item entry
    std::int32_t excess;                 // set by a re-expansion while matching
    std::int32_t depth;                  // list depth, set by expansion
    std::int32_t count;                  // fixed list count, or element count of the first value
    std::int32_t size[kMdValueCount];    // value sizes in bytes
    std::int32_t offset[kMdValueCount];  // value offsets in the pool
};

struct MdLimits {
    int items = 1024;
    int messages = 512;
    int message_items = 10240;
    int pool = 65536;
};

// Storage of the four tables. Loaded entries come first; the matching work area
// uses the rows behind them and is dropped with TruncateWork().
class MdTables {
  public:
    // Allocates the tables with the limits as sizes. -12 when memory runs out.
    [[nodiscard]] int Allocate(const MdLimits& limits) noexcept;
    void Release() noexcept;

    // Each returns the new index (or pool offset), or -941 / -942 / -943 / -944 when
    // the table is full.
    [[nodiscard]] int AddItem(const MdItem& item) noexcept;
    [[nodiscard]] int AddMessage(const MdMessage& message) noexcept;
    [[nodiscard]] int AddMessageItem(const MdMessageItem& mitem) noexcept;
    [[nodiscard]] int AddPool(std::span<const std::uint8_t> bytes) noexcept;
    // Index of an item equal in name, flags, type, unit, minimum and maximum, or -1.
    [[nodiscard]] int FindItem(const MdItem& item) const noexcept;
    // Index of the first loaded item with this name, or -1.
    [[nodiscard]] int FindItemByName(std::string_view name) const noexcept;

    // Marks the current counts as the loaded part; the work area lies behind it.
    void MarkLoaded() noexcept;
    void TruncateWork() noexcept;

    [[nodiscard]] std::span<const std::uint8_t> Value(const MdMessageItem& mitem,
                                                      int n) const noexcept;

    std::vector<MdItem> items;
    std::vector<MdMessage> messages;
    std::vector<MdMessageItem> mitems;
    std::vector<std::uint8_t> pool;
    int nitem = 0, nmssg = 0, nmitem = 0, npool = 0;
    int loaded_item = 0, loaded_mitem = 0, loaded_pool = 0;
    MdLimits limits;
};

// Copies text into a name field, cut to 31 characters, the rest zero-filled.
void MdSetName(char (&field)[kMdNameSize], std::string_view text) noexcept;
[[nodiscard]] inline std::string_view MdName(const char (&field)[kMdNameSize]) noexcept {
    std::size_t n = 0;
    while (n < kMdNameSize && field[n] != '\0') ++n;
    return {field, n};
}

}  // namespace qx
