// Loads a connection's parameters from a settings file, then re-reads it,
// dumps the parameters and derives the queue and trace file names. Input: one
// byte choosing the section ("SECS", "HSMS", "QXS"), then the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "comm/block/acb.h"
#include "comm/params/qxslib.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/mem_file.h"
#include "util/base/result.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr const char* kSections[] = {"SECS", "HSMS", "QXS", ""};

// A fixed text field must stay NUL-terminated whatever the file holds.
template <std::size_t N>
void CheckText(const char (&field)[N]) {
    FUZZ_CHECK(std::memchr(field, '\0', N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const char* section = in.Pick(kSections);
    const qx::fuzz::MemFile file(in.Rest());
    FUZZ_CHECK(!file.Path().empty());

    auto a = std::make_unique<qx::acb>();
    const int rc = QXSLibLoadParams(a.get(), file.Path().c_str(), section);
    if (rc != 0) {
        // Only memory, or a text longer than its field, makes a load fail.
        FUZZ_CHECK(rc == qx::kNoMemory || rc == qx::kTooLarge);
        return 0;
    }
    FUZZ_CHECK(a->xdev >= 1);
    FUZZ_CHECK(a->ndev >= 0 && a->ndev <= a->xdev);
    FUZZ_CHECK(static_cast<int>(a->devid.size()) >= a->ndev);
    CheckText(a->sdevice);
    CheckText(a->host);
    CheckText(a->quedir);
    CheckText(a->trcdir);
    CheckText(a->Settings()->mdmssg);
    CheckText(a->Settings()->trcthost);
    CheckText(a->xdir);
    FUZZ_CHECK(QXSLibReloadParams(a.get()) == 0);
    for (const std::string& line : qx::ParamDumpLines(*a)) FUZZ_CHECK(!line.empty());
    (void)qx::QueueFilePath(*a, 'r');
    (void)qx::TraceFilePath(*a, 't');
    if (a->ndev > 0) (void)QXSLibDeviceIndex(a.get(), a->devid[0]);
    (void)QXSLibNextXid(a.get(), a->Settings()->xidmax);
    return 0;
}
