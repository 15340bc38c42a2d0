/*
 * Loads one definition file into the set's tables under the set's mutex. It clears the old
 * contents, opens the file, allocates tables with the connection's limits, adds two fixed item
 * entries, reads with the SML or CSV reader and sorts the items. On any returned error,
 * std::bad_alloc included, the set is cleared again. ClearLocked zeroes the magic word first and
 * Load stores it last, both with release ordering. So IsLoaded, which reads it with acquire
 * ordering and without the lock, gives true only after the tables and copied settings are written.
 */
#include "comm/mdmssg/md_table_set.h"

#include <cstddef>
#include <new>

#include "comm/mdmssg/md_readers.h"
#include "comm/mdmssg/md_syntax.h"
#include "util/base/path.h"
#include "util/base/result.h"
#include "util/base/sort.h"

namespace qx {
namespace {

constexpr std::size_t kPathMax = 260;

bool ExtensionIs(const std::string& path, std::string_view ext) {
    const std::string_view have = QXWPathExt(path.c_str());
    return have.size() == ext.size() && MdStartsWithNoCase(have, ext);
}

// Sorts the loaded items by name, type, minimum and maximum and points the message
// items at the new places.
int SortItems(MdTables& t) {
    // Only entries from kMdFirstItem on are sorted, so the fixed entries keep their places. After
    // sorting, each item's number is read as its index before the sort; moved maps that old index
    // to the new one and number is rewritten. Message item references inside 0..nitem-1 are then
    // redirected through moved. Others are left as they are.
    const int count = t.nitem - kMdFirstItem;
    if (count < 2) return kOk;
    const QXWSortKey keys[] = {
        {static_cast<int>(offsetof(MdItem, name)), kMdNameSize, kQXWSortBytes, 1},
        {static_cast<int>(offsetof(MdItem, type)), 4, kQXWSortInt32, 1},
        {static_cast<int>(offsetof(MdItem, min)), 4, kQXWSortInt32, 1},
        {static_cast<int>(offsetof(MdItem, max)), 4, kQXWSortInt32, 1},
    };
    const int rc = QXWSortRecords(t.items.data(), sizeof(MdItem), keys, 4, kMdFirstItem, count);
    if (rc < 0) return rc;
    std::vector<std::int32_t> moved(static_cast<std::size_t>(t.nitem));
    for (int i = 0; i < t.nitem; ++i) {
        MdItem& item = t.items[static_cast<std::size_t>(i)];
        moved[static_cast<std::size_t>(item.number)] = i;
        item.number = i;
    }
    for (int i = 0; i < t.nmitem; ++i) {
        std::int32_t& ref = t.mitems[static_cast<std::size_t>(i)].item;
        if (ref >= 0 && ref < t.nitem) ref = moved[static_cast<std::size_t>(ref)];
    }
    return kOk;
}

}  // namespace

int MdTableSet::Load(int flags, const MdConnectionInfo& conn, std::string_view file) {
    std::lock_guard guard(lock_);
    ClearLocked();
    std::string path(file.empty() ? std::string_view(conn.mdmssg) : file);
    // A path of 260 or more characters, or no path at all, is reported as not found.
    if (path.empty() || path.size() >= kPathMax) return kNotFound;
    MdSourceFile source;
    int rc = source.Open(path);
    if (rc < 0) return rc;
    try {
        rc = tables_.Allocate(conn.limits);
        if (rc == kOk) {
            // Entry 0 stands for an unnamed fixed-count list, entry 1 for an item name
            // that a CSV file does not define.
            MdItem none{};
            MdItem unknown{};
            unknown.type = 010;
            unknown.unit = 1;
            unknown.max = kMdAnyCount;
            if (tables_.AddItem(none) < 0 || tables_.AddItem(unknown) < 0) rc = kMdItemFull;
        }
        if (rc == kOk) {
            bool csv = (flags & kMdSyntaxMask) == kMdSyntaxCsv;
            // The extension decides over the flag bits, and the size check plus the no-case
            // compare make ".SML" and ".Csv" count as well.
            if (ExtensionIs(path, "sml")) csv = false;
            if (ExtensionIs(path, "csv")) csv = true;
            rc = csv ? MdReadCsv(source, tables_) : MdReadSml(source, tables_);
        }
        if (rc == kOk) rc = SortItems(tables_);
    } catch (const std::bad_alloc&) {
        rc = kNoMemory;
    }
    if (rc < 0) {
        ClearLocked();
        return rc;
    }
    tables_.MarkLoaded();
    file_ = std::move(path);
    secsmode_ = conn.secsmode;
    devmode_ = conn.devmode;
    xmsgsize_ = conn.xmsgsize;
    has_lock_ = (flags & kMdCreateLock) != 0;
    __atomic_store_n(&magic_, kMagic, __ATOMIC_RELEASE);
    return kOk;
}

void MdTableSet::Unload() noexcept {
    std::lock_guard guard(lock_);
    ClearLocked();
}

void MdTableSet::ClearLocked() noexcept {
    __atomic_store_n(&magic_, 0u, __ATOMIC_RELEASE);
    tables_.Release();
    file_.clear();
    secsmode_ = devmode_ = 0;
    xmsgsize_ = 0;
    has_lock_ = false;
}

}  // namespace qx
