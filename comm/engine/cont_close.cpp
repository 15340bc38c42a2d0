/*
 * Shuts a connection block down in order. It sends a final head-only report (break or closed),
 * unloads the message table, closes the queues unless they are stored in process, writes the stop
 * line to both traces, closes the traces and the remote link, and then deletes the locks and
 * clears the tables and state. A block that is not open returns kNotOpen untouched.
 */
#include "comm/commtrace/remote_trace.h"
#include "comm/engine/control_engine.h"
#include "comm/engine/engine_banner.h"
#include "comm/qdt/qdt.h"
#include "comm/secs1engine/engine_records.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

int ContClose(acb& a) noexcept {
    if (!a.IsOpen()) return kNotOpen;
    SetStep(a.xeps0, 490);

    const bool brk = a.fbrk0.load() != 0 || a.fbrk1.load() != 0;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                  "ContClose Send terminate reply");
    QdtHead last;
    // Either break flag turns the final report into a break report instead of a closed report.
    last.req = brk ? kEvtBreak : kEvtClosed;
    PutHeadOnly(a.qcp, last);

    MDMssgTable(a, kMdTableUnload);

    if ((a.quemode & kQueStoreMask) != kQueStoreInProcess) {
        QXQClose(&a.qr);
        QXQClose(&a.qs);
        QXQClose(&a.qc);
    }
    // The queue pointers are reset to the block's own objects even when the in-process queues were
    // left open.
    a.qrp = &a.qr;
    a.qsp = &a.qs;
    a.qcp = &a.qc;

    // Two line ends, CR LF when the trace attribute asks for it, end the stop line.
    const char* twoEnds = (a.Settings()->trcpattr & kTraceAttrCrLf) ? "\r\n\r\n" : "\n\n";
    const std::string stop = EngineStopLine() + twoEnds;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trct, 0, 1, "CT", "%s", stop.c_str());
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "%s", stop.c_str());
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                  "ContClose 8.00 Last closing process end");

    // Traces are closed only after their last lines are written.
    QXWTraceClose(&a.trcp);
    QXWTraceClose(&a.trce);
    QXWTraceClose(&a.trct);
    CloseRemoteTrace(a);
    a.trclock.Delete();
    a.portlock.Delete();
    a.shutlock.Delete();
    a.proclock.Delete();
    a.txtab.clear();
    a.txtab.shrink_to_fit();
    a.xtx = 0;
    a.devid.clear();
    a.devst.clear();
    a.devss.clear();
    a.ndev = 0;
    a.thdr.clear();
    a.state.store(0);
    return kOk;
}
