/*
 * Lays one CEditList over the whole pane on every resize. When SetReportsWidth is on, it first
 * emits the new width so that the frame can follow the left pane.
 */
#include "frontend/app/log_view.h"

#include <QResizeEvent>

namespace qx::ui {

inline constexpr int kEditControlId = 1000;

CLogView::CLogView(QWidget* parent) : QWidget(parent), edit_(new CEditList(this)) {
    edit_->setObjectName(QStringLiteral("edit%1").arg(kEditControlId));
}

void CLogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = event->size();
    // The width is emitted before the zero-size check, so even a collapsed width of 0 is reported.
    if (reportsWidth_) emit WidthChanged(size.width());
    if (size.width() > 0 && size.height() > 0)
        edit_->setGeometry(0, 0, size.width(), size.height());
}

}  // namespace qx::ui
