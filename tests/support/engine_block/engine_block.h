// Test support: an engine-side connection block with short timers, open
// trace files in a scratch directory, in-process queues, and a loopback TCP
// pair whose far end a test drives byte by byte.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/block/acb.h"
#include "comm/qdt/qdt.h"

namespace qx::test {

struct EngineOptions {
    std::uint32_t secsmode = 0x1;  // HSMS
    std::uint32_t devmode = 0;
    std::vector<int> devids = {1};
    int xmsgsize = 1000;
    int xtranx = 8;
    int xidmin = 1;
    int xidmax = 0xFFFF;
    int srcid0 = 0;
    int srcid1 = 0x7FFF;
};

// One received queue record.
struct Record {
    QdtHead head;
    std::vector<std::uint8_t> body;
};

class EngineBlock {
  public:
    explicit EngineBlock(const EngineOptions& o = {});
    ~EngineBlock();
    EngineBlock(const EngineBlock&) = delete;
    EngineBlock& operator=(const EngineBlock&) = delete;

    acb& a() { return *a_; }

    // Lines of trace file "t", "e" or "p" without their record mark.
    std::vector<std::string> Lines(char kind) const;
    // Takes the next record of the receive ('r') or send ('s') queue; false when empty.
    bool Take(char queue, Record& out);

    // Connects a loopback TCP pair; the engine end becomes the block's
    // connection socket, the far end is returned (owned by the fixture).
    int ConnectPeer();
    // Far end: writes all bytes (false on failure); reads exactly n bytes
    // within timeout_ms (empty on failure or time-out).
    bool PeerWrite(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> PeerRead(std::size_t n, int timeout_ms = 5000);
    void PeerClose();
    // Closes the far end with a reset instead of an orderly close.
    void PeerAbort();

  private:
    std::unique_ptr<acb> a_;
    std::string dir_;
    int peer_ = -1;
};

// A wire frame: length (10 + body), header in wire order, body.
std::vector<std::uint8_t> Frame(const SecsHeader& head, std::span<const std::uint8_t> body);
// A header from its parts.
SecsHeader Header(int device, int stream, int function, bool wbit, int stype, std::uint32_t sys,
                  int ptype = 0);

}  // namespace qx::test
