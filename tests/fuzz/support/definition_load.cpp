/*
 * Runs one definition-file fuzz case. It reads a limits byte and an options byte, writes the rest
 * of the input into a MemFile and loads it into a fresh MdTableSet; a failed load may only report
 * memory or one of the table-full codes, and must leave the set unloaded. After a good load,
 * CheckTables bounds every count and index, both dump forms run, and up to eight defined messages
 * are matched against each fixed body in three directions and rendered with names. The tables are
 * checked again at the end, so naming and rendering must leave them within bounds.
 */
#include "tests/fuzz/support/definition_load.h"

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "comm/mdmssg/md_naming_connection.h"
#include "comm/mdmssg/md_table_set.h"
#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/mem_file.h"
#include "util/base/result.h"

namespace qx::fuzz {
namespace {

// Bodies to match: empty, one list of U4, a list of two texts, nested lists.
const std::vector<std::vector<std::uint8_t>> kBodies = {
    {},
    {0x01, 0x03, 0xB1, 0x04, 0, 0, 0, 5, 0xB1, 0x04, 0, 0, 0, 6, 0xB1, 0x04, 0, 0, 0, 7},
    {0x01, 0x02, 0x41, 0x02, 'O', 'K', 0x41, 0x00},
    {0x01, 0x02, 0xA5, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x21, 0x01, 0x00, 0x01, 0x00},
    {0x01, 0x03, 0xB1, 0x04, 0, 0,    0,    1,    0xA9, 0x02, 0, 2, 0x01, 0x01, 0x01, 0x02, 0xB1,
     0x04, 0,    0,    0,    9, 0x01, 0x01, 0xA1, 0x08, 0,    0, 0, 0,    0,    0,    0,    3},
    {0x25, 0x01, 0x01},
};

// Choice 0 keeps the default limits; any other byte makes small ones. For example 0x93 gives items
// 2+3=5, messages 1+1=2, message_items 1+19=20, and pool 16 because bit 7 is set.
MdLimits PickLimits(std::uint8_t choice) {
    MdLimits limits;
    if (choice == 0) return limits;
    limits.items = 2 + (choice & 0x0F);
    limits.messages = 1 + ((choice >> 4) & 0x07);
    limits.message_items = 1 + (choice & 0x1F);
    limits.pool = (choice & 0x80) ? 16 : 256;
    return limits;
}

void CheckTables(const MdTables& t) {
    // Item numbers start at kMdFirstItem, so nitem is never below it even with no items defined.
    FUZZ_CHECK(t.nitem >= kMdFirstItem && t.nitem <= t.limits.items);
    FUZZ_CHECK(t.nmssg >= 0 && t.nmssg <= t.limits.messages);
    FUZZ_CHECK(t.nmitem >= 0 && t.nmitem <= t.limits.message_items);
    FUZZ_CHECK(t.npool >= 0 && t.npool <= t.limits.pool);
    for (int m = 0; m < t.nmssg; ++m) {
        const MdMessage& msg = t.messages[static_cast<std::size_t>(m)];
        // Each message's run of message items, first to first+count, must lie inside the nmitem
        // entries in use.
        FUZZ_CHECK(msg.count >= 0 && msg.first >= 0 && msg.first + msg.count <= t.nmitem);
    }
    for (int i = 0; i < t.nmitem; ++i) {
        const MdMessageItem& mi = t.mitems[static_cast<std::size_t>(i)];
        // A message item must refer to an item that is already defined.
        FUZZ_CHECK(mi.item >= 0 && mi.item < t.nitem);
        for (int v = 0; v < kMdValueCount; ++v) {
            // Every one of the kMdValueCount values must lie wholly inside the used part of the
            // pool.
            FUZZ_CHECK(mi.size[v] >= 0 && mi.offset[v] >= 0 &&
                       mi.offset[v] + mi.size[v] <= t.npool);
        }
    }
}

// Walks a body with the names of the definitions in every text style.
void RenderNamed(MdTableSet& set, std::span<const std::uint8_t> body, int sf) {
    MdNamingConnection conn(&set);
    SecsHeader head{};
    // sf carries the stream in its high byte and the function in its low byte, so 0x0102 becomes
    // stream 1, function 2.
    head.stream = static_cast<std::uint8_t>(sf >> 8);
    head.function = static_cast<std::uint8_t>(sf);
    char name[kMdNameSize];
    auto ctx = std::make_unique<MssgGetContext>();
    FUZZ_CHECK(QXSMssgGetInit(ctx.get(), kMssgOctal, body.data(), static_cast<int>(body.size()),
                              &conn, &head, name, sizeof name) == 0);
    char line[256];
    for (int i = 0; i < 1000; ++i) {
        // Successive lines cycle through the eight text styles, line i using style i mod 8.
        const int flags = kTextNames | ((i % 8) << kTextStyleShift);
        // The walk ends at the first negative return, or after 1000 lines at most.
        if (QXSMssgGetItemText(ctx.get(), flags, body.data(), nullptr, nullptr, line, sizeof line) <
            0) {
            break;
        }
    }
    QXSMssgGetEnd(ctx.get());
}

}  // namespace

void RunDefinitionLoad(const std::uint8_t* data, std::size_t size, int syntax) {
    FuzzInput in(data, size);
    MdConnectionInfo conn;
    conn.limits = PickLimits(in.Byte());
    // Only bit 0 of the options byte is used.
    conn.secsmode = (in.Byte() & 1) ? kMdSecsmodeEquipment : 0;
    conn.xmsgsize = 65536;
    const MemFile file(in.Rest());
    FUZZ_CHECK(!file.Path().empty());

    MdTableSet set;
    const int rc = set.Load(syntax | kMdCreateLock, conn, file.Path());
    if (rc != 0) {
        // Besides kNoMemory, only the codes from kMdPoolFull up to kMdItemFull are allowed.
        FUZZ_CHECK(rc == kNoMemory || (rc <= kMdItemFull && rc >= kMdPoolFull));
        FUZZ_CHECK(!set.IsLoaded());
        return;
    }
    const MdTables& t = set.Tables();
    CheckTables(t);
    (void)set.Dump(0);
    (void)set.Dump(kMdDumpNoMessageItems);

    // Only the first eight messages are matched, each against every fixed body.
    const int messages = std::min(t.nmssg, 8);
    for (int m = 0; m < messages; ++m) {
        // Bit 15 of sf is masked off before it is used as stream and function.
        const int sf = t.messages[static_cast<std::size_t>(m)].sf & 0x7FFF;
        for (const auto& body : kBodies) {
            for (const int direction : {0, kMdDirectionSend, kMdDirectionReceive}) {
                MssgNaming naming;
                (void)set.Name(direction << kMdDirectionShift, body, sf, naming);
                // A naming can never hold more item names than the body has bytes.
                FUZZ_CHECK(naming.itemNames.size() <= body.size());
            }
        }
        // Each message renders one body, chosen by m mod the number of bodies; with six bodies,
        // message 7 uses body 1.
        RenderNamed(set, kBodies[static_cast<std::size_t>(m) % kBodies.size()], sf);
    }
    CheckTables(t);
}

}  // namespace qx::fuzz
