// HSMS control procedures: Select, Deselect, Linktest, Reject and Separate in
// both directions.
//
// Receive handlers run on the connection's receive thread after the
// transaction table has been searched; they never write to the socket: every
// reply goes to the send queue as a request. Send handlers run on the send
// thread for the matching request. All return 0, 1 (the caller ends the
// connection), -42 (wrong state), -19 (unknown device, multi-session mode) or
// a negative write or queue result.
#pragma once

#include "comm/block/acb.h"
#include "comm/qdt/qdt.h"

// Select.rsp status codes (header byte 3).
namespace qx {
enum SelectStatus : int {
    kSelectOk = 0,
    kSelectAlreadyActive = 1,
    kSelectNotReady = 2,
    kSelectExhausted = 3,  // sent only for a held refused connection
    kSelectUnknownDevice = 4,
    kSelectAcceptedMulti = 6,  // success when received in multi-session mode
};
// Deselect.rsp status codes.
enum DeselectStatus : int {
    kDeselectOk = 0,
    kDeselectNotSelected = 1,
    kDeselectBusy = 2,
    kDeselectUnknownDevice = 4,
};
}  // namespace qx

// Receive handlers: the received record (header in host order) and its body length.
int RecvHSMSSelectReq(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSSelectRes(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSDeselectReq(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSDeselectRes(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSLinkTestReq(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSLinkTestRes(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSRejectReq(qx::acb& a, qx::QdtHead& rec, int len) noexcept;
int RecvHSMSSeparateReq(qx::acb& a, qx::QdtHead& rec, int len) noexcept;

// Send handlers: the request taken from the send queue.
int SendHSMSSelectReq(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSSelectRes(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSDeselectReq(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSDeselectRes(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSLinkTestReq(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSLinkTestRes(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSRejectReq(qx::acb& a, qx::QdtHead& req) noexcept;
int SendHSMSSeparateReq(qx::acb& a, qx::QdtHead& req) noexcept;
