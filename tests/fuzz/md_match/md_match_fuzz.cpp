// Matches a received body against the sample definitions, as the trace does
// when it names messages. Input: one byte choosing the side (host or
// equipment), the direction and the work-area size, one byte of stream and
// one of function, then the body.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/mdmssg/md_naming_connection.h"
#include "comm/mdmssg/mdmssg.h"
#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/sample_definitions.h"
#include "util/base/result.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kDirections[] = {0, qx::kMdDirectionSend, qx::kMdDirectionReceive, 1};

qx::MdTableSet& Definitions(bool equipment) {
    static qx::MdTableSet host;
    static qx::MdTableSet equip;
    qx::MdTableSet& set = equipment ? equip : host;
    if (!set.IsLoaded()) {
        qx::fuzz::LoadSampleDefinitions(set, equipment ? qx::kMdSecsmodeEquipment : 0);
    }
    return set;
}

// Counts the items of a body up to its first structure error.
std::size_t CountItems(const std::vector<std::uint8_t>& body) {
    auto ctx = std::make_unique<qx::MssgGetContext>();
    if (QXSMssgGetInit(ctx.get(), qx::kMssgConvert, body.data(), static_cast<int>(body.size()),
                       nullptr) != 0) {
        return 0;
    }
    std::size_t n = 0;
    for (;;) {
        const int rc =
            QXSMssgGetItem(ctx.get(), 0, body.data(), nullptr, nullptr, nullptr,
                           ctx->values.Span().data(), static_cast<int>(ctx->values.Capacity()));
        if (rc != 0 && rc != qx::kFull) break;
        ++n;
    }
    QXSMssgGetEnd(ctx.get());
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t choice = in.Byte();
    const std::uint8_t stream = in.Byte() & 0x7F;
    const std::uint8_t function = in.Byte();
    const std::vector<std::uint8_t> body(in.Rest().begin(), in.Rest().end());
    qx::MdTableSet& set = Definitions((choice & 1) != 0);
    const int direction = kDirections[(choice >> 1) & 3];
    const int flags = direction << qx::kMdDirectionShift;
    const int sf = stream * 256 + function;

    qx::MssgNaming naming;
    const int rc = set.Name(flags, body, (choice & 0x8) ? 0 : sf, naming);
    if (rc >= 0) {
        FUZZ_CHECK((rc & ~qx::kMdMatchedWait) < set.Tables().nmssg);
        FUZZ_CHECK(!naming.name.empty());
        FUZZ_CHECK(naming.itemNames.size() <= CountItems(body));
    }

    char name[qx::kMdNameSize];
    const int found = QXSMDMssgFind(&set, flags, sf, body.data(), static_cast<int>(body.size()),
                                    name, sizeof name);
    FUZZ_CHECK(std::memchr(name, '\0', sizeof name) != nullptr);
    if (found < 0) FUZZ_CHECK(name[0] == '\0');

    // The trace's path: a walk started with naming, rendered with the names.
    qx::MdNamingConnection conn(&set);
    qx::SecsHeader head{};
    head.stream = stream;
    head.function = function;
    auto ctx = std::make_unique<qx::MssgGetContext>();
    FUZZ_CHECK(QXSMssgGetInit(ctx.get(), qx::kMssgOctal | flags, body.data(),
                              static_cast<int>(body.size()), &conn, &head, name, sizeof name) == 0);
    char line[160];
    for (int i = 0; i < 100000; ++i) {
        const int style = (choice >> 4) & 7;
        if (QXSMssgGetItemText(ctx.get(), qx::kTextNames | (style << qx::kTextStyleShift) | flags,
                               body.data(), nullptr, nullptr, line, sizeof line) < 0) {
            break;
        }
    }
    QXSMssgGetEnd(ctx.get());
    return 0;
}
