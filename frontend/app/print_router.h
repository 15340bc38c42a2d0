// Carries the converter's lines from its threads to the trace panes on the
// window thread. A caller returns once its line is in the pane; lines that
// arrive together are appended as one block per pane.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qx::ui {

class CMainView;

// The print callback handed to the converter: flags 0x80 selects the right
// pane (link 1), else the left pane (link 0). Returns when the text is appended,
// when the window thread is itself inside the converter (the line is then
// appended as soon as it is back), or at once when no window is there.
void ConvPrintCallback(int flags, const char* text) noexcept;

class PrintRouter {
  public:
    static PrintRouter& Instance();

    // The view that receives the lines; called on the window thread.
    void Attach(CMainView* view);
    // Stops delivery to view: waiting callers return, later lines are dropped.
    void Detach(CMainView* view);

    void Deliver(int pane, std::string_view text);

    // Marks the window thread as being inside a converter call that may wait for
    // the converter's threads, so that none of them waits for the window.
    class BusyScope {
      public:
        BusyScope();
        ~BusyScope();
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;
    };

  private:
    struct Pending {
        int pane;
        std::string text;
        std::uint64_t seq;
    };

    PrintRouter() = default;
    void SetBusy(bool busy);
    // Appends every queued line; window thread only.
    void Drain();
    // Posts a Drain to the window thread unless one is on its way; needs mu_.
    void PostDrainLocked();

    std::mutex mu_;
    std::condition_variable appended_;
    // Set and cleared on the window thread by the view's constructor and destructor.
    CMainView* view_ = nullptr;
    std::thread::id windowThread_;
    std::vector<Pending> queue_;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t appendedSeq_ = 0;
    int busy_ = 0;
    bool drainPosted_ = false;
};

}  // namespace qx::ui
