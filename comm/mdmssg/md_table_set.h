// A message definition table set: the definitions of one file, loaded from an
// SML-like or a CSV file, and the matching of concrete messages against them.
// Lives by value inside a connection block, or on its own for tools and tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "comm/mdmssg/md_tables.h"
#include "comm/mssg/mssg_naming.h"

namespace qx {

// Load flags.
inline constexpr int kMdSyntaxMask = 0x3;  // TRCTTYPE bits 8-9: 2 CSV, else SML
inline constexpr int kMdSyntaxCsv = 0x2;
inline constexpr int kMdCreateLock = 0x4000;

// Walk flags read by the matcher.
inline constexpr int kMdNoLock = 0x4000;         // do not take the set's lock
inline constexpr int kMdVariableLists = 0x8000;  // second run: variable-count lists match
inline constexpr int kMdDirectionShift = 12;     // bits 12-13: 0 any, 2 sent, 3 received
inline constexpr int kMdDirectionSend = 2;
inline constexpr int kMdDirectionReceive = 3;
inline constexpr int kMdMatchedWait = 0x8000;  // added to a match's index for a W message

inline constexpr int kMdDumpNoMessageItems = 0x1;

inline constexpr std::uint32_t kMdSecsmodeEquipment = 0x0010;

// What a table set copies from its connection.
struct MdConnectionInfo {
    std::uint32_t secsmode = 0;
    std::uint32_t devmode = 0;
    std::int32_t xmsgsize = 0;
    std::string mdmssg;  // file used when Load gets no name
    MdLimits limits;
};

class MdTableSet {
  public:
    MdTableSet() = default;
    MdTableSet(const MdTableSet&) = delete;
    MdTableSet& operator=(const MdTableSet&) = delete;

    // Reads a definition file (the connection's MDMSSG when file is empty). The
    // extension ".sml" or ".csv" (any case) chooses the syntax, else flag bits 0-1.
    // Returns 0; -2 file cannot be opened; -12 no memory; -941 .. -944 table full.
    // On failure the set is left unloaded.
    [[nodiscard]] int Load(int flags, const MdConnectionInfo& conn, std::string_view file);
    void Unload() noexcept;
    // Read without the set's lock while another thread may load or unload.
    [[nodiscard]] bool IsLoaded() const noexcept {
        return __atomic_load_n(&magic_, __ATOMIC_ACQUIRE) == kMagic;
    }

    // Matches a body against the definitions and fills naming with the message name
    // and one name per body item (empty for items the definition does not cover).
    // Returns the matched message's index (+ kMdMatchedWait for a W message); -9 not
    // loaded; -2 no match or no messages; -941, -943, -944 when the work area is too
    // small for the body; a structure error of the body.
    [[nodiscard]] int Name(int flags, std::span<const std::uint8_t> body, int sf_key,
                           MssgNaming& naming) noexcept;

    // The table sizes, the items and the messages with their items, as text. Mode bit
    // kMdDumpNoMessageItems leaves out the item lines under each message.
    [[nodiscard]] std::string Dump(int mode) const;

    [[nodiscard]] const MdTables& Tables() const noexcept { return tables_; }
    [[nodiscard]] const std::string& FileName() const noexcept { return file_; }
    [[nodiscard]] std::uint32_t Secsmode() const noexcept { return secsmode_; }

  private:
    static constexpr std::uint32_t kMagic = 'Q' | ('X' << 8) | ('S' << 16) | ('W' << 24);

    void ClearLocked() noexcept;

    std::uint32_t magic_ = 0;
    std::string file_;
    std::uint32_t secsmode_ = 0;
    std::uint32_t devmode_ = 0;
    std::int32_t xmsgsize_ = 0;
    MdTables tables_;
    bool has_lock_ = false;
    std::mutex lock_;  // serialises matching with loading and unloading
};

}  // namespace qx
