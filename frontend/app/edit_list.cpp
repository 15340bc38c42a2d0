/*
 * Keeps one pane's trace text. AppendText adds lines at the end and counts them, following_
 * decides whether the view jumps to the end, and EnforceLimit drops old lines in whole blocks, but
 * only while no scroll bar thumb is held. The scrolling_ flag marks the class's own bar moves, so
 * that valueChanged does not take them for the user's choice.
 */
#include "frontend/app/edit_list.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace qx::ui {

CEditList::CEditList(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Dragging a thumb holds back the removal of old lines until it is released.
    auto track = [](QScrollBar* bar, int& code) {
        connect(bar, &QScrollBar::sliderPressed, bar, [&code] { code = kThumbTrack; });
        connect(bar, &QScrollBar::sliderReleased, bar, [&code] { code = kEndScroll; });
    };
    track(verticalScrollBar(), lastVScroll_);
    track(horizontalScrollBar(), lastHScroll_);
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Only the user's moves decide following: leaving the bar at its maximum turns it on, and
        // any other position turns it off.
        if (!scrolling_) following_ = value >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        // When the range grows, as after an append, a following view is pulled back to the end.
        if (following_) ScrollToEnd();
    });
}

void CEditList::ScrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    scrolling_ = true;
    bar->setValue(bar->maximum());
    scrolling_ = false;
}

void CEditList::SetLimits(int lineLimit, int removalBlock) {
    lineLimit_ = std::max(1, lineLimit);
    removalBlock_ = std::max(1, removalBlock);
}

void CEditList::AppendText(std::string_view text) {
    if (text.empty()) return;
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.remove(QLatin1Char('\r'));
    // Only LF is counted, after CR is removed, so text without a final newline adds no line to
    // lineCount_.
    const auto lines = static_cast<int>(s.count(QLatin1Char('\n')));

    setUpdatesEnabled(false);
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = following_;
    const int keep = bar->value();
    scrolling_ = true;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(s);
    lineCount_ += lines;
    if (!atEnd) bar->setValue(keep);
    scrolling_ = false;
    if (atEnd) ScrollToEnd();
    if (lastVScroll_ == kEndScroll && lastHScroll_ == kEndScroll) {
        scrolling_ = true;
        EnforceLimit();
        scrolling_ = false;
        if (atEnd) ScrollToEnd();
    }
    setUpdatesEnabled(true);
}

void CEditList::EnforceLimit() {
    // Rounds up the number of blocks needed to get back under the limit. With a limit of 10000,
    // blocks of 1000 and 10001 lines: (10001+1000-10000-1)/1000 = 1, so the first 1000 lines go;
    // at 10000 lines the result is 0.
    const int blocks = (lineCount_ + removalBlock_ - lineLimit_ - 1) / removalBlock_;
    if (blocks <= 0) return;
    const QTextBlock first = document()->findBlockByNumber(removalBlock_ * blocks);
    if (!first.isValid() || first.position() <= 0) return;
    QTextCursor cursor(document());
    cursor.setPosition(0);
    cursor.setPosition(first.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    lineCount_ -= removalBlock_ * blocks;
}

void CEditList::Clear() {
    setUpdatesEnabled(false);
    clear();
    setUpdatesEnabled(true);
    lineCount_ = 0;
    following_ = true;
}

void CEditList::ViewLastLine() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(std::min(bar->maximum(), bar->value() + lineCount_));
}

void CEditList::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (!firstFocus_) return;
    // Only the first focus moves the caret to the end; later focus keeps the user's place.
    firstFocus_ = false;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

}  // namespace qx::ui
