/*
 * Drives the section cursor: open stores the upper-cased wanted section, and Next reads logical
 * lines with ReadLine, classifies them with ParseLine and uses the state field to choose which
 * entries to deliver. A header sets the state from its name and the flags, and an entry is
 * returned only while the state is not kOutside. Once a header follows the wanted section, the
 * cursor turns kFinished and reads nothing more. The char-buffer Next and Close work on the same
 * state.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "util/base/result.h"
#include "util/ini/ini.h"
#include "util/ini/ini_syntax.h"

namespace qx::ini {

namespace {

// Same values as the state field documented on IniCursor, plus kFinished.
enum State : int {
    kOutside = 0,
    kWanted = 1,
    kAnySection = 2,
    kInDefault = 3,
    kInCommon = 4,
    kFinished = -1,  // the wanted section has ended: nothing more is read
};

std::string UpperName(const char* name) {
    std::string out(name != nullptr ? name : "");
    // Names are cut to kIniNameSize - 1 bytes, the same cut applied to header names, so long names
    // still compare equal.
    if (out.size() >= kIniNameSize) out.resize(kIniNameSize - 1);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

int StateFor(const IniCursor& cur, const std::string& name) {
    // Checked first, so a wanted section named DEFAULT yields kWanted and ends the read when it
    // closes.
    if (!cur.wanted.empty() && name == cur.wanted) return kWanted;
    if (name == "DEFAULT" && (cur.flags & kIniDefault) != 0) return kInDefault;
    if (name == "COMMON" && (cur.flags & kIniCommon) != 0) return kInCommon;
    // With no wanted section every header except DEFAULT and COMMON is delivered; those two are
    // delivered only through their flags.
    if (cur.wanted.empty() && name != "DEFAULT" && name != "COMMON") return kAnySection;
    return kOutside;
}

void CopyOut(char* out, const std::string& text) {
    const std::size_t n = std::min(text.size(), kIniLineSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

}  // namespace qx::ini

using qx::IniCursor;

int QXWIniOpen(IniCursor* cursor, const char* path, const char* section) {
    if (cursor == nullptr || path == nullptr) return qx::kInvalid;
    try {
        // Closing first lets a cursor be reopened, releasing any earlier file.
        QXWIniClose(cursor);
        std::FILE* f = std::fopen(path, "re");
        if (f == nullptr) return qx::kNotFound;
        cursor->file.reset(f);
        // Each open resets the flags to kIniDefault, so QXWIniSetFlags must be called after open.
        cursor->flags = qx::kIniDefault;
        cursor->wanted = qx::ini::UpperName(section);
        return qx::kOk;
    } catch (...) {
        QXWIniClose(cursor);
        return qx::kNoMemory;
    }
}

int QXWIniSetFlags(IniCursor* cursor, int flags) {
    if (cursor == nullptr) return qx::kInvalid;
    cursor->flags = flags;
    return qx::kOk;
}

int QXWIniNext(IniCursor* cursor, std::string& section, std::string& key, std::string& value) {
    using namespace qx::ini;
    if (cursor == nullptr) return qx::kInvalid;
    if (!cursor->IsOpen()) return qx::kNotOpen;
    try {
        std::string line;
        while (cursor->state != kFinished && ReadLine(cursor->file.get(), line)) {
            ParsedLine parsed = ParseLine(line);
            switch (parsed.kind) {
                case LineKind::kIgnored:
                    continue;
                case LineKind::kHeader:
                case LineKind::kBadHeader:
                    // With a specific wanted section, any header after it ends the read; later
                    // calls find kFinished, skip the loop and return kQueueEmpty without reading.
                    if (cursor->state == kWanted && !cursor->wanted.empty()) {
                        cursor->state = kFinished;
                        return qx::kQueueEmpty;
                    }
                    // A header without "]" ends the current section, so its entries are skipped
                    // until a valid header.
                    cursor->state = kOutside;
                    if (parsed.kind == LineKind::kHeader) {
                        cursor->current = parsed.name.substr(0, qx::kIniNameSize - 1);
                        cursor->state = StateFor(*cursor, cursor->current);
                    }
                    continue;
                case LineKind::kEntry:
                    if (cursor->state == kOutside) continue;
                    section = cursor->current;
                    key = std::move(parsed.key);
                    // Expansion happens at delivery, so flags changed between calls apply from the
                    // next entry on.
                    value = (cursor->flags & qx::kIniExpandEnv) != 0
                                ? ExpandEnvironment(parsed.value)
                                : std::move(parsed.value);
                    return qx::kOk;
            }
        }
        return qx::kQueueEmpty;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXWIniNext(IniCursor* cursor, char* section, char* key, char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) return qx::kInvalid;
    try {
        std::string s, k, v;
        const int rc = QXWIniNext(cursor, s, k, v);
        // Outputs are written only on success, each cut to kIniLineSize - 1 bytes.
        if (rc == qx::kOk) {
            qx::ini::CopyOut(section, s);
            qx::ini::CopyOut(key, k);
            qx::ini::CopyOut(value, v);
        }
        return rc;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXWIniClose(IniCursor* cursor) {
    if (cursor == nullptr) return qx::kInvalid;
    cursor->file.reset();
    cursor->flags = 0;
    cursor->state = 0;
    cursor->wanted.clear();
    cursor->current.clear();
    return qx::kOk;
}
