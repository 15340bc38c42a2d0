// The soak's own bookkeeping: bodies that reveal damage, and the rules that
// decide whether a primary is accounted for.
#include "tests/soak/soak_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "tests/soak/soak_body.h"

namespace qx::soak {
namespace {

constexpr std::size_t kMax = 65536;
constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;

// For each size, the body must pass for its own key. A wrong key may pass only below 6 bytes.
// Flipping one bit or dropping the last byte must always fail.
TEST(SoakBody, EveryDamageIsSeen) {
    for (const std::size_t size : {0u, 2u, 3u, 6u, 257u, 258u, 70000u}) {
        SCOPED_TRACE(size);
        auto body = MakeBody(0x00110042, size);
        ASSERT_EQ(body.size(), size);
        EXPECT_TRUE(BodyIntact(body, 0x00110042));
        EXPECT_EQ(BodyIntact(body, 0x00110043), size < 6);  // the key shows from 4 payload bytes
        if (size < 2) continue;
        auto flipped = body;
        // Picks a byte near the middle. Size 2 hits index 1, size 3 index 2 (the last byte), size
        // 6 index 4 and size 257 index 129.
        flipped[size / 2 + (size > 2 ? 1 : 0)] ^= 0x10;
        EXPECT_FALSE(BodyIntact(flipped, 0x00110042));
        body.pop_back();
        EXPECT_FALSE(BodyIntact(body, 0x00110042));
    }
}

// Damage that the SECS-I checksum (a 16-bit byte sum per block of 244 body
// bytes) cannot see is told apart from damage it sees.
TEST(SoakBody, ChecksumBlindDamage) {
    // Three blocks (244, 244, 112 bytes); bit 4 is clear at even offsets, set at odd ones.
    std::vector<std::uint8_t> sent(600);
    // Adding 0x10 to a 0x0F byte gives 0x1F, and subtracting 0x10 from a 0xF0 byte gives 0xE0. So
    // an even/odd pair of such changes keeps a byte sum.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = i % 2 != 0 ? 0xF0 : 0x0F;
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, int>> changes;  // (offset, added to the byte)
        bool blind;
    };
    // With 244-byte blocks, offsets 0-243 are block 0, 244-487 block 1 and 488-599 block 2.
    // Offsets 100 and 201 share a block, while 100 and 301 do not.
    const Case cases[] = {
        {"unchanged", {}, true},
        {"one bit flipped", {{100, 0x10}}, false},
        {"two flips that cancel in one block", {{100, 0x10}, {201, -0x10}}, true},
        {"two flips that cancel across blocks", {{100, 0x10}, {301, -0x10}}, false},
        {"two flips that add up", {{100, 0x10}, {200, 0x10}}, false},
        {"cancelling in the last, short block", {{500, 0x10}, {599, -0x10}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = sent;
        for (const auto& [at, delta] : c.changes)
            got[at] = static_cast<std::uint8_t>(got[at] + delta);
        // Expected true only when bytes differ, or not at all, yet every block sum stays the same.
        EXPECT_EQ(ChecksumBlind(got, sent), c.blind);
    }
    auto shorter = sent;
    shorter.pop_back();
    // A length change is never counted as blind.
    EXPECT_FALSE(ChecksumBlind(shorter, sent));
    // Two bytes swapped keep the sum, but are no line noise.
    auto mixed = sent;
    // Bytes that differ from each other, so the swap changes two bytes and still keeps the block
    // sum.
    mixed[10] = 0x12;
    mixed[11] = 0x34;
    auto swapped = mixed;
    std::swap(swapped[10], swapped[11]);
    EXPECT_FALSE(ChecksumBlind(swapped, mixed));
}

// Each case registers one S1F1 W primary in a fresh ledger, replays its events and closes the
// ledger. It then checks which outcome and how many violations were recorded.
TEST(SoakLedger, OutcomesAndViolations) {
    const std::uint32_t x = 0x00110001;
    const auto reply = ReplyBody(x, kMax);
    // One extra byte makes a reply body that no longer matches ReplyBody for x.
    auto bad = reply;
    bad.push_back(0);
    struct Case {
        const char* name;
        std::function<void(Ledger&)> events;
        std::uint64_t replied, t3, late, disconnected;
        std::uint64_t violations;
    };
    const Case cases[] = {
        {"reply", [&](Ledger& l) { l.Reply(x, kS1F2, int(reply.size()), reply); }, 1, 0, 0, 0, 0},
        {"reply twice",
         [&](Ledger& l) {
             l.Reply(x, kS1F2, int(reply.size()), reply);
             l.Reply(x, kS1F2, int(reply.size()), reply);
         },
         1, 0, 0, 0, 1},
        {"T3, then the reply flagged -14",
         [&](Ledger& l) {
             l.T3Report(x);
             l.Reply(x, kS1F2, -14, {});
         },
         0, 1, 1, 0, 0},
        {"T3 after the reply",
         [&](Ledger& l) {
             l.Reply(x, kS1F2, int(reply.size()), reply);
             l.T3Report(x);
         },
         1, 0, 0, 0, 1},
        {"damaged reply", [&](Ledger& l) { l.Reply(x, kS1F2, int(bad.size()), bad); }, 0, 0, 0, 0,
         2},  // the damage, then the primary vanished
        {"reply to another primary",
         [&](Ledger& l) {
             l.Reply(x + 1, kS1F2, int(reply.size()), reply);
             l.T3Report(x);
         },
         0, 1, 0, 0, 1},
        {"connection ended", [&](Ledger& l) { l.ConnectionEnded(); }, 0, 0, 0, 1, 0},
        {"nothing at all", [&](Ledger&) {}, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ledger per case keeps counts and entries from leaking between cases.
        Ledger ledger(kMax);
        ledger.Sent(x, kS1F1W);
        c.events(ledger);
        // Close turns a still pending primary into a violation, which is the only violation in
        // "nothing at all".
        ledger.Close();
        const LedgerCounts n = ledger.Counts();
        EXPECT_EQ(n.replied, c.replied);
        EXPECT_EQ(n.t3, c.t3);
        EXPECT_EQ(n.lateReplies, c.late);
        EXPECT_EQ(n.disconnected, c.disconnected);
        EXPECT_EQ(n.violationCount, c.violations);
    }
}

// Two primaries fail with different codes. Each is settled, so Close finds nothing vanished, and
// each code gets its own entry in sendErrors.
TEST(SoakLedger, SendErrorSettlesByCode) {
    Ledger ledger(kMax);
    ledger.Sent(0x00110001, kS1F1W);
    ledger.Sent(0x00110002, kS1F1W);
    ledger.SendFailed(0x00110001, -8);
    ledger.SendFailed(0x00110002, -238);
    ledger.Close();
    const LedgerCounts n = ledger.Counts();
    EXPECT_EQ(n.sendError, 2u);
    EXPECT_EQ(n.sendErrors.at(-8), 1u);
    EXPECT_EQ(n.sendErrors.at(-238), 1u);
    EXPECT_EQ(n.violationCount, 0u);
}

}  // namespace
}  // namespace qx::soak
