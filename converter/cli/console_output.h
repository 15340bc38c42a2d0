// Pane lines and status texts on standard output, one line each, prefixed by
// their pane ("SECS| ", "HSMS| ") or "STATUS| ". The converter's threads never
// wait for the terminal or pipe: lines go into a bounded buffer that a writer
// thread empties; when the output cannot keep up, lines are dropped and one
// "... N lines not shown ..." line takes their place.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "converter/core/pane_buffer.h"
#include "util/base/thread.h"

namespace qx::cli {

class ConsoleWriter {
  public:
    // Writes to out (not owned) on a thread of its own.
    explicit ConsoleWriter(std::FILE* out);
    // Writes what is waiting, then ends the thread.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues text (whole lines ending in '\n'); never waits for the output.
    void Put(std::string_view text);
    // Waits up to timeout_ms until everything queued so far is written.
    bool Flush(int timeout_ms);

    // The writer on standard output.
    static ConsoleWriter& Standard();

  private:
    void Run(std::stop_token stop);

    std::FILE* out_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    conv::PaneBuffer buffer_;
    bool writing_ = false;
    Thread thread_;  // last: ends before the members it uses
};

// Print callback for QXSConvStart; safe from any thread, never waits.
void PrintPaneLine(int flags, const char* text);

// Writes one status line for the texts that changed (bit 0 text0, bit 1 text1).
void PrintStatus(int changed, const std::string& text0, const std::string& text1);

// Line that PrintPaneLine writes for a pane text (without the final newline).
std::string PaneLine(int flags, const char* text);

}  // namespace qx::cli
