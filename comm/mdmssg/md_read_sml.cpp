// The SML-like form: a message line "S1F1 W" followed by item lines such as
// "<L[2]", "<U4[1]SVID 1001" or "<L[0..N]REPORTS".
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "comm/mdmssg/md_readers.h"
#include "comm/mdmssg/md_syntax.h"
#include "comm/mdmssg/md_values.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Builds message and item entries in the tables from lines handed in one at a time. message_ is
// the index of the message that item lines are appended to. It is -1 before the first good message
// line and after one that fails to parse, and item lines are ignored while it is -1.
class SmlReader {
  public:
    explicit SmlReader(MdTables& tables) : tables_(tables) {}

    // Tabs become blanks, and one closing '>' plus the blanks before it are removed, so
    // "<U4[1]SVID 1001>" reads as "<U4[1]SVID 1001". A line starting with S, or with a quote and
    // S, is a message line. One starting with '<' is an item line. Every other line returns kOk
    // and is skipped.
    int Line(std::string line) {
        std::replace(line.begin(), line.end(), '\t', ' ');
        if (!line.empty() && line.back() == '>') line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) return kOk;
        // Only the first character is upper-cased here so that "s1f1" is seen as a message line;
        // Message upper-cases the rest.
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        if (line[0] == 'S' || (line[0] == '"' && line.size() > 1 &&
                               std::toupper(static_cast<unsigned char>(line[1])) == 'S'))
            return Message(std::move(line));
        if (line[0] == '<' && message_ >= 0) return Item(line);
        return kOk;
    }

  private:
    int Message(std::string line) {
        MdUpper(line);
        std::vector<std::string> words = MdSplitWords(line, MdBackslash::kLiteral);
        // A message line that does not parse also drops the item lines under it.
        message_ = -1;
        // A blank between stream and function, as in "S1 F1 W", splits the name, so the F word is
        // joined back to give "S1F1".
        if (words.size() > 1 && !words[1].empty() && words[1][0] == 'F') {
            words[0] += words[1];
            words.erase(words.begin() + 1);
        }
        if (words.empty() || words[0].find('F') == std::string::npos) return kOk;
        const int sf = MdParseStreamFunction(words[0]);
        if (sf < 0) return kOk;
        MdMessage m{};
        MdSetName(m.name, words[0]);
        m.sf = sf;
        // Each later word is searched letter by letter, so "W" sets kMdWait and a word holding
        // both H and E sets both directions. With neither H nor E the message counts for both.
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].find('H') != std::string::npos) m.flags |= kMdHost;
            if (words[i].find('E') != std::string::npos) m.flags |= kMdEquipment;
            if (words[i].find('D') != std::string::npos) m.flags |= kMdStored;
            if (words[i].find('W') != std::string::npos) m.flags |= kMdWait;
        }
        if ((m.flags & (kMdHost | kMdEquipment)) == 0) m.flags |= kMdHost | kMdEquipment;
        // first is where this message's item lines start in the message item table; Append raises
        // count once for each.
        m.first = tables_.nmitem;
        const int at = tables_.AddMessage(m);
        if (at < 0) return at;
        message_ = at;
        return kOk;
    }

    // For "< U4 [1] SVID 1001" the words are "U4[1]SVID" and "1001", giving format U4, range 1,
    // name SVID and one value. The head starts at index 1 to skip the '<'. A line with no ']' or
    // no readable range is skipped.
    int Item(std::string line) {
        // Blanks up to the closing bracket and right after it are dropped, so that
        // "< U4 [1] SVID" reads as "<U4[1]SVID".
        const std::size_t close = line.find(']');
        if (close == std::string::npos) return kOk;
        std::string head;
        for (std::size_t i = 1; i < close; ++i)
            if (line[i] != ' ') head.push_back(line[i]);
        head.push_back(']');
        std::size_t rest = close + 1;
        while (rest < line.size() && line[rest] == ' ') ++rest;
        std::vector<std::string> words =
            MdSplitWords(head + line.substr(rest), MdBackslash::kQuoteOnly);
        if (words.empty()) return kOk;
        const std::string& first = words[0];
        const std::size_t open = first.find('[');
        const std::size_t shut = first.find(']');
        if (open == std::string::npos || shut == std::string::npos || shut < open) return kOk;
        const std::string_view inside = std::string_view(first).substr(open + 1, shut - open - 1);
        const std::string name = first.substr(shut + 1);
        MdRange range;
        if (!MdParseRange(inside, range)) return kOk;
        if (first[0] == 'L') return List(range, inside, name);

        MdFormat fmt{};
        std::size_t used = 0;
        if (!MdFindSmlFormat(first, fmt, used) || used > open) return kOk;
        MdItem item{};
        MdSetName(item.name, name);
        item.type = fmt.format;
        // K and M may carry charset digits between the name and '['. "M12[4]" gives charset 12,
        // kept in bits 16 and up of type; a larger number is held at 0xFFFF.
        if (fmt.format == 022) {
            int charset = 0;
            for (std::size_t i = used;
                 i < open && std::isdigit(static_cast<unsigned char>(first[i])); ++i)
                charset = std::min(charset * 10 + (first[i] - '0'), 0xFFFF);
            item.type |= charset << 16;
        }
        item.unit = fmt.unit;
        item.min = range.min;
        item.max = range.max;
        if (name.rfind("@FILE", 0) == 0) item.flags |= kMdItemFile;
        return AddWithValues(item, std::vector<std::string>(words.begin() + 1, words.end()));
    }

    // L[2] with one plain number is a fixed list: it points at kMdFixedList with count 2 and adds
    // no item entry. Any other form, such as "L[0..N]REPORTS" or "L[1|3]", finds or adds a named
    // item holding the range, and count carries the minimum.
    int List(const MdRange& range, std::string_view inside, const std::string& name) {
        const bool fixed = range.min == range.max && inside.find("..") == std::string_view::npos &&
                           !range.bar && inside.substr(0, 1) != "N";
        MdMessageItem mi{};
        if (fixed) {
            mi.item = kMdFixedList;
            mi.count = range.min;
        } else {
            MdItem item{};
            MdSetName(item.name, name);
            item.flags = range.bar ? kMdItemBarRange : 0;
            item.min = range.min;
            item.max = range.max;
            int index = tables_.FindItem(item);
            if (index < 0) index = tables_.AddItem(item);
            if (index < 0) return index;
            mi.item = index;
            mi.count = range.min;
        }
        return Append(mi);
    }

    // Values are parsed before the lookup because a value may set kMdItemFile on the item and so
    // change what is found or added. At most kMdValueCount words are read, and the first value
    // error ends the whole read.
    int AddWithValues(MdItem item, const std::vector<std::string>& words) {
        std::vector<MdValue> values;
        for (std::size_t i = 0; i < words.size() && i < kMdValueCount; ++i) {
            MdValue v;
            const auto room = tables_.pool.size() - static_cast<std::size_t>(tables_.npool);
            const int rc = MdParseValue(words[i], item, false, room, v);
            if (rc < 0) return rc;
            if (v.file) item.flags |= kMdItemFile;
            values.push_back(std::move(v));
        }
        int index = tables_.FindItem(item);
        if (index < 0) index = tables_.AddItem(item);
        if (index < 0) return index;
        MdMessageItem mi{};
        mi.item = index;
        const int rc = MdStoreValues(tables_, values, mi);
        if (rc < 0) return rc;
        return Append(mi);
    }

    int Append(const MdMessageItem& mi) {
        const int at = tables_.AddMessageItem(mi);
        if (at < 0) return at;
        ++tables_.messages[static_cast<std::size_t>(message_)].count;
        return kOk;
    }

    MdTables& tables_;
    int message_ = -1;
};

}  // namespace

// The first negative code from any line stops reading and is returned.
int MdReadSml(MdSourceFile& file, MdTables& tables) {
    SmlReader reader(tables);
    std::string line;
    while (file.Next(line)) {
        const int rc = reader.Line(line);
        if (rc < 0) return rc;
    }
    return kOk;
}

}  // namespace qx
