// Link state `xstat` and per-device states `devst` of an HSMS connection as
// the control engine keeps them. Every change is mirrored into the
// application's block and reported by a "Status change" line in the process
// trace. The states are plain writes from the receive, send and control
// threads; only TCPShutdown is serialised (by the shutdown lock).
#pragma once

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "comm/qdt/qdt.h"

namespace qx {

// True when SECSMODE selects the multi-session mode (one session per device).
[[nodiscard]] bool HsmsMultiSession(const acb& a) noexcept;

// Device index of a header's session id in the DEVID list, or -1 for an
// unknown id and for the control session id 0xFFFF.
[[nodiscard]] int HsmsDeviceIndex(const acb& a, const SecsHeader& head) noexcept;

// Copies the states (when the application runs the engine in-process, open
// mode kOpenInProcess) and the socket numbers into the application's block.
void MirrorStates(acb& a) noexcept;

// Writes the "Status change" line when `xstat` or a device state differs from
// the values last reported, then records the current values as reported.
void ReportStatusChange(acb& a) noexcept;

// Answers a state report request (kReqReport) on the send-result queue:
// rtn = link state, body = the device states, one byte each (as many as fit
// a send-result record). Returns the put's result.
int PostStateReport(acb& a, const QdtHead& request) noexcept;

// Most device states a state report carries: a send-result slot keeps 32
// bytes of a record.
inline constexpr int kStateReportDevices = 64 - 32 - kQdtOverhead;

}  // namespace qx

// Sets every device state and `xstat` to value; mirror and status line.
void ContHSMSSetupDStat(qx::acb& a, int value) noexcept;

// new = fail_value when outcome < 0, else ok_value. Multi-session: device pos
// (when >= 0) takes it and `xstat` follows the summary rule; single session:
// ContHSMSSetupDStat(new).
void SendHSMSSetupXStat(qx::acb& a, int request, int pos, int outcome, int ok_value,
                        int fail_value) noexcept;

// Moves a device (multi-session) or the link to new_state when it is in
// `required` (< 1: any state). Returns 0, -19 (multi-session, no device while a
// state is required) or -42 (another state).
int RecvHSMSSetupXStat(qx::acb& a, int request, int pos, int required, int new_state) noexcept;

// Compares the device state (multi-session) or `xstat` with reference:
// below gives if_below, above gives if_above, equal 0; multi-session without
// a device gives 4.
int RecvHSMSCheckXStat(const qx::acb& a, int request, int pos, int reference, int if_below,
                       int if_above) noexcept;

// 0 when the request's mode bit 1 (no state check) is set or the state lies in
// lowest..highest; -19 for no device in multi-session mode; else -42.
int SendHSMSCheckXStat(const qx::acb& a, const qx::QdtHead& request, int pos, int lowest,
                       int highest) noexcept;

// 1 when no device is selecting or selected, else 0.
int HSMSCheckTerminate(const qx::acb& a) noexcept;

// Mode 0: ends the connection exactly once per connection (`fshut`), closing
// the socket, resetting every state to 0 and writing a SHUTDOWN record; any
// number of threads may call it at once. Mode 1: closes the listening sockets
// and writes a TERMINATE record. wait_ms is slept after a socket is closed.
void TCPShutdown(qx::acb& a, int mode, int wait_ms) noexcept;
