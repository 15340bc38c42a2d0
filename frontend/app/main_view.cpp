#include "frontend/app/main_view.h"

#include <QResizeEvent>
#include <QSplitter>
#include <QTimer>
#include <algorithm>

#include "frontend/app/print_router.h"

namespace qx::ui {
namespace {

inline constexpr int kMargin = 2;         // the splitter sits 2 pixels inside the view
inline constexpr int kRatioBorder = 16;   // view width not shared by the panes (ratio)
inline constexpr int kResizeBorder = 20;  // the same on a resize of the view

}  // namespace

CMainView::CMainView(int leftWidth, QWidget* parent, int referenceWidth)
    : QWidget(parent),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      drainTimer_(new QTimer(this)),
      left_(new CLogView),
      right_(new CLogView),
      initialWidth_(std::max(kMinPaneWidth, leftWidth)),
      referenceWidth_(referenceWidth) {
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(PrintRouter::kDrainDelayMs);
    connect(drainTimer_, &QTimer::timeout, this, [this] { PrintRouter::Instance().Drain(this); });
    if (referenceWidth_ > kRatioBorder) splitRatio_ = ShareOf(initialWidth_, referenceWidth_);
    splitter_->setChildrenCollapsible(false);
    splitter_->addWidget(left_);
    splitter_->addWidget(right_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    left_->setMinimumWidth(kMinPaneWidth);
    left_->SetReportsWidth(true);
    connect(left_, &CLogView::WidthChanged, this, &CMainView::LeftPaneWidth);
    PrintRouter::Instance().Attach(this);
}

CMainView::~CMainView() {
    PrintRouter::Instance().Detach(this);
}

void CMainView::Append(int pane, std::string_view text) {
    Pane(pane)->Edit()->AppendText(text);
}

void CMainView::ScheduleDrain() {
    if (!drainTimer_->isActive()) drainTimer_->start();
}

void CMainView::ClearPanes() {
    left_->Edit()->Clear();
    right_->Edit()->Clear();
}

void CMainView::ViewLastLine() {
    left_->Edit()->ViewLastLine();
    right_->Edit()->ViewLastLine();
}

double CMainView::ShareOf(int leftWidth, int viewWidth) {
    const int shared = std::max(1, viewWidth - kRatioBorder);
    return std::clamp(static_cast<double>(leftWidth) / shared, kMinShare, 1.0 - kMinShare);
}

void CMainView::StoreSplitRatio(int leftWidth) {
    if (width() > kRatioBorder) splitRatio_ = ShareOf(leftWidth, width());
}

int CMainView::LeftWidth() const {
    const QList<int> sizes = splitter_->sizes();
    return sizes.isEmpty() ? initialWidth_ : sizes.front();
}

void CMainView::SetLeftWidth(int width) {
    const int total = splitter_->width() - splitter_->handleWidth();
    const int leftWidth = std::max(kMinPaneWidth, width);
    splitter_->setSizes({leftWidth, std::max(0, total - leftWidth)});
}

void CMainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    if (size.width() <= 0 || size.height() <= 0) return;
    resizing_ = true;
    splitter_->setGeometry(kMargin, kMargin, size.width() - 2 * kMargin,
                           size.height() - 2 * kMargin);
    // The first layout at the width the saved width belongs to shows it as it
    // was; every other layout gives the left pane its share, so a width saved
    // in a maximised window leaves room for the right pane in a smaller one.
    const bool asSaved = !laidOut_ && (referenceWidth_ <= 0 || referenceWidth_ == size.width());
    if (!laidOut_ && splitRatio_ <= 0.0) splitRatio_ = ShareOf(initialWidth_, size.width());
    laidOut_ = true;
    const int shared = size.width() - kResizeBorder;
    const int byShare = static_cast<int>(shared * splitRatio_ + 0.5);
    const int lo = static_cast<int>(shared * kMinShare);
    const int hi = static_cast<int>(shared * (1.0 - kMinShare));
    SetLeftWidth(asSaved ? std::clamp(initialWidth_, std::min(lo, hi), std::max(lo, hi)) : byShare);
    resizing_ = false;
}

}  // namespace qx::ui
