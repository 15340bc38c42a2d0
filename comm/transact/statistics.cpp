/*
 * Keeps message counters per direction, stream and slot, and the entry points that reach them
 * through the connection block's shared pointer. A primary is counted in its own direction's cell,
 * which also records its start tick. A reply closes the pending primary in the opposite
 * direction's cell. S9 primaries are also charged to the slot their body names. Cells are made
 * lazily under a mutex and are then reached without a lock through atomic pointers.
 */
#include "comm/transact/statistics.h"

#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kS9Stream = 9;
constexpr int kMheadOffset = 2;
constexpr std::size_t kMheadBody = kMheadOffset + 10;
constexpr std::uint32_t kStatisticsOn = 0x1;

// Pairs a primary with its reply: functions 1 and 2 give slot 1, 3 and 4 give slot 2, and 0 gives
// slot 0.
int SlotOf(int function) noexcept {
    return (function + 1) / 2;
}

}  // namespace

// Direction picks a block of 128 * 129 cells, and stream picks a row of 129. Example: direction 1,
// stream 6, slot 6 gives (128 + 6) * 129 + 6 = 17292.
std::size_t MessageStatistics::Index(int direction, int stream, int slot) noexcept {
    return (static_cast<std::size_t>(direction & 1) * kStreams + static_cast<std::size_t>(stream)) *
               kSlots +
           static_cast<std::size_t>(slot);
}

MessageStatistics::Cell* MessageStatistics::Touch(int direction, int stream, int slot) noexcept {
    std::atomic<Cell*>& at = cells_[Index(direction, stream, slot)];
    // Fast path without the lock. The acquire pairs with the release store below, so a non-null
    // pointer always shows a fully built cell.
    if (Cell* c = at.load(std::memory_order_acquire)) return c;
    try {
        std::lock_guard hold(create_);
        // Checked again under the lock, so two threads racing on a slot's first message make only
        // one cell.
        if (Cell* c = at.load(std::memory_order_acquire)) return c;
        owned_.push_back(std::make_unique<Cell>());
        Cell* c = owned_.back().get();
        at.store(c, std::memory_order_release);
        return c;
    } catch (...) {
        return nullptr;  // left out silently; counting skips it
    }
}

void MessageStatistics::Count(int direction, const SecsHeader& head,
                              std::span<const std::uint8_t> body, bool mhead_secs1,
                              std::int64_t now_ms) noexcept {
    const int dir = direction & 1;
    const int other = dir ^ 1;
    const int stream = head.Stream();
    const int function = head.Function();
    const int slot = SlotOf(function);
    Cell* own = Touch(dir, stream, slot);
    Cell* opposite = Touch(other, stream, slot);

    // Odd functions are primaries: count it and start its reply time at now.
    if (function & 1) {
        if (own != nullptr) {
            own->primary.fetch_add(1, std::memory_order_relaxed);
            own->pending.store(now_ms, std::memory_order_relaxed);
        }
    } else if (opposite != nullptr) {
        // A reply belongs to the primary of the other direction.
        const std::int64_t pending = opposite->pending.exchange(0, std::memory_order_relaxed);
        // When no tick is pending (never set, taken by an earlier reply, or cleared by S9F9), the
        // reply counts as asynchronous. Because exchange takes the tick, only one reply closes
        // each primary.
        if (pending <= 0) {
            opposite->async.fetch_add(1, std::memory_order_relaxed);
        } else {
            opposite->second.fetch_add(1, std::memory_order_relaxed);
            opposite->total.fetch_add(now_ms - pending, std::memory_order_relaxed);
        }
    }

    // Only S9 primaries F1..F13 whose body holds the 2-byte item header plus 10 header bytes are
    // charged to the named message.
    if (stream != kS9Stream || (function & 1) == 0 || function > 13 || body.size() < kMheadBody) {
        return;
    }
    const auto wire = body.subspan(kMheadOffset).first<10>();
    const SecsHeader named = mhead_secs1 ? HeaderFromWireSecs1(wire) : HeaderFromWireHsms(wire);
    const int s = named.Stream();
    const int f = named.Function();
    const int named_slot = SlotOf(f);
    Cell* same = Touch(dir, s, named_slot);
    Cell* opp = Touch(other, s, named_slot);
    // S9F9 is charged to the named slot in the same direction. Its pending tick is cleared, so a
    // late reply counts as asynchronous.
    if (function == 9) {
        if (same != nullptr) {
            same->t3to.fetch_add(1, std::memory_order_relaxed);
            same->s9[4].fetch_add(1, std::memory_order_relaxed);
            same->pending.store(0, std::memory_order_relaxed);
        }
        return;
    }
    // The named message is a primary of the other side when f is odd.
    Cell* target = (f & 1) ? opp : same;
    // function / 2 maps F1, F3 .. F13 to s9[0..6]; for example, S9F7 adds to s9[3].
    if (target != nullptr) target->s9[static_cast<std::size_t>(function / 2)].fetch_add(1);
}

