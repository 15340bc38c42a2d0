// Hexadecimal dump of a message: the header in its wire columns, then the
// body 16 (or 20) bytes per line with offset and characters.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter/core/conv_state.h"

namespace qx::conv {
namespace {

inline constexpr std::size_t kField = 120;
inline constexpr char kHex[] = "0123456789abcdef";

class DumpLayout {
  public:
    explicit DumpLayout(int perLine)
        : perLine_(perLine), quarter_(perLine / 4), half_(perLine / 2) {}
    int PerLine() const { return perLine_; }
    // Each byte takes three columns from column 8, with one more space after every quarter and
    // after the half; for 16 per line byte 0 is at 8, byte 4 at 21, byte 8 at 35 and byte 15 at
    // 57.
    int ByteColumn(int j) const { return 8 + 3 * j + j / quarter_ + j / half_; }
    // For 16 per line the colon lands at 59; for 20 per line it lands at 71.
    int ColonColumn() const { return ByteColumn(perLine_ - 1) + 2; }
    // The characters start just after the colon, with one gap before the second half: for 16 per
    // line that is 60 for byte 0 and 69 for byte 8.
    int CharColumn(int j) const { return ColonColumn() + 1 + j + (j >= half_ ? 1 : 0); }

  private:
    int perLine_;
    int quarter_;
    int half_;
};

void PutHex(std::string& line, int column, std::uint8_t byte) {
    line[static_cast<std::size_t>(column)] = kHex[byte >> 4];
    line[static_cast<std::size_t>(column) + 1] = kHex[byte & 0xF];
}

// The trailing spaces of the fixed-width line are cut before it is printed; a line of only spaces
// prints empty.
void Emit(int pane, std::string& line) {
    const auto end = line.find_last_not_of(' ');
    line.resize(end == std::string::npos ? 0 : end + 1);
    PrintText(pane, line);
}

}  // namespace
}  // namespace qx::conv

int QXSConvHexMessage(int pane, const void* header, const void* body, int length) noexcept {
    using namespace qx::conv;
    try {
        // Only the pane bit is kept, so PrintText and the link choice both see just that bit.
        pane &= kConvPane1;
        const auto cfg = SettingsNow(Engine().link[pane ? 1 : 0].get());
        // Bit 0x08 of the pane link's trace type widens the body lines from 16 to 20 bytes.
        const DumpLayout layout((cfg->trcttype & 0x08) ? 20 : 16);

        std::string line(kField, ' ');
        std::memcpy(line.data(), "  Head:", 7);
        // Without a header the ten bytes stay zero and the head line shows zeros.
        std::uint8_t head[10]{};
        if (header != nullptr) std::memcpy(head, header, sizeof head);
        // The words at offsets 0, 6 and 8 are read in host order and shown high byte first; bytes
        // 2 to 5 are shown as they stand.
        std::uint16_t words[3];
        std::memcpy(&words[0], head, 2);
        std::memcpy(&words[1], head + 6, 2);
        std::memcpy(&words[2], head + 8, 2);
        const std::uint8_t shown[10] = {static_cast<std::uint8_t>(words[0] >> 8),
                                        static_cast<std::uint8_t>(words[0]),
                                        head[2],
                                        head[3],
                                        head[4],
                                        head[5],
                                        static_cast<std::uint8_t>(words[1] >> 8),
                                        static_cast<std::uint8_t>(words[1]),
                                        static_cast<std::uint8_t>(words[2] >> 8),
                                        static_cast<std::uint8_t>(words[2])};
        for (int j = 0; j < 10; ++j) PutHex(line, layout.ByteColumn(j), shown[j]);
        Emit(pane, line);

        // Without a body only the head line is printed.
        if (body == nullptr || length <= 0) return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(body);
        for (int offset = 0; offset < length; offset += layout.PerLine()) {
            line.assign(kField, ' ');
            char number[16];
            // The decimal offset is right-aligned in six columns, so the second line of 16 starts
            // "    16:".
            const int n = std::snprintf(number, sizeof number, "%6d:", offset);
            line.replace(0, static_cast<std::size_t>(n), number);
            line[static_cast<std::size_t>(layout.ColonColumn())] = ':';
            for (int j = 0; j < layout.PerLine() && offset + j < length; ++j) {
                const std::uint8_t byte = bytes[offset + j];
                PutHex(line, layout.ByteColumn(j), byte);
                // Bytes outside 32 to 126 are shown as dots.
                line[static_cast<std::size_t>(layout.CharColumn(j))] =
                    byte < 32 || byte > 126 ? '.' : static_cast<char>(byte);
            }
            Emit(pane, line);
        }
    } catch (...) {
        // Out of memory: the dump is not shown.
    }
    return 0;
}
