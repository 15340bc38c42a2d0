// Test support: collects every line the converter prints, per pane.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qx::test {

struct PaneLine {
    int pane;          // 0 or 1
    std::string text;  // without its line end
    std::string raw;   // as handed to the callback
    int flags;         // as handed to the callback
};

class PaneCapture {
  public:
    // Installs the capture as the converter's print callback.
    PaneCapture();
    ~PaneCapture();
    PaneCapture(const PaneCapture&) = delete;
    PaneCapture& operator=(const PaneCapture&) = delete;

    std::vector<PaneLine> Lines() const;
    std::vector<std::string> Pane(int pane) const;
    void Clear();
    // The callback handed to QXSConvStart.
    static void Print(int flags, const char* text);
};

}  // namespace qx::test
