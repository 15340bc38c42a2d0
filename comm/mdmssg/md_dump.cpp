/*
 * Builds a readable text dump of the loaded definition tables. It starts with a size section that
 * shows, for items, message items and pool bytes, the count in use, the rows allocated and the
 * configured limit. Then comes one line per item row and one line per message. Each message line
 * is followed by its message-item rows unless `mode` has kMdDumpNoMessageItems. Every line goes
 * through Append into one string, and a line longer than 511 characters is cut.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "comm/mdmssg/md_table_set.h"

namespace qx {
namespace {

__attribute__((format(printf, 2, 3))) void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write, so a 600-character line gives n = 600 but
    // only the 511 characters the buffer holds are appended. A zero or negative result appends
    // nothing.
    if (n > 0) out.append(line, static_cast<std::size_t>(std::min<int>(n, sizeof line - 1)));
}

std::string NameOf(const char (&field)[kMdNameSize]) {
    return std::string(MdName(field));
}

}  // namespace

std::string MdTableSet::Dump(int mode) const {
    const MdTables& t = tables_;
    std::string out;
    Append(out, "\n[TABLE SIZE]\n");
    // Three figures: the rows filled, the rows the vector holds, and the configured limit.
    Append(out, "#of item         :%8d ..%8d,%8d\n", t.nitem, static_cast<int>(t.items.size()),
           t.limits.items);
    Append(out, "#of messgae      :%8d\n", t.nmssg);
    Append(out, "#of message item :%8d ..%8d,%8d\n", t.nmitem, static_cast<int>(t.mitems.size()),
           t.limits.message_items);
    Append(out, "#of pool bytes   :%8d ..%8d,%8d\n", t.npool, static_cast<int>(t.pool.size()),
           t.limits.pool);
    Append(out, "\n[ITEM]\n");
    for (int i = 0; i < t.nitem; ++i) {
        const MdItem& e = t.items[static_cast<std::size_t>(i)];
        // An unbounded maximum (kMdAnyCount) prints as 0, and a bar range prints "| " between min
        // and max instead of "..".
        Append(out, "%4d:%-30s form:%2d.%03o   sz:%d  nop:%5d%s%2d\n", e.number,
               NameOf(e.name).c_str(), e.Charset(), e.Format(), e.unit, e.min,
               (e.flags & kMdItemBarRange) != 0 ? "| " : "..", e.max == kMdAnyCount ? 0 : e.max);
    }
    Append(out, "\n[MSSG(%d)]\n", t.nmssg);
    for (int i = 0; i < t.nmssg; ++i) {
        const MdMessage& m = t.messages[static_cast<std::size_t>(i)];
        Append(out, "%4d:%-18s ( mno) e dp sf  :0x%04x  at:0x%02x   noi:%6d ino:%4d\n", i,
               NameOf(m.name).c_str(), m.sf, m.flags, m.count, m.first);
        if ((mode & kMdDumpNoMessageItems) != 0) continue;
        // The loop is also bounded by nmitem, so a message whose first + count runs past the
        // filled rows stops at the last filled one.
        for (int k = m.first; k < m.first + m.count && k < t.nmitem; ++k) {
            const MdMessageItem& mi = t.mitems[static_cast<std::size_t>(k)];
            // A row pointing outside the item table prints an empty name instead of indexing past
            // `items`.
            const bool valid = mi.item >= 0 && mi.item < t.nitem;
            const std::string name =
                valid ? NameOf(t.items[static_cast<std::size_t>(mi.item)].name) : "";
            int values = 0;
            // "val" counts the value slots whose size is positive, not the values' bytes.
            for (int v = 0; v < kMdValueCount; ++v) values += mi.size[v] > 0 ? 1 : 0;
            Append(out, "     %4d:%-18s (%4d) %d %2d cnt:%d val:%d\n", k, name.c_str(), mi.item,
                   mi.excess, mi.depth, mi.count, values);
        }
    }
    return out;
}

}  // namespace qx
