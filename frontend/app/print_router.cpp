#include "frontend/app/print_router.h"

#include <QMetaObject>

#include "frontend/app/main_view.h"

namespace qx::ui {

void ConvPrintCallback(int flags, const char* text) noexcept {
    if (text == nullptr) return;
    try {
        PrintRouter::Instance().Deliver((flags & 0x80) ? 1 : 0, text);
    } catch (...) {
        // Out of memory: the line is lost, the converter goes on.
    }
}

PrintRouter& PrintRouter::Instance() {
    static PrintRouter router;
    return router;
}

void PrintRouter::Attach(CMainView* view) {
    std::lock_guard lock(mu_);
    view_ = view;
    windowThread_ = std::this_thread::get_id();
    queue_.clear();
    drainPosted_ = false;
}

void PrintRouter::Detach(CMainView* view) {
    {
        std::lock_guard lock(mu_);
        if (view_ != view) return;
        view_ = nullptr;
        windowThread_ = {};
        queue_.clear();
        drainPosted_ = false;
    }
    appended_.notify_all();
}

void PrintRouter::PostDrainLocked() {
    if (drainPosted_ || view_ == nullptr) return;
    drainPosted_ = true;
    QMetaObject::invokeMethod(
        view_, [this] { Drain(); }, Qt::QueuedConnection);
}

void PrintRouter::Deliver(int pane, std::string_view text) {
    std::unique_lock lock(mu_);
    if (view_ == nullptr) return;
    if (std::this_thread::get_id() == windowThread_) {
        // The window thread prints through the converter itself: earlier lines first.
        lock.unlock();
        Drain();
        lock.lock();
        if (view_ != nullptr) {
            CMainView* view = view_;
            lock.unlock();
            view->Append(pane, text);
        }
        return;
    }
    const std::uint64_t seq = ++nextSeq_;
    queue_.push_back({pane, std::string(text), seq});
    PostDrainLocked();
    appended_.wait(lock, [&] { return appendedSeq_ >= seq || view_ == nullptr || busy_ > 0; });
}

void PrintRouter::Drain() {
    std::vector<Pending> batch;
    CMainView* view = nullptr;
    {
        std::lock_guard lock(mu_);
        batch.swap(queue_);
        drainPosted_ = false;
        view = view_;
    }
    if (batch.empty()) return;
    if (view != nullptr) {
        // One edit per pane; each pane keeps the order in which its lines came.
        std::string text[2];
        for (const Pending& p : batch) text[p.pane] += p.text;
        for (int pane = 0; pane < 2; ++pane) {
            if (!text[pane].empty()) view->Append(pane, text[pane]);
        }
    }
    {
        std::lock_guard lock(mu_);
        appendedSeq_ = std::max(appendedSeq_, batch.back().seq);
    }
    appended_.notify_all();
}

void PrintRouter::SetBusy(bool busy) {
    {
        std::lock_guard lock(mu_);
        busy_ += busy ? 1 : -1;
        // Lines queued while busy are appended once the window thread is back.
        if (busy_ == 0 && !queue_.empty()) PostDrainLocked();
    }
    appended_.notify_all();
}

PrintRouter::BusyScope::BusyScope() {
    Instance().SetBusy(true);
}

PrintRouter::BusyScope::~BusyScope() {
    Instance().SetBusy(false);
}

}  // namespace qx::ui
