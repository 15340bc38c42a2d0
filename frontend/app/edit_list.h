// CEditList: the read-only text of one trace pane. Appends the converter's
// lines, follows the end only while the user is looking at it, and drops the
// oldest lines in blocks once the line limit is passed.
#pragma once

#include <QPlainTextEdit>
#include <string_view>

namespace qx::ui {

class CEditList : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int kEndScroll = 8;   // scroll code: no scroll bar is being dragged
    static constexpr int kThumbTrack = 5;  // scroll code: a scroll bar's thumb is held

    explicit CEditList(QWidget* parent = nullptr);

    // Appends text (UTF-8, lines ending in LF or CR LF) in one edit.
    void AppendText(std::string_view text);
    void Clear();
    // Scrolls down by the pane's line count, which shows the last line.
    void ViewLastLine();

    int LineCount() const { return lineCount_; }
    void SetLimits(int lineLimit, int removalBlock);
    int LastVerticalScrollCode() const { return lastVScroll_; }
    int LastHorizontalScrollCode() const { return lastHScroll_; }

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    // Removes whole blocks of the oldest lines once the limit is passed.
    void EnforceLimit();
    // Moves the view to the last line; not taken as the user's scrolling.
    void ScrollToEnd();

    bool firstFocus_ = true;
    // The view shows the end and keeps showing it as lines come: on at first
    // and after Clear, then set by where the user leaves the scroll bar. Kept
    // apart from the bar's position, which also moves when the horizontal bar
    // comes or goes and takes height from the view.
    bool following_ = true;
    bool scrolling_ = false;  // this class moves the bar itself
    int lastVScroll_ = kEndScroll;
    int lastHScroll_ = kEndScroll;
    int lineCount_ = 0;
    int lineLimit_ = 10000;
    int removalBlock_ = 1000;
};

}  // namespace qx::ui
