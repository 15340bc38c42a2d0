// The lock between the readers of a block that any thread may call at any
// moment (its status and settings: comm/api/link_readers.cpp,
// comm/api/comm_readers.cpp) and the changes of the block's structure: the
// parameter load of an open (QXSLibLoadParams), the opening and closing of its
// queues, and Reset(), which destroys and rebuilds every member. Readers take
// it shared, those changes exclusively. Sending, receiving and the engine's
// loops never take it.
//
// It lives outside the block, chosen by the block's address from a fixed set,
// because Reset() rebuilds every member: a lock inside the block would be
// destroyed under its own holders. Two blocks may share one, so a holder
// keeps it only for one copy or one structural step, never across a wait for
// another thread.
//
// Lock order: this lock first, then the block's own locks (the settings slot,
// a queue's mutex, trace and block locks, met inside a reader or a change);
// never taken while one of those is held.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "comm/block/acb_types.h"

namespace qx {

// The lock that guards the structure of the block at `a`.
std::shared_mutex& BlockViewMutex(const acb* a) noexcept;

// Held by a reader while it copies what it reports.
[[nodiscard]] inline std::shared_lock<std::shared_mutex> ReadBlockView(const acb* a) {
    return std::shared_lock(BlockViewMutex(a));
}

// Held while the block's vectors, fixed parameters, queues or members change.
[[nodiscard]] inline std::unique_lock<std::shared_mutex> ChangeBlockView(const acb* a) {
    return std::unique_lock(BlockViewMutex(a));
}

}  // namespace qx
