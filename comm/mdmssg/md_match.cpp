// Matching a concrete body against the definitions. The body is first turned into a
// flat list of actual items; each candidate definition is then compared with it from
// the first top-level item down, and the actual items take the names they matched.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "comm/mdmssg/md_table_set.h"
#include "comm/mssg/item_reader.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Deeper nesting is not named; it keeps the recursion bounded for any input.
constexpr int kMaxNesting = 64;
constexpr int kNoMatch = -1;

struct ActualItem {
    int format = 0;
    std::int32_t count = 0;
    std::size_t offset = 0;  // of the value bytes in the data area
    std::size_t size = 0;
    std::string name;
};

struct ActualBody {
    std::vector<ActualItem> items;
    std::vector<std::uint8_t> data;
};

// Turns the body into actual items while they fit the free rows and pool bytes.
int ParseActualMssg(std::span<const std::uint8_t> body, const MdTables& t, ActualBody& out) {
    const auto item_room = t.items.size() - static_cast<std::size_t>(t.loaded_item);
    const auto mitem_room = t.mitems.size() - static_cast<std::size_t>(t.loaded_mitem);
    const auto pool_room = t.pool.size() - static_cast<std::size_t>(t.loaded_pool);
    std::vector<std::uint8_t> buffer;
    std::int32_t position = 0;
    for (;;) {
        MssgItem item;
        const int rc = ReadItem(body, position, item);
        if (rc == kNoRecord) return kOk;
        if (rc < 0) return rc;
        if (out.items.size() >= item_room) return kMdItemFull;
        if (out.items.size() >= mitem_room) return kMdMessageItemFull;
        ActualItem a;
        a.format = item.format;
        a.count = item.count;
        if (item.unit > 0) {
            a.size = static_cast<std::size_t>(item.count) * static_cast<std::size_t>(item.unit);
            if (a.size > pool_room - out.data.size()) return kMdPoolFull;
            buffer.assign(item.data.size() + 1, 0);
            (void)CopyItemValues(item, 0, buffer);
            a.offset = out.data.size();
            out.data.insert(out.data.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(a.size));
        }
        out.items.push_back(std::move(a));
        position += item.size;
    }
}

class Matcher {
  public:
    Matcher(const MdTables& t, ActualBody& body) : t_(t), body_(body) {
        const auto used = body.items.size();
        item_room_ = t.items.size() - static_cast<std::size_t>(t.loaded_item) - used;
        mitem_room_ = t.mitems.size() - static_cast<std::size_t>(t.loaded_mitem) - used;
    }

    // 0 when the message fits the body, -1 when not, or a work-area error.
    int Try(const MdMessage& m, bool variable) {
        for (auto& a : body_.items) a.name.clear();
        end_ = m.first + m.count;
        rows_ = 0;
        variable_ = variable;
        if (m.count == 0 || body_.items.empty())
            return m.count == 0 && body_.items.empty() ? kOk : kNoMatch;
        std::size_t next = 0;
        const int rc = Match(m.first, 0, 0, 0, next);
        if (rc != kOk)
            for (auto& a : body_.items) a.name.clear();
        return rc;
    }

  private:
    // Compares definition entry d (with everything nested in it) with the actual
    // item at a; on a match next is the actual position behind it.
    int Match(int d, std::size_t a, int depth, int element, std::size_t& next) {
        if (++rows_ > item_room_) return kMdItemFull;
        if (rows_ > mitem_room_) return kMdMessageItemFull;
        if (depth > kMaxNesting || d >= end_ || a >= body_.items.size()) return kNoMatch;
        const MdMessageItem& mi = t_.mitems[static_cast<std::size_t>(d)];
        if (mi.item < 0 || mi.item >= t_.loaded_item) return kNoMatch;
        const MdItem& item = t_.items[static_cast<std::size_t>(mi.item)];
        ActualItem& act = body_.items[a];
        if (act.format != item.Format()) return kNoMatch;
        const bool unnamed_fixed = mi.item == kMdFixedList;
        const std::int32_t lo = unnamed_fixed ? mi.count : item.min;
        const std::int32_t hi = unnamed_fixed ? mi.count : item.max;
        if (act.count < lo || act.count > hi) return kNoMatch;
        std::string name(MdName(item.name));
        if (element > 0 && !name.empty()) {
            char numbered[kMdNameSize + 16];
            std::snprintf(numbered, sizeof numbered, "%s:%d", name.c_str(), element);
            name.assign(numbered, std::min<std::size_t>(std::strlen(numbered), kMdNameSize - 1));
        }
        if (!item.IsList()) {
            if (!ValuesMatch(mi, item, act)) return kNoMatch;
            act.name = std::move(name);
            next = a + 1;
            return kOk;
        }
        if (!unnamed_fixed && item.min != item.max && !variable_) return kNoMatch;
        act.name = std::move(name);
        std::size_t pos = a + 1;
        int child = d + 1;
        for (std::int32_t i = 0; i < act.count; ++i) {
            // An unnamed list lists its elements one by one; a named list repeats the
            // single element definition behind it, numbering the copies from 1.
            const int rc = Match(child, pos, depth + 1, unnamed_fixed ? 0 : i + 1, pos);
            if (rc != kOk) return rc;
            if (unnamed_fixed) child += Extent(child, depth + 1);
        }
        next = pos;
        return kOk;
    }

