/*
 * Keeps the four tables of a definition set in vectors sized once by Allocate, with the n-counters
 * marking filled rows. The Add methods append at a counter and return the row index or pool
 * offset. MarkLoaded records the item, message-item and pool counters, and TruncateWork rolls them
 * back, so rows appended after the mark serve as scratch; messages have no mark and are never
 * rolled back.
 */
#include "comm/mdmssg/md_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "util/base/result.h"

namespace qx {

int MdTables::Allocate(const MdLimits& lim) noexcept {
    // Release comes first, so a repeated Allocate never keeps stale counters; a negative limit
    // gives an empty table.
    Release();
    limits = lim;
    try {
        items.assign(static_cast<std::size_t>(std::max(lim.items, 0)), MdItem{});
        messages.assign(static_cast<std::size_t>(std::max(lim.messages, 0)), MdMessage{});
        mitems.assign(static_cast<std::size_t>(std::max(lim.message_items, 0)), MdMessageItem{});
        pool.assign(static_cast<std::size_t>(std::max(lim.pool, 0)), 0);
    } catch (const std::bad_alloc&) {
        // Frees what was already assigned, so after kNoMemory all four tables are empty.
        Release();
        return kNoMemory;
    }
    return kOk;
}

void MdTables::Release() noexcept {
    items = {};
    messages = {};
    mitems = {};
    pool = {};
    nitem = nmssg = nmitem = npool = 0;
    loaded_item = loaded_mitem = loaded_pool = 0;
}

int MdTables::AddItem(const MdItem& item) noexcept {
    if (nitem >= static_cast<int>(items.size())) return kMdItemFull;
    items[static_cast<std::size_t>(nitem)] = item;
    // The stored number is always the row index, whatever the caller passed in.
    items[static_cast<std::size_t>(nitem)].number = nitem;
    return nitem++;
}

int MdTables::AddMessage(const MdMessage& message) noexcept {
    if (nmssg >= static_cast<int>(messages.size())) return kMdMessageFull;
    messages[static_cast<std::size_t>(nmssg)] = message;
    return nmssg++;
}

int MdTables::AddMessageItem(const MdMessageItem& mitem) noexcept {
    if (nmitem >= static_cast<int>(mitems.size())) return kMdMessageItemFull;
    mitems[static_cast<std::size_t>(nmitem)] = mitem;
    return nmitem++;
}

int MdTables::AddPool(std::span<const std::uint8_t> bytes) noexcept {
    // The check subtracts from the free room, so offset plus size cannot overflow. An empty span
    // always fits and returns the current end of the pool.
    if (bytes.size() > pool.size() - static_cast<std::size_t>(npool)) return kMdPoolFull;
    const int at = npool;
    if (!bytes.empty()) std::memcpy(pool.data() + at, bytes.data(), bytes.size());
    npool += static_cast<int>(bytes.size());
    return at;
}

int MdTables::FindItem(const MdItem& item) const noexcept {
    for (int i = kMdFirstItem; i < nitem; ++i) {
        const MdItem& e = items[static_cast<std::size_t>(i)];
        if (std::memcmp(e.name, item.name, kMdNameSize) == 0 && e.flags == item.flags &&
            e.type == item.type && e.unit == item.unit && e.min == item.min && e.max == item.max)
            return i;
    }
    return -1;
}

int MdTables::FindItemByName(std::string_view name) const noexcept {
    // Before MarkLoaded, loaded_item is 0 and the whole table is searched. After it, work-area
    // rows are skipped.
    const int end = loaded_item > 0 ? loaded_item : nitem;
    for (int i = kMdFirstItem; i < end; ++i)
        if (MdName(items[static_cast<std::size_t>(i)].name) == name) return i;
    return -1;
}

void MdTables::MarkLoaded() noexcept {
    loaded_item = nitem;
    loaded_mitem = nmitem;
    loaded_pool = npool;
}

void MdTables::TruncateWork() noexcept {
    nitem = loaded_item;
    nmitem = loaded_mitem;
    npool = loaded_pool;
}

std::span<const std::uint8_t> MdTables::Value(const MdMessageItem& mitem, int n) const noexcept {
    if (n < 0 || n >= kMdValueCount) return {};
    const auto off = static_cast<std::size_t>(mitem.offset[n]);
    const auto size = static_cast<std::size_t>(mitem.size[n]);
    // Gives an empty span for a zero size or for a range that reaches past the pool, e.g. offset
    // 65530 with size 10 in a 65536-byte pool.
    if (size == 0 || off > pool.size() || size > pool.size() - off) return {};
    return {pool.data() + off, size};
}

void MdSetName(char (&field)[kMdNameSize], std::string_view text) noexcept {
    std::memset(field, 0, kMdNameSize);
    // Keeps at least one trailing zero, so MdName always stops inside the field.
    const std::size_t n = std::min<std::size_t>(text.size(), kMdNameSize - 1);
    std::memcpy(field, text.data(), n);
}

}  // namespace qx
