/*
 * Serves the converter's live page and health probes over an httplib server. Register adds fixed
 * assets, JSON snapshots of state, history and trace files, a trace download and a Server-Sent
 * Events stream per viewer. Each stream is a Stream object shared with a chunked content provider,
 * and every provider call runs one Step. Step sleeps in WaitUntil on the page's mutex and
 * condition variable, pulls a batch from the shared pane feed and adds a state event at most once
 * per kStatePeriod. Stop sets stopping_ and wakes both the condition variable and the feed, so
 * each stream's next Step returns false; Resume clears the flag again.
 */
#include "converter/ops/live_page.h"

#include <httplib.h>

#include <fstream>
#include <memory>

#include "converter/core/conv_counters.h"
#include "converter/core/pane_feed.h"
#include "converter/ops/live_assets.h"
#include "converter/ops/live_state.h"
#include "converter/ops/sse_lines.h"
#include "converter/ops/status_json.h"
#include "converter/ops/trace_files.h"

namespace qx::ops {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kJson = "application/json";
// Largest piece a trace download reads and writes in one provider call: 64 KiB.
constexpr std::size_t kFileChunk = 64 * 1024;

void Asset(httplib::Response& res, std::string_view body, const char* type) {
    res.set_content(body.data(), body.size(), type);
}

void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
}

}  // namespace

// One viewer's stream: its place in the feed, when it may write next and
// when its next state event is due.
class LivePage::Stream {
  public:
    // Each Stream holds one viewer slot. The /live/lines handler counts it in before constructing,
    // and the destructor gives it back when the last copy of the provider lambda holding the
    // shared_ptr is destroyed.
    explicit Stream(LivePage& page) : page_(page), reader_(conv::Feed()) {}
    ~Stream() { page_.viewers_.fetch_sub(1); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // One step of the stream: waits for lines or the next state, writes them.
    // False ends the stream.
    bool Step(httplib::DataSink& sink) {
        // nextSend_ starts at the clock's epoch, so the first Step does not wait. Later steps wait
        // until kSendPeriod after the last write, which is how lines arriving in between end up in
        // one event. A stop during the wait ends the stream.
        if (!page_.WaitUntil(nextSend_)) return false;
        std::string out;
        if (first_) {
            first_ = false;
            // The SSE retry field asks the browser to wait 2000 ms before reconnecting. Setting
            // nextState_ to now makes this first write carry a state event.
            out = "retry: 2000\n\n";
            nextState_ = Clock::now();
        }
        // The reader gets nextState_ as its deadline, Stopping() as its stop check and kMaxBatch
        // as its limit; Stop wakes the feed so this call can return early.
        auto items = reader_.Next(nextState_, [this] { return page_.Stopping(); }, kMaxBatch);
        if (page_.Stopping()) return false;
        out += SseLines(items);
        const auto now = Clock::now();
        if (now >= nextState_) {
            out += SseEvent("state", LiveStateJson(page_.monitor_.Observe(), conv::SteadyMs()));
            const std::uint64_t version = page_.history_.Version();
            // historyVersion_ starts as all ones, so the first state event also carries the
            // history unless Version() returns that value. After that, the history is resent only
            // when its version changes.
            if (version != historyVersion_) {
                historyVersion_ = version;
                out += SseEvent("history", page_.history_.Json());
            }
            nextState_ = now + kStatePeriod;
        }
        // With no lines and no state due, the stream stays open without writing and without moving
        // nextSend_.
        if (out.empty()) return true;
        // A viewer whose connection takes nothing for the write time-out is cut off.
        if (!sink.write(out.data(), out.size())) return false;
        // This is measured after the write, so a slow write also pushes the next one back.
        nextSend_ = Clock::now() + kSendPeriod;
        return true;
    }

  private:
    LivePage& page_;
    conv::PaneFeed::Reader reader_;
    Clock::time_point nextSend_{};
    Clock::time_point nextState_{};
    std::uint64_t historyVersion_ = ~std::uint64_t{0};
    bool first_ = true;
};

LivePage::LivePage(OpsMonitor& monitor) : monitor_(monitor) {
    history_.Tick(conv::WallMs());
}

LivePage::~LivePage() {
    Stop();
}

void LivePage::Stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // stopping_ is set under mu_ before notify_all, so a stream that is between checking the
    // predicate and sleeping in WaitUntil cannot miss the wake-up.
    cv_.notify_all();
    conv::Feed().Wake();
}

void LivePage::Resume() {
    std::lock_guard lock(mu_);
    stopping_ = false;
}

