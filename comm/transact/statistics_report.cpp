/*
 * Writes both statistics tables to the communication trace at level 1, between separator lines, in
 * a fixed-width text layout or a comma layout. Each slot record that exists and has traffic
 * becomes one row. The function column shows the slot's primary, and the average is the total
 * reply time divided by the number of timed replies.
 */
#include <cstdio>

#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/transact/statistics.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kReportLevel = 1;

struct Layout {
    const char* prefix;
    const char* columns;
    const char* row;
};

// Index 0 is text and 1 is comma. StatisticsReport picks text for any layout value other than
// kStatComma.
constexpr Layout kLayouts[2] = {
    {"",
     "   SC  FC: Primary: Second.:Async T3TO: S9F1   F3   F5   F7   F9  F11  F13:    Total ms "
     "(   Ave. ms)",
     "  %3d %3d:%8d:%8d:%5d%5d:%5d%5d%5d%5d%5d%5d%5d:%10lldms (%8.1lfms)"},
    {",,",
     ",, SC, FC, Primary, Second.,Async, T3TO, S9F1, S9F3, S9F5, S9F7, S9F9,S9F11,S9F13,  Total "
     "ms,  Ave.ms",
     ",,%3d,%3d,%8d,%8d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%5d,%10lld,%8.1lf"},
};

void Line(acb& a, const char* text) {
    TraceRecord(a, kReportLevel, kTraceControl, "CT", text);
}

void Table(acb& a, const MessageStatistics& tables, int direction, const char* title,
           const Layout& layout) {
    char line[256];
    std::snprintf(line, sizeof line, "%s%s", layout.prefix, title);
    Line(a, line);
    Line(a, layout.columns);
    for (int stream = 0; stream < MessageStatistics::kStreams; ++stream) {
        for (int slot = 0; slot < MessageStatistics::kSlots; ++slot) {
            StatRecord r;
            // Rows are written only when Read returns 0, so missing and all-zero records are
            // skipped.
            if (tables.Read(direction, stream, slot, r) != 0) continue;
            // Slot k stands for primary 2k - 1; for example, slot 3 prints function 5.
            const int function = slot == 0 ? 0 : 2 * slot - 1;
            const double average =
                static_cast<double>(r.total) / static_cast<double>(r.second != 0 ? r.second : 1);
            std::snprintf(line, sizeof line, layout.row, stream, function, r.primary, r.second,
                          r.async, r.t3to, r.s9[0], r.s9[1], r.s9[2], r.s9[3], r.s9[4], r.s9[5],
                          r.s9[6], static_cast<long long>(r.total), average);
            Line(a, line);
        }
    }
}

}  // namespace

void StatisticsReport(acb& a, int layout) noexcept {
    const auto tables = a.stats.load();
    if (tables == nullptr) return;
    const Layout& l = kLayouts[layout == kStatComma ? 1 : 0];
    // The separator's line ending follows the trace's CR-LF attribute.
    const char* separator = (a.Settings()->trctattr & kTraceAttrCrLf) ? "\r\n.." : "\n..";
    Line(a, separator);
    Table(a, *tables, kStatSent, "[Sent Primary Message Information]", l);
    Table(a, *tables, kStatReceived, "[Received Primary Message Information]", l);
    Line(a, separator);
}

}  // namespace qx
