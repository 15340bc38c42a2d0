/*
 * Helpers behind the converter benchmarks: they copy the shipped converter INI with fresh ports
 * and optional [SECSCOMMON] overrides into a scratch directory, poll /proc/net/tcp until ports
 * listen, and open and time the host and equipment peers. The order of calls matters:
 * ShippedSettings must be ok and the converter started with its INI before ConverterPeers::Open,
 * which waits for both ports, opens the equipment, then opens and selects the host. Each RoundTrip
 * clears both peers' records first, so WaitFor sees only the new reply. A raw TCP ping-pong and
 * the percentile summary give the baseline and the reported figures.
 */
#include "bench/converter/bench_setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/support/raw_tcp_pair.h"

namespace qx::bench {
namespace {

// An unreadable file and an empty file both give an empty string, and callers treat empty as
// missing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// The key of a "KEY = value" line, upper case as written; empty for others.
std::string KeyOf(const std::string& line) {
    // Comment lines (';'), section headers ('[') and lines with no space, tab or '=' give an empty
    // key; "PORT = 5000" gives "PORT" and "TRCTOUT=0" gives "TRCTOUT". Keys are compared
    // case-sensitively.
    const auto end = line.find_first_of(" \t=");
    if (line.empty() || line[0] == ';' || line[0] == '[' || end == std::string::npos) return {};
    return line.substr(0, end);
}

// The shipped converter settings with the ports of this run; with tracesOff
// the communication trace (the only one the shipped file switches on) is off;
// override lines replace the same keys of [SECSCOMMON].
std::string AdaptConverterIni(const std::string& shipped, int secsPort, int hsmsPort,
                              bool tracesOff, const std::vector<std::string>& overrides) {
    std::vector<std::string> common = overrides;
    if (tracesOff) common.push_back("TRCTOUT=0");
    auto overridden = [&](const std::string& key) {
        return std::any_of(common.begin(), common.end(),
                           [&](const std::string& o) { return KeyOf(o) == key; });
    };
    std::istringstream in(shipped);
    std::string out;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        const std::string key = KeyOf(line);
        // The section is the latest header up to and including ']'; a header with no ']' gives an
        // empty section, because npos + 1 wraps to 0.
        if (line.starts_with("[")) section = line.substr(0, line.find(']') + 1);
        // Only PORT keys inside [SECS] and [HSMS] are rewritten, and the line's original spacing
        // is replaced.
        if (key == "PORT" && section == "[SECS]") line = "PORT = " + std::to_string(secsPort);
        if (key == "PORT" && section == "[HSMS]") line = "PORT = " + std::to_string(hsmsPort);
        // A [SECSCOMMON] key named by an override is dropped here; its new value comes from the
        // lines inserted right after the header, so keys missing from the shipped file are added
        // too.
        if (section == "[SECSCOMMON]" && !key.empty() && overridden(key)) continue;
        out += line + "\n";
        // The header must match the whole line exactly for the overrides to be inserted.
        if (line == "[SECSCOMMON]")
            for (const auto& o : common) out += o + "\n";
    }
    return out;
}

// Skips the header row, then looks for a row whose state is 0A (listening) and whose local address
// ends with the port in four upper-case hex digits; for example, port 5000 is matched as ":1388".
bool ListedAsListening(const std::string& table, int port) {
    std::istringstream in(ReadFile(table));
    std::string line;
    std::getline(in, line);  // column names
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(wanted)) return true;
    }
    return false;
}

}  // namespace

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Sorts the caller's vector. The median index is size/2, which is the upper middle for even sizes
// (index 2 of 4); the p99 index is size*99/100, clamped to the last element, so 10 samples give
// index 9 and 1000 give 990.
Percentiles Summarise(std::vector<double>& us) {
    if (us.empty()) return {};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

ScratchDir::ScratchDir() {
    char tmpl[] = "/tmp/qx-bench-XXXXXX";
    // mkdtemp fills in the X's and creates the directory; on failure path_ stays empty, which
    // ShippedSettings checks.
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    if (keep_ || path_.empty()) return;
    std::error_code ignored;
    // Failures are ignored through the error code, so the destructor does not throw.
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::Write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << text;
    return file;
}

ShippedSettings::ShippedSettings(bool tracesOff, const std::vector<std::string>& overrides) {
    const std::string ini = ReadFile(QX_EXAMPLES_DIR "/Brevonix.ini");
    const std::string defs = ReadFile(QX_EXAMPLES_DIR "/gem.sml");
    // Any missing input or scratch directory leaves ok_ false and every path empty.
    if (ini.empty() || defs.empty() || dir_.path().empty()) return;
    hsmsPort_ = test::FreeTcpPort();
    secsPort_ = test::FreeTcpPort();
    // Each port is found separately, so the two can coincide; that case is refused.
    if (hsmsPort_ <= 0 || secsPort_ <= 0 || hsmsPort_ == secsPort_) return;
    dir_.Write("gem.sml", defs);
    converterIni_ = dir_.Write("Brevonix.ini",
                               AdaptConverterIni(ini, secsPort_, hsmsPort_, tracesOff, overrides));
    // The peers are the measuring ends, not the object measured: no traces.
    peerIni_ = dir_.Write("peers.ini",
                          "[SECSCOMMON]\nTRCDIR=" + dir_.path() + "/peers\nQUEDIR=" + dir_.path() +
                              "/peers\nTRCTOUT=0\nT3=45\n"
                              "[EQUIPMENT]\nSECSMODE=0x00000072\nHOST=127.0.0.1\nPORT=" +
                              std::to_string(secsPort_) +
                              "\nDEVID=1\nT1=500\n"
                              "[HOST]\nSECSMODE=0x00000041\nHOST=127.0.0.1\nPORT=" +
                              std::to_string(hsmsPort_) + "\nDEVID=1\nT5=1\n");
    ok_ = true;
}

// Checks at least once even with a zero limit, then polls every 20 ms; both IPv4 and IPv6 tables
// are read.
bool WaitListening(int port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (ListedAsListening("/proc/net/tcp", port) || ListedAsListening("/proc/net/tcp6", port))
            return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ConverterPeers::Open(const ShippedSettings& settings) {
    using std::chrono::milliseconds;
    if (!WaitListening(settings.SecsPort(), milliseconds(10000)) ||
        !WaitListening(settings.HsmsPort(), milliseconds(10000)))
        return "the converter does not listen";
    if (equipment.Open(settings.PeerIni(), "EQUIPMENT") != 0) return "equipment open failed";
    if (host.Open(settings.PeerIni(), "HOST") != 0) return "host open failed";
    if (!test::ConnectAndSelect(host)) return "host not selected";
    // Answering is switched on before the first exchange, so the S1F1 sent next gets its S1F2.
    equipment.AnswerPrimaries(true);
    // The first exchange also waits for the equipment's TCP connection.
    if (RoundTrip(kS1F1W, {}) < 0) return "no S1F2 through the converter";
    return {};
}

double ConverterPeers::RoundTrip(int sf, const std::vector<std::uint8_t>& body) {
    host.ClearRecords();
    equipment.ClearRecords();
    // The reply function is the primary with the W-bit cleared plus one: 0x8101 (S1F1 W) gives
    // 0x0102 (S1F2).
    const int reply = (sf & 0x7FFF) + 1;
    const auto start = Clock::now();
    const std::int64_t sys = host.Send(sf, body);
    if (sys < 0) return -1;
    const bool got = host.WaitFor(
        [&](const test::Got& g) {
            // Only a reply (req 0) with the expected function and the system bytes that Send
            // returned counts; the time includes the Send call itself.
            return g.req == 0 && g.sf == reply && g.xid == static_cast<std::uint32_t>(sys);
        },
        nullptr, std::chrono::milliseconds(20000));
    return got ? Micros(Clock::now() - start) : -1;
}

long ContextSwitches() {
    rusage use{};
    // A failing getrusage gives 0, and RUSAGE_SELF counts every thread of the process.
    if (::getrusage(RUSAGE_SELF, &use) != 0) return 0;
    return use.ru_nvcsw + use.ru_nivcsw;
}

std::vector<std::uint8_t> BinaryBody(std::size_t size) {
    // Sizes below 4 become the 4-byte header with an empty item. The data length n is size minus
    // 4, stored big-endian in three bytes, so 65536 gives n = 65532 and the bytes 0x00 0xFF 0xFC.
    std::vector<std::uint8_t> body(size < 4 ? 4 : size);
    const std::size_t n = body.size() - 4;
    body[0] = 0x23;  // binary, 3 length bytes
    body[1] = static_cast<std::uint8_t>(n >> 16);
    body[2] = static_cast<std::uint8_t>(n >> 8);
    body[3] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 4; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    return body;
}

std::vector<double> RawTcpRoundTrips(int count) {
    RawTcpPair pair;
    std::vector<double> us;
    if (!pair.ok()) return us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double rtt = pair.RoundTripUs();
        // One failed round trip discards every sample; callers treat an empty result as failure,
        // as they do when count is not positive.
        if (rtt < 0) return {};
        us.push_back(rtt);
    }
    return us;
}

}  // namespace qx::bench
