/*
 * Captures what the converter prints during a test. The constructor points the converter's print
 * callback at the static Print, which appends each line to a file-level list under a mutex. The
 * destructor sets the callback back to null. Because the list is global, every capture object
 * shares it, and each constructor wipes it.
 */
#include "tests/support/pane_capture/pane_capture.h"

#include "converter/core/conv_state.h"

namespace qx::test {
namespace {

std::mutex g_mu;
std::vector<PaneLine> g_lines;

}  // namespace

PaneCapture::PaneCapture() {
    Clear();
    conv::Output().print.store(&PaneCapture::Print);
}

PaneCapture::~PaneCapture() {
    conv::Output().print.store(nullptr);
}

void PaneCapture::Print(int flags, const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard lock(g_mu);
    // Flag bit 0x80 puts the line in pane 1, and every other line goes to pane 0.
    g_lines.push_back({(flags & 0x80) ? 1 : 0, line, text, flags});
}

std::vector<PaneLine> PaneCapture::Lines() const {
    std::lock_guard lock(g_mu);
    return g_lines;
}

std::vector<std::string> PaneCapture::Pane(int pane) const {
    std::vector<std::string> out;
    for (const auto& l : Lines())
        if (l.pane == pane) out.push_back(l.text);
    return out;
}

void PaneCapture::Clear() {
    std::lock_guard lock(g_mu);
    g_lines.clear();
}

}  // namespace qx::test
