#include "frontend/app/main_view.h"

#include <QResizeEvent>
#include <QSplitter>
#include <algorithm>

#include "frontend/app/print_router.h"

namespace qx::ui {
namespace {

inline constexpr int kMargin = 2;         // the splitter sits 2 pixels inside the view
inline constexpr int kRatioBorder = 16;   // view width not shared by the panes (ratio)
inline constexpr int kResizeBorder = 20;  // the same on a resize of the view

}  // namespace

CMainView::CMainView(int leftWidth, QWidget* parent)
    : QWidget(parent),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      left_(new CLogView),
      right_(new CLogView),
      initialWidth_(std::max(kMinPaneWidth, leftWidth)) {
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

void CMainView::ClearPanes() {
    left_->Edit()->Clear();
    right_->Edit()->Clear();
}

void CMainView::ViewLastLine() {
    left_->Edit()->ViewLastLine();
    right_->Edit()->ViewLastLine();
}

void CMainView::StoreSplitRatio(int leftWidth) {
    const int shared = width() - kRatioBorder;
    if (shared > 0) splitRatio_ = static_cast<double>(leftWidth) / shared;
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
    // Until the first layout has measured the ratio the saved width applies.
    const int leftWidth = splitRatio_ > 0.0
                              ? static_cast<int>((size.width() - kResizeBorder) * splitRatio_ + 0.5)
                              : initialWidth_;
    SetLeftWidth(leftWidth);
    resizing_ = false;
    if (splitRatio_ <= 0.0) StoreSplitRatio(LeftWidth());
}

}  // namespace qx::ui
