// The internal queue record `qdt`: everything that passes between the
// application side and the control engine, on all three queues, is one such
// record. A 26-byte head (host byte order) is followed by the message body:
//
//   0 req (u8)   1 mode (u8)   2 rtn (i16)   4 len (i32)   8 xmod (2 bytes)
//  10 xpr0 (2 bytes)   12 xpr1 (2 x i16)   16 SecsHeader (10 bytes)   26 body
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/mssg/secs_header.h"

namespace qx {

inline constexpr int kQdtHeadSize = 26;
// A record with a body is put with two spare bytes after it.
inline constexpr int kQdtOverhead = kQdtHeadSize + 2;

// `mode` bits of a send-queue request.
inline constexpr int kQdtModePostResult = 0x01;    // answer on the send-result queue
inline constexpr int kQdtModeNoStateCheck = 0x02;  // send without checking the link state

// Requests on the send queue, read by the send thread.
enum QdtRequest : int {
    kReqData = 0,         // data message (application, or the engine's S9Fx)
    kReqSelectReq = 1,    // Select.req
    kReqSelectRsp = 2,    // Select.rsp, rtn = select status
    kReqDeselectReq = 3,  // Deselect.req
    kReqDeselectRsp = 4,  // Deselect.rsp, rtn = deselect status
    kReqLinktestReq = 5,  // Linktest.req
    kReqLinktestRsp = 6,  // Linktest.rsp
    kReqRejectReq = 7,    // Reject.req, rtn = reason, header = the rejected message's
    kReqSeparateReq = 9,  // Separate.req (after T6)
    kReqConnect = 91,     // application: connect (active mode)
    kReqSelect = 92,      // application: select
    kReqReject = 97,      // application: reject, rtn = kRejectReasonGiven | reason
    kReqDeselect = 98,    // application: deselect
    kReqSeparate = 99,    // application: separate; also the close call before 127
    kReqComment = 121,    // body: 32-byte source name + text; header's last word a line
    kReqReport = 122,     // an application that opens on an engine in another process asks
                          // for the states; answered on the send-result queue with rtn =
                          // link state and one byte per device state in the body
    kReqTerminate = 127,  // close: ends the send procedure
};

// kReqReject: the reason code in the low byte of rtn comes with this flag.
inline constexpr int kRejectReasonGiven = 0x100;

// Records on the receive queue (and the engine's closing answer on the
// send-result queue); `rtn` as noted.
enum QdtEvent : int {
    kEvtData = 0,         // data message; rtn 0 or -19, -7, -14; negative without body
    kEvtS9F1Report = 66,  // an S9 message the engine sent itself (S9F1, S9F7, S9F11, S9F9)
    kEvtS9F7Report = 67,
    kEvtS9F11Report = 68,
    kEvtS9F9Report = 69,
    kEvtT3Timeout = 83,    // header of the primary
    kEvtT6Timeout = 86,    // header of the Deselect.req or Linktest.req
    kEvtT7Timeout = 87,    // header of the Select.req, or rtn -987 without
    kEvtT8Timeout = 88,    // rtn -988
    kEvtRecvTimeout = 90,  // nothing received for TORECV; rtn -990
    kEvtConnected = 91,
    kEvtSelected = 92,   // rtn = select status
    kEvtSeparated = 96,  // one session separated (HSMS-GS); rtn = result
    kEvtRejected = 97,   // header of the Reject.req
    kEvtDeselected = 98,
    kEvtDisconnected = 99,  // rtn = result
    kEvtBreak = 126,        // ended by a break flag; send-result queue: closed with break
    kEvtClosed = 127,       // send-result queue: the engine has closed
};

// Size of the 32-byte source name at the start of a comment body.
inline constexpr int kQdtCommentSourceSize = 32;

// Tags that trace lines use for the queues.
inline constexpr const char* kQueueTagRecv = "USER";
inline constexpr const char* kQueueTagResult = "CONT";
inline constexpr const char* QueueTagSend(bool hsms) noexcept {
    return hsms ? "HSMS" : "SECS";
}

struct QdtHead {
    int req = 0;             // QdtRequest or QdtEvent, 0..255
    int mode = 0;            // kQdtMode... bits, 0..255
    int rtn = 0;             // result, status or reason (16 bits)
    int len = 0;             // body bytes after the head
    std::uint8_t xmod[2]{};  // carried unchanged
    std::uint8_t xpr0[2]{};  // carried unchanged
    std::int16_t xpr1[2]{};  // carried unchanged
    SecsHeader header{};     // host order
};

// Length a record is put with: 26 without body, len + 28 with one.
constexpr int QdtPutLength(int len) noexcept {
    return len > 0 ? len + kQdtOverhead : kQdtHeadSize;
}
// Buffer a reader needs for bodies of up to xmsgsize bytes.
constexpr std::size_t QdtReadBufferSize(int xmsgsize) noexcept {
    return static_cast<std::size_t>(xmsgsize > 0 ? xmsgsize : 0) + kQdtOverhead;
}

// Writes head and body into out; `len` is taken from the body. Returns the put
// length (QdtPutLength), -7 when out is too small or the body is over 2 GiB.
[[nodiscard]] int QdtBuild(std::span<std::uint8_t> out, const QdtHead& head,
                           std::span<const std::uint8_t> body) noexcept;

// Reads a record as taken from a queue. Returns len with the whole body in
// `body`; -7 when the record was cut (body holds the bytes present); -22 when
// it is shorter than a head or its len is negative.
[[nodiscard]] int QdtRead(std::span<const std::uint8_t> record, QdtHead& head,
                          std::span<const std::uint8_t>& body) noexcept;

// Request for the control-request bits 0x0F00 of the application's send mode:
// 0 data, 1 connect, 2 select, 7 reject, 8 deselect, 9 separate; -22 otherwise.
[[nodiscard]] int QdtRequestForSendMode(int mode) noexcept;

}  // namespace qx
