// The spreadsheet form: an item section (name, format, count range) and a message
// section whose rows give a message's name, flags and "S%dF%d", and in fields 4 to
// 23 the items of its body; values of a row's first named item follow field 23.
#include <algorithm>
#include <string>
#include <vector>

#include "comm/mdmssg/md_readers.h"
#include "comm/mdmssg/md_syntax.h"
#include "comm/mdmssg/md_values.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Fields 1 to 23 hold a row's structure, and fields from index 23 on hold values.
constexpr std::size_t kStructureFields = 23;
constexpr std::size_t kFirstItemField = 3;  // zero-based index of field 4

// A line-by-line state machine. Section marker rows switch the state, and the rows between them go
// to ItemRow or MessageRow; message_ is the message that the current rows add items to.
class CsvReader {
  public:
    explicit CsvReader(MdTables& tables) : tables_(tables) {}

    int Line(std::string_view line) {
        std::vector<std::string> fields = MdSplitCsv(line);
        // Values after the structure fields keep their case: they are compared with
        // message data byte by byte.
        for (std::size_t i = 0; i < fields.size() && i < kStructureFields; ++i) MdUpper(fields[i]);
        // Padding to 23 fields lets the row handlers read f[0] to f[22] without bounds checks,
        // because a short row simply has empty fields.
        fields.resize(std::max(fields.size(), kStructureFields));
        const std::string& key = fields[0];
        if (key == "ITEMDEFINESTART") {
            state_ = State::kItems;
        } else if (key == "ITEMDEFINEEND" || key == "MESSAGEDEFINEEND") {
            state_ = State::kNone;
        } else if (key == "MESSAGEDEFINESTART") {
            state_ = State::kMessages;
            // With no current message, continuation rows that come before the first valid message
            // row add nothing.
            message_ = -1;
        } else if (state_ == State::kItems) {
            return ItemRow(fields);
        } else if (state_ == State::kMessages) {
            return MessageRow(fields);
        }
        return kOk;
    }

  private:
    enum class State { kNone, kItems, kMessages };

    int ItemRow(const std::vector<std::string>& f) {
        if (f[0].empty()) return kOk;
        MdFormat fmt{};
        int charset = 0;
        MdRange range;
        // A row whose format or range does not parse is skipped without error, and the read goes
        // on.
        if (!MdFindCsvFormat(f[1], fmt, charset) || !MdParseRange(f[2], range)) return kOk;
        MdItem item{};
        MdSetName(item.name, f[0]);
        // The charset is kept above bit 16 of `type`, beside the format code.
        item.type = fmt.format | (charset << 16);
        item.unit = fmt.unit;
        item.min = range.min;
        item.max = range.max;
        // Fields are already upper-cased, so a name starting with "@file" in any case gets the
        // file flag.
        if (f[0].rfind("@FILE", 0) == 0) item.flags |= kMdItemFile;
        const int at = tables_.AddItem(item);
        return at < 0 ? at : kOk;
    }

    int MessageRow(const std::vector<std::string>& f) {
        // A row with a name starts a new message; a row with an empty first field adds more items
        // to the current message.
        if (!f[0].empty()) {
            // A row that names a message without a valid "S%dF%d" drops its items too.
            message_ = -1;
            const int sf = MdParseStreamFunction(f[2]);
            if (sf < 0) return kOk;
            MdMessage m{};
            MdSetName(m.name, f[0]);
            m.sf = sf;
            if (f[1].find('H') != std::string::npos) m.flags |= kMdHost;
            if (f[1].find('E') != std::string::npos) m.flags |= kMdEquipment;
            if (f[1].find('D') != std::string::npos) m.flags |= kMdStored;
            if (f[1].find('W') != std::string::npos) m.flags |= kMdWait;
            // A message flagged neither H nor E counts as a host message.
            if ((m.flags & (kMdHost | kMdEquipment)) == 0) m.flags |= kMdHost;
            // Message items appended from here on belong to this message; its count is raised once
            // per added row at the end of the loop.
            m.first = tables_.nmitem;
            const int at = tables_.AddMessage(m);
            if (at < 0) return at;
            message_ = at;
        }
        if (message_ < 0) return kOk;
        bool values_taken = false;
        for (std::size_t i = kFirstItemField; i < kStructureFields; ++i) {
            const std::string& field = f[i];
            if (field.empty()) continue;
            MdMessageItem mi{};
            if (field.rfind("L,", 0) == 0) {
                const std::string_view count_text = std::string_view(field).substr(2);
                MdRange range;
                if (!MdParseRange(count_text, range)) continue;
                const bool variable = count_text.find("..") != std::string_view::npos || range.bar;
                // A plain count such as "L,3" becomes an unnamed fixed list of 3 elements. A
                // range, a bar range or a count text starting with "N" takes the named-list path
                // instead.
                if (!variable && count_text.substr(0, 1) != "N") {
                    mi.item = kMdFixedList;
                    mi.count = range.min;
                } else {
                    MdItem item{};
                    // A variable list takes the following field as its name and consumes it, so
                    // "L,0..5","XLIST" makes one row.
                    if (variable && i + 1 < kStructureFields) MdSetName(item.name, f[++i]);
                    item.flags = range.bar ? kMdItemBarRange : 0;
                    item.min = range.min;
                    item.max = range.max;
                    // An equal item row that already exists is reused, so identical list
                    // definitions share one item.
                    int index = tables_.FindItem(item);
                    if (index < 0) index = tables_.AddItem(item);
                    if (index < 0) return index;
                    mi.item = index;
                    mi.count = range.min;
                }
            } else {
                const int index = tables_.FindItemByName(field);
                // An unknown item name is kept as kMdUnknownItem instead of failing the read.
                mi.item = index < 0 ? kMdUnknownItem : index;
                // Only the row's first named item receives the values written after field 23.
                if (!values_taken) {
                    values_taken = true;
                    const int rc = Values(f, mi);
                    if (rc < 0) return rc;
                }
            }
            const int at = tables_.AddMessageItem(mi);
            if (at < 0) return at;
            ++tables_.messages[static_cast<std::size_t>(message_)].count;
        }
        return kOk;
    }

    int Values(const std::vector<std::string>& f, MdMessageItem& mi) {
        const MdItem& item = tables_.items[static_cast<std::size_t>(mi.item)];
        std::vector<MdValue> values;
        // At most kMdValueCount values are taken, and each one is parsed against the pool bytes
        // still free.
        for (std::size_t i = kStructureFields; i < f.size() && values.size() < kMdValueCount; ++i) {
            MdValue v;
            const auto room = tables_.pool.size() - static_cast<std::size_t>(tables_.npool);
            const int rc = MdParseValue(f[i], item, true, room, v);
            if (rc < 0) return rc;
            // A file value marks a real item (index kMdFirstItem or above) as a file item.
            if (v.file && mi.item >= kMdFirstItem)
                tables_.items[static_cast<std::size_t>(mi.item)].flags |= kMdItemFile;
            values.push_back(std::move(v));
        }
        return MdStoreValues(tables_, values, mi);
    }

    MdTables& tables_;
    State state_ = State::kNone;
    int message_ = -1;
};

}  // namespace

// Lines are read until the source ends. The first error stops the read and is returned, and the
// rows added before it stay in `tables`.
int MdReadCsv(MdSourceFile& file, MdTables& tables) {
    CsvReader reader(tables);
    std::string line;
    while (file.Next(line)) {
        const int rc = reader.Line(line);
        if (rc < 0) return rc;
    }
    return kOk;
}

}  // namespace qx