bool LivePage::WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    // wait_until with a predicate returns the predicate's value, which is true when stopping. It
    // is negated so that true means the deadline passed and the stream may go on.
    return !cv_.wait_until(lock, until, [this] { return stopping_.load(); });
}

void LivePage::Tick() {
    history_.Tick(conv::WallMs());
}

void LivePage::Register(httplib::Server& server) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        Asset(res, LivePageHtml(), "text/html; charset=utf-8");
    });
    server.Get("/live/page.js", [](const httplib::Request&, httplib::Response& res) {
        Asset(res, LivePageScript(), "text/javascript; charset=utf-8");
    });
    server.Get("/live/page.css", [](const httplib::Request&, httplib::Response& res) {
        Asset(res, LivePageStyle(), "text/css; charset=utf-8");
    });
    server.Get("/live/state", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(LiveStateJson(monitor_.Observe(), conv::SteadyMs()), kJson);
    });
    server.Get("/live/history", [this](const httplib::Request&, httplib::Response& res) {
        history_.Tick(conv::WallMs());
        res.set_content(history_.Json(), kJson);
    });
    server.Get("/live/lines", [this](const httplib::Request&, httplib::Response& res) {
        // fetch_add returns the count before this viewer. With kMaxViewers at 6, a seventh
        // concurrent request sees 6 and gets 503.
        if (Stopping() || viewers_.fetch_add(1) >= kMaxViewers) {
            viewers_.fetch_sub(1);
            res.status = 503;
            res.set_content("too many viewers\n", "text/plain");
            return;
        }
        auto stream = std::make_shared<Stream>(*this);
        res.set_header("Cache-Control", "no-cache");
        // These headers ask any proxy in front not to buffer the event stream, so lines arrive as
        // each Step writes them.
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream](std::size_t, httplib::DataSink& sink) { return stream->Step(sink); });
    });
    server.Get("/live/traces", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_content(TraceListJson(ListTraceFiles(RunningTraceDirs())), kJson);
    });
    // Only a name from the list the server makes is served; the request's text
    // is compared with it and never used as a path.
    server.Get("/live/trace", [](const httplib::Request& req, httplib::Response& res) {
        const std::string dir = req.get_param_value("dir");
        const std::string name = req.get_param_value("name");
        // dir must be exactly one decimal digit, used as an index into RunningTraceDirs(): "3"
        // gives 3, while "12" or "a" give 404.
        if (dir.size() != 1 || dir[0] < '0' || dir[0] > '9' || name.empty()) return NotFound(res);
        const auto file = FindTraceFile(RunningTraceDirs(), dir[0] - '0', name);
        if (!file) return NotFound(res);
        auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
        if (!*in) return NotFound(res);
        // rfind returns npos when there is no '/', and npos + 1 wraps to 0, so the whole name is
        // used. "a/b.log" gives "b.log".
        const std::string base = name.substr(name.rfind('/') + 1);
        res.set_header("Content-Disposition", "attachment; filename=\"" + base + "\"");
        res.set_header("Cache-Control", "no-cache");
        // The length is the size recorded when the file was found. The provider is called with
        // increasing offsets until that many bytes are written.
        res.set_content_provider(
            static_cast<std::size_t>(file->size), "text/plain; charset=utf-8",
            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // Each call seeks to the requested offset and reads min(length, kFileChunk) bytes,
                // so a request for 100000 bytes at offset 0 reads 65536.
                in->seekg(static_cast<std::streamoff>(offset));
                std::string chunk(std::min(length, kFileChunk), '\0');
                in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                const auto got = static_cast<std::size_t>(in->gcount());
                if (got == 0) return false;  // the file shrank meanwhile
                return sink.write(chunk.data(), got);
            });
    });
    // The process and its relay are alive: answered unless the relay is stuck.
    server.Get("/livez", [this](const httplib::Request&, httplib::Response& res) {
        const Health h = monitor_.CheckHealth();
        // Liveness fails only when the monitor reports the relay stuck. Links that are down still
        // get 200 here, unlike /readyz.
        res.status = h.stuck ? 503 : 200;
        res.set_content(h.stuck ? "relay stuck: " + h.reason + "\n" : std::string("ok\n"),
                        "text/plain");
    });
    // Ready for traffic: both links up.
    server.Get("/readyz", [this](const httplib::Request&, httplib::Response& res) {
        const Health h = monitor_.CheckHealth();
        res.status = h.links_up ? 200 : 503;
        res.set_content(h.links_up ? std::string("ok\n") : h.reason + "\n", "text/plain");
    });
}

}  // namespace qx::ops
