/*
 * Formats the trace lines of the transaction table: one line for each added or deleted entry and a
 * dump of every entry in use. On HSMS, control messages are named by SType; all other messages are
 * named by stream and function.
 */
#include "comm/transact/tx_trace.h"

#include <cstdio>

#include "comm/block/modes.h"
#include "util/base/clock.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kEntryLevel = 5;
constexpr int kLinktestEntryLevel = 10;  // link tests would flood the trace
constexpr int kTableLevel = 7;

bool IsHsms(const acb& a) {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}

bool IsLinktest(const acb& a, const SecsHeader& h) {
    return IsHsms(a) && (h.SType() == 5 || h.SType() == 6);
}

}  // namespace

// snprintf truncates to size, so the name always ends terminated, however long the numbers.
void TxEntryName(const acb& a, const SecsHeader& h, char* out, std::size_t size) {
    if (IsHsms(a) && h.SType() != 0) {
        std::snprintf(out, size, "Ctl:%d", h.SType());
    } else {
        std::snprintf(out, size, "S%dF%d", h.Stream(), h.Function());
    }
}

void TraceTxEntry(acb& a, const char* label, int index, const TxEntry& e, const char* category) {
    const SecsHeader& h = e.header;
    // HSMS link tests (SType 5 or 6) need the higher level to appear.
    const int level = IsLinktest(a, h) ? kLinktestEntryLevel : kEntryLevel;
    if (a.trcp.IsOpen() && !a.trcp.Wants(level)) return;
    char sf[16];
    std::snprintf(sf, sizeof sf, "S%dF%d", h.Stream(), h.Function());
    // Seven blanks keep the column width on SECS-I, where there is no PType or SType to show.
    char types[24] = "       ";
    if (IsHsms(a)) std::snprintf(types, sizeof types, "P:%d S:%d", h.PType(), h.SType());
    // Only the last six digits of the date are kept, to fit the %06ld field.
    const long date = QXWToday(e.stamp) % 1000000;
    const long time = QXWTimeOfDay(e.stamp);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, level, category,
                  "  %s mess.[%4d] DEV:0x%04x %c %-8s %s SBT:0x%04hx.%04hx: %06ld.%06ld", label,
                  index, h.device, h.WBit() ? 'W' : ' ', sf, types, h.source, h.transaction, date,
                  time);
}

void TraceTxTable(acb& a, const char* title) {
    // Nothing is written for an empty table.
    if (a.trcp.IsOpen() && !a.trcp.Wants(kTableLevel)) return;
    for (int i = 0; i < a.xtx; ++i) {
        const SecsHeader& h = a.txtab[static_cast<std::size_t>(i)].header;
        char name[16];
        TxEntryName(a, h, name, sizeof name);
        char where[32];
        std::snprintf(where, sizeof where, "DEV:0x%04x P:%d S:%d", h.device, h.PType(), h.SType());
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, kTableLevel, "CT",
                      "  %s table(%4d/%4d) %7s %-18s SBT:%04x.%04x", title, i, a.xtx, name, where,
                      h.source, h.transaction);
    }
}

}  // namespace qx
