/*
 * Keeps a process-wide table, guarded by one mutex, of blocks that share a listening port; entry 0
 * is never used. Register takes a free entry and finds the port's listener. AdoptPort makes a
 * listening entry the owner of the port's other entries. Choose and Release hand an accepted
 * socket to an entry or give it back. StartReader runs the entry's receive thread, whose end
 * clears sock and reading and signals idle_. Free waits for that signal before clearing the entry.
 */
#include "comm/hsmsconn/port_table.h"

#include "comm/hsmsconn/hsms_conn.h"
#include "util/base/result.h"

namespace qx {

SharedPortTable& SharedPortTable::Instance() noexcept {
    static SharedPortTable table;
    return table;
}

int SharedPortTable::Register(acb& a, int port, int& listener) noexcept {
    std::lock_guard hold(mu_);
    listener = 0;
    int self = -1;
    for (int i = 1; i <= kSharedPortEntries; ++i) {
        PortEntry& e = entries_[static_cast<std::size_t>(i)];
        // The lowest entry that is free and not reading becomes this block's. The first entry with
        // the same nonzero port that listens itself (owner 0) is the listener.
        if (e.port == 0 && !e.reading && self < 0) self = i;
        if (port != 0 && e.port == port && e.owner == 0 && listener == 0) listener = i;
    }
    // Returns -1 when all 64 entries are taken.
    if (self < 0) return -1;
    PortEntry& e = entries_[static_cast<std::size_t>(self)];
    e.port = port;
    e.owner = listener;
    e.sock = 0;
    e.target = &a;
    return self;
}

void SharedPortTable::AdoptPort(int self, int port) noexcept {
    std::lock_guard hold(mu_);
    entries_[static_cast<std::size_t>(self)].port = port;
    for (int i = 1; i <= kSharedPortEntries; ++i) {
        PortEntry& e = entries_[static_cast<std::size_t>(i)];
        if (i != self && e.port == port) e.owner = self;
    }
}

int SharedPortTable::Choose(int self, int port, int sd, acb*& target) noexcept {
    std::lock_guard hold(mu_);
    int chosen = 0;
    PortEntry& own = entries_[static_cast<std::size_t>(self)];
    // The listener's own entry comes first. For example, if it is busy and entries 3 and 5 of the
    // port are free, entry 3 is chosen.
    if (own.sock == 0 && !own.reading) {
        chosen = self;
    } else {
        for (int i = 1; i <= kSharedPortEntries && chosen == 0; ++i) {
            const PortEntry& e = entries_[static_cast<std::size_t>(i)];
            if (e.port == port && e.owner == self && e.sock == 0 && !e.reading) chosen = i;
        }
    }
    if (chosen == 0) return 0;
    PortEntry& e = entries_[static_cast<std::size_t>(chosen)];
    e.sock = sd;
    target = e.target;
    return chosen;
}

void SharedPortTable::Release(int entry, int sd) noexcept {
    std::lock_guard hold(mu_);
    PortEntry& e = entries_[static_cast<std::size_t>(entry)];
    // The entry is cleared only if it still holds sd, so a later hand-over is kept.
    if (e.sock == sd) e.sock = 0;
}

Thread SharedPortTable::TakeReader(int entry) noexcept {
    std::lock_guard hold(mu_);
    return std::move(entries_[static_cast<std::size_t>(entry)].reader);
}

int SharedPortTable::StartReader(int entry, std::size_t stack) noexcept {
    // The join happens outside the lock, because the ending thread takes mu_ itself.
    TakeReader(entry).Join();
    std::lock_guard hold(mu_);
    PortEntry& e = entries_[static_cast<std::size_t>(entry)];
    acb* target = e.target;
    e.reading = true;
    int rc = kFailed;
    try {
        // reading is set before the start, so Free waits for this thread even before it runs.
        rc = e.reader.Start(stack, [this, entry, target] {
            (void)ThreadRecvHSMS(*target);
            std::lock_guard done(mu_);
            PortEntry& me = entries_[static_cast<std::size_t>(entry)];
            me.sock = 0;
            me.reading = false;
            idle_.notify_all();
        });
    } catch (...) {
        rc = kNoMemory;
    }
    if (rc != kOk) {
        e.reading = false;
        e.sock = 0;
    }
    return rc;
}

void SharedPortTable::Free(int entry) noexcept {
    if (entry <= 0) return;
    Thread last;
    {
        std::unique_lock hold(mu_);
        PortEntry& e = entries_[static_cast<std::size_t>(entry)];
        // The wait lasts until the entry's receive thread has cleared reading and notified idle_.
        idle_.wait(hold, [&e] { return !e.reading; });
        last = std::move(e.reader);
        e.port = 0;
        e.owner = 0;
        e.sock = 0;
        e.target = nullptr;
    }
    // The join happens after unlocking, for the same reason as in StartReader.
    last.Join();
}

}  // namespace qx