    bool ValuesMatch(const MdMessageItem& mi, const MdItem& item, const ActualItem& act) const {
        if ((item.flags & kMdItemFile) != 0) return true;
        bool any = false;
        for (int v = 1; v < kMdValueCount; ++v) {
            const auto value = t_.Value(mi, v);
            if (value.empty()) continue;
            any = true;
            if (item.Format() == 022) return false;
            if (act.size >= value.size() &&
                std::memcmp(body_.data.data() + act.offset, value.data(), value.size()) == 0)
                return true;
        }
        return !any;
    }

    // Number of definition entries in the subtree at d.
    int Extent(int d, int depth) const {
        if (d >= end_) return 0;
        if (depth > kMaxNesting) return end_ - d;
        const MdMessageItem& mi = t_.mitems[static_cast<std::size_t>(d)];
        if (mi.item < 0 || mi.item >= t_.loaded_item) return 1;
        const MdItem& item = t_.items[static_cast<std::size_t>(mi.item)];
        if (!item.IsList()) return 1;
        if (mi.item != kMdFixedList) return 1 + Extent(d + 1, depth + 1);
        int extent = 1;
        for (std::int32_t i = 0; i < mi.count && d + extent < end_; ++i)
            extent += Extent(d + extent, depth + 1);
        return extent;
    }

    const MdTables& t_;
    ActualBody& body_;
    std::size_t item_room_ = 0;
    std::size_t mitem_room_ = 0;
    std::size_t rows_ = 0;
    int end_ = 0;
    bool variable_ = false;
};

// Tries the candidates in their stages; the index of the first that fits, -2 when
// none does, or a work-area error.
int SearchActualMssg(const MdTables& t, Matcher& matcher, std::uint32_t secsmode, int flags,
                     int sf_key, bool variable) {
    const int direction = (flags >> kMdDirectionShift) & 3;
    const bool equipment = (secsmode & kMdSecsmodeEquipment) != 0;
    int fits = 0;
    if (direction == kMdDirectionSend) fits = equipment ? kMdEquipment : kMdHost;
    if (direction == kMdDirectionReceive) fits = equipment ? kMdHost : kMdEquipment;
    constexpr int kBoth = kMdHost | kMdEquipment;
    const int stages = fits != 0 ? 2 : 1;
    for (int stage = 0; stage < stages; ++stage) {
        for (int i = 0; i < t.nmssg; ++i) {
            const MdMessage& m = t.messages[static_cast<std::size_t>(i)];
            if (fits != 0) {
                const int dir = m.flags & kBoth;
                if (stage == 0 && dir != fits) continue;
                if (stage == 1 && dir != kBoth) continue;
            }
            if (sf_key != 0 && m.sf != sf_key) continue;
            const int rc = matcher.Try(m, variable);
            if (rc == kOk) return i;
            if (rc != kNoMatch) return rc;
        }
    }
    return kNotFound;
}

}  // namespace

int MdTableSet::Name(int flags, std::span<const std::uint8_t> body, int sf_key,
                     MssgNaming& naming) noexcept {
    naming.Clear();
    if (!IsLoaded()) return kNotOpen;
    std::unique_lock guard(lock_, std::defer_lock);
    if (has_lock_ && (flags & kMdNoLock) == 0) guard.lock();
    if (tables_.nmssg == 0) return kNotFound;
    try {
        ActualBody actual;
        int rc = ParseActualMssg(body, tables_, actual);
        if (rc < 0) return rc;
        Matcher matcher(tables_, actual);
        rc = SearchActualMssg(tables_, matcher, secsmode_, flags, sf_key, false);
        if (rc == kNotFound)
            rc = SearchActualMssg(tables_, matcher, secsmode_, flags, sf_key, true);
        if (rc < 0) return rc;
        const MdMessage& m = tables_.messages[static_cast<std::size_t>(rc)];
        naming.message = rc;
        naming.name = MdName(m.name);
        naming.itemNames.reserve(actual.items.size());
        for (auto& a : actual.items) naming.itemNames.push_back(std::move(a.name));
        return (m.flags & kMdWait) != 0 ? rc + kMdMatchedWait : rc;
    } catch (const std::bad_alloc&) {
        naming.Clear();
        return kNoMemory;
    }
}

}  // namespace qx
