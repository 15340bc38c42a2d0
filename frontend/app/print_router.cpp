/*
 * Routes converter lines through the single PrintRouter. Deliver buffers a line under the mutex
 * and posts at most one queued ScheduleDrain to the attached view. The view's timer later calls
 * Drain, which takes both buffers under the lock and appends them outside it.
 */
#include "frontend/app/print_router.h"

#include <QMetaObject>
#include <string>

#include "frontend/app/main_view.h"

namespace qx::ui {

void ConvPrintCallback(int flags, const char* text) noexcept {
    if (text == nullptr) return;
    try {
        // Bit 0x80 selects pane 1 and anything else selects pane 0. An exception is swallowed
        // because the callback is noexcept.
        PrintRouter::Instance().Deliver((flags & 0x80) ? 1 : 0, text);
    } catch (...) {
        // Out of memory: the line is lost, the converter goes on.
    }
}

PrintRouter& PrintRouter::Instance() {
    // A function-local static is initialised once, even when the first calls come from several
    // threads.
    static PrintRouter router;
    return router;
}

void PrintRouter::Attach(CMainView* view) {
    std::lock_guard lock(mu_);
    view_ = view;
    for (conv::PaneBuffer& b : buffers_) b = conv::PaneBuffer();
    drainDue_ = false;
}

void PrintRouter::Detach(CMainView* view) {
    std::lock_guard lock(mu_);
    // A Detach from a view that is no longer attached leaves the current view alone.
    if (view_ != view) return;
    view_ = nullptr;
    for (conv::PaneBuffer& b : buffers_) b = conv::PaneBuffer();
    drainDue_ = false;
}

void PrintRouter::Deliver(int pane, std::string_view text) {
    std::lock_guard lock(mu_);
    if (view_ == nullptr) return;
    buffers_[pane != 0 ? 1 : 0].Push(text);
    // While a drain is pending, further lines are only buffered. Drain clears the flag, so the
    // next line posts again.
    if (drainDue_) return;
    drainDue_ = true;
    // The view is the context: a view destroyed meanwhile drops the call.
    CMainView* view = view_;
    QMetaObject::invokeMethod(
        view, [view] { view->ScheduleDrain(); }, Qt::QueuedConnection);
}

void PrintRouter::Drain(CMainView* view) {
    std::string text[2];
    {
        std::lock_guard lock(mu_);
        // A view that has been replaced or detached takes nothing.
        if (view_ != view || view == nullptr) return;
        for (int pane = 0; pane < 2; ++pane) text[pane] = buffers_[pane].Take();
        drainDue_ = false;
    }
    for (int pane = 0; pane < 2; ++pane) {
        // The edits are appended outside the lock, so Deliver never waits on drawing.
        if (!text[pane].empty()) view->Append(pane, text[pane]);
    }
}

std::size_t PrintRouter::Dropped(int pane) {
    std::lock_guard lock(mu_);
    return buffers_[pane != 0 ? 1 : 0].DroppedTotal();
}

}  // namespace qx::ui
