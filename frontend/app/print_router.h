// Carries the converter's lines from its threads to the trace panes on the
// window thread without ever making a caller wait: each pane's lines go into a
// bounded buffer (PaneBuffer) that the window drains on a short timer, one
// edit per pane and batch.
#pragma once

#include <mutex>
#include <string_view>

#include "converter/core/pane_buffer.h"

namespace qx::ui {

class CMainView;

// The print callback handed to the converter: flags 0x80 selects the right
// pane (link 1), else the left pane (link 0). Returns at once; without a
// window the line is dropped.
void ConvPrintCallback(int flags, const char* text) noexcept;

class PrintRouter {
  public:
    // Time between the first waiting line and the drain that draws it.
    static constexpr int kDrainDelayMs = 40;

    static PrintRouter& Instance();

    // The view that receives the lines; called on the window thread.
    void Attach(CMainView* view);
    // Stops delivery to view; waiting and later lines are dropped.
    void Detach(CMainView* view);

    // Any thread; never waits for the window.
    void Deliver(int pane, std::string_view text);
    // Appends every waiting line to view's panes; window thread only.
    void Drain(CMainView* view);

    // Lines not shown because a pane's buffer was full, since the last Attach.
    std::size_t Dropped(int pane);

  private:
    PrintRouter() = default;

    std::mutex mu_;
    CMainView* view_ = nullptr;
    conv::PaneBuffer buffers_[2];
    bool drainDue_ = false;  // a drain is posted or its timer runs
};

}  // namespace qx::ui
