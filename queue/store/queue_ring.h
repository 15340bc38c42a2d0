// The ring discipline of a queue over any store. Callers hold the store's lock.
#pragma once

#include <cstddef>

#include "queue/store/queue_store.h"

namespace qx {

// Appends one record; returns the stored length or a negative code.
int RingPut(QueueObject& q, QueueStore& s, int flags, const std::byte* record, int length) noexcept;

// Takes the oldest unread record into buffer; returns the copied length,
// kQueueEmpty or a negative code. slot may be null.
int RingGet(QueueObject& q, QueueStore& s, int flags, std::byte* buffer, int size,
            QueueSlotHeader* slot) noexcept;

// 1 when an unread record may be waiting, 0 when not, or a negative code.
int RingHasUnread(QueueObject& q, QueueStore& s) noexcept;

// Number of records a put can still add without dropping one, or a negative code.
int RingFree(QueueObject& q, QueueStore& s) noexcept;

}  // namespace qx
