/*
 * Turns a result code into a short English name by a linear search of a fixed table.
 */
#include "util/base/result.h"

namespace qx {

namespace {
struct Entry {
    int code;
    const char* name;
};
// The table has 33 entries and each code appears once. Codes not listed, such as -3 or -941 to
// -944, fall through to "error".
constexpr Entry kNames[] = {
    {kOk, "ok"},
    {kFailed, "failed"},
    {kNotFound, "not found"},
    {kTerminate, "terminate requested"},
    {kOpenFailed, "cannot open device"},
    {kTooLarge, "message too large"},
    {kNotReady, "not ready"},
    {kNotOpen, "not open"},
    {kNoMemory, "out of memory"},
    {kClosing, "closing"},
    {kNoTransaction, "no open transaction"},
    {kAlreadyOpen, "already open"},
    {kUnknownDevice, "device id not configured"},
    {kInvalid, "invalid argument"},
    {kFull, "table or queue full"},
    {kWrongState, "wrong state"},
    {kPeerClosed, "peer closed"},
    {kQueueEmpty, "queue empty"},
    {kTimeLimit, "time limit reached"},
    {kNoSendResult, "no send result within T3"},
    {kNoRecord, "no record"},
    {kConnectFailed, "connect failed"},
    {kIllegalBlock, "illegal block number"},
    {kT1Timeout, "T1 timeout"},
    {kT2Timeout, "T2 timeout"},
    {kT3Timeout, "T3 timeout"},
    {kT4Timeout, "T4 timeout"},
    {kT5Timeout, "T5 timeout"},
    {kT6Timeout, "T6 timeout"},
    {kT7Timeout, "T7 timeout"},
    {kT8Timeout, "T8 timeout"},
    {kRetryOver, "retry over"},
    {kPollTimeout, "poll timeout"},
};
}  // namespace

// Every result is a string literal, so the returned name stays valid for the whole run and needs
// no freeing.
const char* ResultName(int code) noexcept {
    for (const auto& e : kNames) {
        if (e.code == code) return e.name;
    }
    return "error";
}

}  // namespace qx
