// Per stream/function message statistics of a connection (STATISINFO bit 0):
// one table for primaries sent and one for primaries received, 128 streams by
// 129 slots (slot 0 function 0, slot k the primary 2k - 1 and its reply 2k).
// A slot's record is created by the first message that touches it. The send
// and receive threads count without a lock; every counter is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"

namespace qx {

enum StatDirection : int { kStatSent = 0, kStatReceived = 1 };
enum StatLayout : int { kStatText = 0, kStatComma = 1 };

// The 64-byte record as the application reads it.
struct StatRecord {
    std::int32_t primary = 0;  // primaries counted
    std::int32_t second = 0;   // replies that closed a timed primary
    std::int32_t async = 0;    // replies with no primary pending
    std::int32_t t3to = 0;     // primaries whose reply timed out (S9F9)
    std::int32_t s9[7] = {};   // S9F1, F3, F5, F7, F9, F11, F13 naming this slot
    std::uint8_t reserved[4] = {};
    std::int64_t pending = 0;  // ms tick of the last primary counted; 0 none pending
    std::int64_t total = 0;    // sum of reply times, ms
};
static_assert(sizeof(StatRecord) == 64);

class MessageStatistics {
  public:
    static constexpr int kStreams = 128;
    static constexpr int kSlots = 129;

    MessageStatistics() = default;
    MessageStatistics(const MessageStatistics&) = delete;
    MessageStatistics& operator=(const MessageStatistics&) = delete;

    // Counts one data message written (kStatSent) or received; `mhead_secs1`
    // selects the SECS-I form of the header named in an S9 body.
    void Count(int direction, const SecsHeader& head, std::span<const std::uint8_t> body,
               bool mhead_secs1, std::int64_t now_ms) noexcept;
    // Zeroes every record; records stay allocated.
    void Reset() noexcept;
    // Copy of a record: 0, -2 when it does not exist, -3 when its first four
    // counters are all 0.
    int Read(int direction, int stream, int slot, StatRecord& out) const noexcept;

  private:
    struct Cell {
        std::atomic<std::int32_t> primary{0};
        std::atomic<std::int32_t> second{0};
        std::atomic<std::int32_t> async{0};
        std::atomic<std::int32_t> t3to{0};
        std::array<std::atomic<std::int32_t>, 7> s9{};
        std::atomic<std::int64_t> pending{0};
        std::atomic<std::int64_t> total{0};
    };
    static constexpr std::size_t kCells = 2u * kStreams * kSlots;

    static std::size_t Index(int direction, int stream, int slot) noexcept;
    // The cell of a slot, created on first use; null when it cannot be made.
    Cell* Touch(int direction, int stream, int slot) noexcept;

    std::array<std::atomic<Cell*>, kCells> cells_{};  // non-owning; owned_ keeps them
    std::mutex create_;
    std::vector<std::unique_ptr<Cell>> owned_;
};

// Creates the tables when STATISINFO bit 0 is set and shares them with `acbu`.
void StatisticsCreate(acb& a) noexcept;
// Drops the engine's and the application's reference.
void StatisticsRelease(acb& a) noexcept;
// Counts a data message (no-op without tables); direction kStatSent/kStatReceived.
void StatisticsCount(acb& a, int direction, const SecsHeader& head,
                     std::span<const std::uint8_t> body) noexcept;
void StatisticsCount(acb& a, int direction, const SecsHeader& head,
                     std::span<const std::uint8_t> body, std::int64_t now_ms) noexcept;
void StatisticsReset(acb& a) noexcept;
// Writes both tables to the communication trace in the text or comma layout.
void StatisticsReport(acb& a, int layout) noexcept;
// Reads a record by direction and stream/function word (stream << 8 |
// function): 0 with a copy, -1 without statistics, -2 no record, -3 all zero.
int StatisticsRead(const acb& a, int direction, int sf, StatRecord& out) noexcept;

}  // namespace qx
