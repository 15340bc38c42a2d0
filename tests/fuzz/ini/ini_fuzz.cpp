// Reads a settings file with the INI cursor. Input: one byte of cursor flags
// (DEFAULT, COMMON, environment expansion) and the text-code setting, one
// byte giving the length of the wanted section name, that name, then the
// file. The output buffers are heap blocks of exactly kIniLineSize bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/mem_file.h"
#include "util/base/text.h"
#include "util/ini/ini.h"

namespace {

using qx::fuzz::FuzzInput;

constexpr int kMaxEntries = 100000;

void SetUpEnvironment() {
    static const bool done = [] {
        ::setenv("QXFUZZ", "value", 1);
        ::setenv("QXFUZZLONG", std::string(3000, 'x').c_str(), 1);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUpEnvironment();
    FuzzInput in(data, size);
    const std::uint8_t choice = in.Byte();
    const int flags = choice & (qx::kIniDefault | qx::kIniCommon | qx::kIniExpandEnv);
    QXWSetTextCode((choice >> 6) % 3);
    const std::size_t nameLength = in.Byte() % 16;
    std::string wanted;
    for (std::size_t i = 0; i < nameLength; ++i) wanted += static_cast<char>(in.Byte());
    const qx::fuzz::MemFile file(in.Rest());
    FUZZ_CHECK(!file.Path().empty());

    qx::IniCursor cursor;
    FUZZ_CHECK(QXWIniOpen(&cursor, file.Path().c_str(), wanted.c_str()) == 0);
    QXWIniSetFlags(&cursor, flags);
    std::vector<char> section(qx::kIniLineSize);
    std::vector<char> key(qx::kIniLineSize);
    std::vector<char> value(qx::kIniLineSize);
    int rc = 0;
    for (int i = 0; i < kMaxEntries; ++i) {
        rc = (i % 2 == 0) ? QXWIniNext(&cursor, section.data(), key.data(), value.data()) : [&] {
            std::string s, k, v;
            const int r = QXWIniNext(&cursor, s, k, v);
            if (r == 0) {
                FUZZ_CHECK(!k.empty());  // entries with an empty key are skipped
                FUZZ_CHECK(k.size() < qx::kIniLineSize && v.size() < qx::kIniLineSize);
            }
            return r;
        }();
        if (rc != 0) break;
        if (i % 2 == 0) {
            FUZZ_CHECK(std::memchr(key.data(), '\0', key.size()) != nullptr);
            FUZZ_CHECK(std::memchr(value.data(), '\0', value.size()) != nullptr);
        }
    }
    FUZZ_CHECK(rc == -120);
    QXWIniClose(&cursor);
    QXWSetTextCode(0);
    return 0;
}
