/*
 * Support for the engine tests: a scratch directory removed on destruction, the three in-process
 * queues an application would open, helpers that put and take framed queue records, read, count
 * and write text files, and build the INI text the tests share. EngineRun runs ContMain on its own
 * thread against its own AppQueues and acb blocks. Stop puts a terminate request on the send
 * queue, then waits through Join; the destructor uses both, so an EngineRun can be dropped while
 * its engine still runs.
 */
#include "tests/comm/engine/engine_fixture.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qx::test {

namespace {
// TakeRecord allocates a buffer of this many bytes for each record it takes.
constexpr int kQueueRecordSize = 70000;
// Passed as the mode to every QXQOpen here; EngineIni sets QUEMODE to the same value.
constexpr int kInProcess = 0x80;
}  // namespace

ScratchDir::ScratchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "qxengineXXXXXX").string();
    // On failure path_ stays empty, so path() returns "" and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

AppQueues::AppQueues() {
    QXQOpen(&qr, kInProcess, "qr", 65536, 64);
    QXQOpen(&qs, kInProcess, "qs", 65536, 64);
    QXQOpen(&qc, kInProcess, "qc", 64, 64);
}

AppQueues::~AppQueues() {
    QXQClose(&qr);
    QXQClose(&qs);
    QXQClose(&qc);
}

bool TakeRecord(QueueObject& q, QueueRecord& out, milliseconds limit) {
    std::vector<std::uint8_t> buffer(kQueueRecordSize);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A non-negative n is the record's length; anything else means no record yet, so the loop
        // waits and tries again.
        const int n = QXQGet(&q, 0, buffer.data(), static_cast<int>(buffer.size()), nullptr);
        if (n >= 0) {
            std::span<const std::uint8_t> body;
            if (QdtRead(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)),
                        out.head, body) < 0) {
                return false;
            }
            out.body.assign(body.begin(), body.end());
            return true;
        }
        // The remaining time is recomputed on each pass, so wake-ups without a record never
        // stretch the limit: with 100 ms, an empty wake-up at 60 ms waits at most 40 ms more.
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        QXQWait(&q, static_cast<int>(left.count()));
    }
}

int PutRequest(QueueObject& q, const QdtHead& head, std::span<const std::uint8_t> body) {
    // Sized for the body plus the framing overhead; QdtBuild returns the length it wrote, or a
    // negative error that is returned as it is.
    std::vector<std::uint8_t> record(body.size() + kQdtOverhead);
    const int n = QdtBuild(record, head, body);
    if (n < 0) return n;
    return QXQPut(&q, 0, record.data(), n);
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    // A file that cannot be opened fails the first getline, giving an empty vector.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int CountContaining(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) {
        // Counts matching lines, not occurrences: a line holding the text twice adds one.
        if (l.find(text) != std::string::npos) ++n;
    }
    return n;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// The extra lines come after all the shared keys of the section.
std::string EngineIni(const std::string& dir, const std::string& extra) {
    std::ostringstream s;
    s << "[SECS]\n"
      << "DEVID=1\nXMSGSIZE=4096\nXTRANX=16\n"
      << "INTER0=20\nINTER1=20\nINTER2=20\nINTER3=60\n"
      << "T1=50\nT2=2\nT3=45\nT4=2\nXRETRY=2\n"
      << "QUEMODE=0x80\n"
      << "TRCDIR=" << dir << "\nQUEDIR=" << dir << "\n"
      << "TRCTOUT=2\nTRCTLEVEL=10\nTRCPOUT=2\nTRCPLEVEL=10\n"
      << extra;
    return s.str();
}

EngineRun::EngineRun(std::string iniPath, std::string section, EngineHooks hooks)
    : ini_(std::move(iniPath)), section_(std::move(section)), hooks_(std::move(hooks)) {
    // The in-process engine writes its link state into this block.
    app_.omode = 0x1002;
    // thread_ is the last member, so every member the thread uses exists before it starts.
    thread_ = std::thread([this] {
        result_.store(ContMain(engine_, ini_.c_str(), section_.c_str(), &app_, &queues_.qr,
                               &queues_.qs, &queues_.qc, nullptr, 0, &hooks_));
        // done_ is stored after result_, so a caller that sees done_ true also reads the final
        // result.
        done_.store(true);
    });
}

EngineRun::~EngineRun() {
    if (thread_.joinable()) {
        // If Stop times out, the join below still waits for the engine with no limit.
        if (!done_.load()) Stop();
        // Stop joins the thread when the engine ends in time.
        if (thread_.joinable()) thread_.join();
    }
}

int EngineRun::Stop(milliseconds limit) {
    if (!done_.load()) {
        QdtHead terminate;
        terminate.req = kReqTerminate;
        // The put result is not checked; Join's time limit covers a request that never arrives.
        PutRequest(queues_.qs, terminate);
    }
    return Join(limit);
}

int EngineRun::Join(milliseconds limit) {
    // On timeout the thread is left running and joinable, and 1 is returned.
    if (!WaitUntil([this] { return done_.load(); }, limit)) return 1;
    if (thread_.joinable()) thread_.join();
    return result_.load();
}

}  // namespace qx::test
