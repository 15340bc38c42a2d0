/*
 * Keeps console writes off the caller's threads. Put pushes text into a bounded PaneBuffer under
 * mu_ and wakes the writer thread. Run takes text out, writes and flushes it with the lock
 * released, then wakes any Flush waiting on the same condition variable. Flush returns once the
 * buffer is empty and no write is in progress. PaneLine and PrintStatus format single prefixed
 * lines for the one standard-output writer that Standard returns.
 */
#include "converter/cli/console_output.h"

#include <chrono>

namespace qx::cli {

ConsoleWriter::ConsoleWriter(std::FILE* out)
    : out_(out), buffer_(conv::PaneBuffer::kMaxLines, conv::PaneBuffer::kMaxBytes, "\n") {
    // A non-zero result means no thread was started; with out_ null, Put drops every line.
    if (thread_.Start(0, [this](std::stop_token stop) { Run(stop); }) != 0) {
        out_ = nullptr;  // no thread: lines are dropped rather than written on the caller's
    }
}

ConsoleWriter::~ConsoleWriter() {
    thread_.RequestStop();
    cv_.notify_all();
    thread_.Join();
}

ConsoleWriter& ConsoleWriter::Standard() {
    static ConsoleWriter writer(stdout);
    return writer;
}

void ConsoleWriter::Put(std::string_view text) {
    {
        std::lock_guard lock(mu_);
        // When Push refuses the text, nothing new is queued and the writer is not woken.
        if (out_ == nullptr || !buffer_.Push(text)) return;
    }
    cv_.notify_all();
}

bool ConsoleWriter::Flush(int timeout_ms) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return buffer_.Empty() && !writing_; });
}

void ConsoleWriter::Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    for (;;) {
        // The stop-aware wait returns when text is queued or a stop is requested. After a stop,
        // buffered text is still written until the buffer is empty, which is how the destructor
        // drains the queue.
        cv_.wait(lock, stop, [&] { return !buffer_.Empty(); });
        if (buffer_.Empty()) break;  // stopped with nothing left to write
        const std::string text = buffer_.Take();
        // writing_ keeps Flush from returning between Take and the end of the write, while the
        // buffer already looks empty.
        writing_ = true;
        lock.unlock();
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
        lock.lock();
        writing_ = false;
        cv_.notify_all();
    }
}

std::string PaneLine(int flags, const char* text) {
    // Bit 0x80 of flags chooses the HSMS pane prefix; any other value gives "SECS| ".
    std::string line = (flags & 0x80) ? "HSMS| " : "SECS| ";
    line += text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void PrintPaneLine(int flags, const char* text) {
    try {
        ConsoleWriter::Standard().Put(PaneLine(flags, text) + '\n');
    } catch (...) {
        // Out of memory: the line is lost, the converter goes on.
    }
}

void PrintStatus(int changed, const std::string& text0, const std::string& text1) {
    // changed is 0 when neither text changed, so no line is written.
    if (changed == 0) return;
    ConsoleWriter::Standard().Put("STATUS| " + text0 + " | " + text1 + '\n');
}

}  // namespace qx::cli