void MessageStatistics::Reset() noexcept {
    for (auto& at : cells_) {
        Cell* c = at.load(std::memory_order_acquire);
        if (c == nullptr) continue;
        c->primary = 0;
        c->second = 0;
        c->async = 0;
        c->t3to = 0;
        for (auto& v : c->s9) v = 0;
        c->pending = 0;
        c->total = 0;
    }
}

int MessageStatistics::Read(int direction, int stream, int slot, StatRecord& out) const noexcept {
    if (stream < 0 || stream >= kStreams || slot < 0 || slot >= kSlots) return kNotFound;
    const Cell* c = cells_[Index(direction, stream, slot)].load(std::memory_order_acquire);
    if (c == nullptr) return kNotFound;
    out = StatRecord{};
    out.primary = c->primary.load();
    out.second = c->second.load();
    out.async = c->async.load();
    out.t3to = c->t3to.load();
    for (std::size_t i = 0; i < c->s9.size(); ++i) out.s9[i] = c->s9[i].load();
    out.pending = c->pending.load();
    out.total = c->total.load();
    // -3 marks a record that exists but has no traffic, for example after Reset.
    if (out.primary == 0 && out.second == 0 && out.async == 0 && out.t3to == 0) return -3;
    return kOk;
}

void StatisticsCreate(acb& a) noexcept {
    if ((a.statisinfo & kStatisticsOn) == 0) return;
    try {
        auto tables = std::make_shared<MessageStatistics>();
        a.stats.store(tables);
        // The application's block gets the same tables, so its reads see the engine's counts.
        if (a.acbu != nullptr && a.acbu != &a) a.acbu->stats.store(tables);
    } catch (...) {
        // Without memory there are no statistics; counting and reading skip them.
    }
}

void StatisticsRelease(acb& a) noexcept {
    if (a.acbu != nullptr && a.acbu != &a) a.acbu->stats.store(nullptr);
    a.stats.store(nullptr);
}

void StatisticsCount(acb& a, int direction, const SecsHeader& head,
                     std::span<const std::uint8_t> body) noexcept {
    StatisticsCount(a, direction, head, body, MonotonicMs());
}

void StatisticsCount(acb& a, int direction, const SecsHeader& head,
                     std::span<const std::uint8_t> body, std::int64_t now_ms) noexcept {
    // The loaded pointer keeps the tables alive for this whole count, even if StatisticsRelease
    // runs meanwhile.
    const std::shared_ptr<MessageStatistics> tables = a.stats.load();
    if (tables == nullptr) return;
    const bool secs1 = (a.Settings()->secsmode & 0x1) == 0;
    tables->Count(direction, head, body, secs1, now_ms);
}

void StatisticsReset(acb& a) noexcept {
    if (const auto tables = a.stats.load()) tables->Reset();
}

int StatisticsRead(const acb& a, int direction, int sf, StatRecord& out) noexcept {
    const auto tables = a.stats.load();
    if (tables == nullptr) return kFailed;
    // Example: sf 0x0103 gives stream 1, function 3, slot 2.
    const int stream = (sf >> 8) & 0x7F;
    const int function = sf & 0xFF;
    return tables->Read(direction, stream, SlotOf(function), out);
}

}  // namespace qx
