// The interface addressed by numbers instead of pointers: up to 64 blocks and
// 64 message contexts kept in process-wide tables, numbered 1 to 64. An
// unused number gives -9, a full table -28.
#pragma once

#include <cstdint>

#include "comm/api/qxscomm.h"

inline constexpr int kQxsHandleSlots = 64;

// Makes a block and opens it; returns its number or a negative code.
int QXSHCommOpen(int mode, const char* ini, const char* section, qx::RecvCallback cbrecv,
                 std::uint64_t cbrecv_user, qx::SendCallback cbsend, std::uint64_t cbsend_user,
                 qx::TraceCallback fnctrc, std::uint64_t fnctrc_user) noexcept;
// Closes the block and frees its number.
int QXSHCommClose(int h, int mode) noexcept;
std::int64_t QXSHCommSendEx(int h, int mode, int devid, int sf, std::uint32_t xid, const void* body,
                            int len, void* head, const void* extra) noexcept;
std::int64_t QXSHCommSend(int h, int mode, int devid, int sf, std::uint32_t xid, const void* body,
                          int len, void* head) noexcept;
int QXSHCommRecv(int h, int mode, int* devid, int* sf, std::uint32_t* xid, void* buffer, int size,
                 void* head) noexcept;
int QXSHCommGetStatus(int h) noexcept;
int QXSHCommGetDevStatus(int h, int devid) noexcept;
int QXSHCommGetError(int h, int* code, int* step) noexcept;

// Message contexts on block h; a context's number is freed by its End call.
int QXSHMssgPutInit(int h, int flags, void* body, int capacity) noexcept;
int QXSHMssgPutItem(int c, int flags, void* body, std::uint32_t item_type, int count,
                    const void* values) noexcept;
int QXSHMssgPutEnd(int c) noexcept;
int QXSHMssgGetInit(int h, int flags, const void* body, int length) noexcept;
int QXSHMssgGetItem(int c, int flags, const void* body, std::uint32_t* item_type, int* unit,
                    int* count, void* values, int size) noexcept;
int QXSHMssgGetEnd(int c) noexcept;
