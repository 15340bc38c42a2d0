/*
 * Shows the converter's counters as fixed-width plain text, made by CountersText from what the
 * owned OpsMonitor's Observe returns. A timer refreshes the text every kRefreshMs while the dialog
 * is shown; hideEvent stops it, and showEvent refreshes at once before starting it again.
 */
#include "frontend/app/counters_dlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "converter/ops/counters_text.h"
#include "converter/ops/ops_view.h"

namespace qx::ui {

CCountersDlg::CCountersDlg(QWidget* parent)
    : QDialog(parent),
      monitor_(std::make_unique<ops::OpsMonitor>()),
      text_(new QPlainTextEdit(this)),
      timer_(new QTimer(this)) {
    setWindowTitle(QStringLiteral("Counters"));
    text_->setObjectName(QStringLiteral("countersText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close only hides the dialog, so it and its monitor outlive the click and can be shown again.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    resize(640, 520);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &CCountersDlg::Refresh);
    // Filled once here, so Text() already has content before the dialog is first shown.
    Refresh();
}

CCountersDlg::~CCountersDlg() = default;

void CCountersDlg::Refresh() {
    text_->setPlainText(QString::fromStdString(ops::CountersText(monitor_->Observe())));
}

QString CCountersDlg::Text() const {
    return text_->toPlainText();
}

void CCountersDlg::showEvent(QShowEvent* event) {
    Refresh();
    timer_->start();
    QDialog::showEvent(event);
}

void CCountersDlg::hideEvent(QHideEvent* event) {
    timer_->stop();
    QDialog::hideEvent(event);
}

}  // namespace qx::ui
