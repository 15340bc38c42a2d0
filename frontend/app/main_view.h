// CMainView: the frame's client area, two trace panes side by side in a
// splitter (left: link 0, right: link 1). The left pane keeps its share of the
// width when the window is resized.
#pragma once

#include <QWidget>
#include <string_view>

#include "frontend/app/log_view.h"

class QSplitter;
class QTimer;

namespace qx::ui {

class CMainView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDefaultSplitWidth = 155;
    static constexpr int kMinPaneWidth = 10;

    // A pane keeps at least this share of the width the two panes have.
    static constexpr double kMinShare = 0.05;

    // leftWidth: the left pane's width in pixels when the view is
    // referenceWidth wide (0: as wide as at the first layout). The panes keep
    // that share of the width from the first layout on.
    explicit CMainView(int leftWidth, QWidget* parent = nullptr, int referenceWidth = 0);
    ~CMainView() override;

    CLogView* Pane(int index) const { return index == 0 ? left_ : right_; }
    // Appends text to pane 0 or 1; window thread only.
    void Append(int pane, std::string_view text);
    void ClearPanes();
    // Draws the waiting converter lines (PrintRouter) after a short delay.
    void ScheduleDrain();
    void ViewLastLine();

    bool Resizing() const { return resizing_; }
    double SplitRatio() const { return splitRatio_; }
    // The left pane's width relative to the space the splitter gives both panes.
    void StoreSplitRatio(int leftWidth);
    int LeftWidth() const;

  signals:
    // The left pane's width changed (the frame sizes its status pane by it).
    void LeftPaneWidth(int width);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void SetLeftWidth(int width);
    // The share a left pane of leftWidth pixels has of a view viewWidth wide,
    // within kMinShare .. 1 - kMinShare.
    static double ShareOf(int leftWidth, int viewWidth);

    QSplitter* splitter_;
    QTimer* drainTimer_;
    CLogView* left_;
    CLogView* right_;
    int initialWidth_;
    int referenceWidth_;
    bool laidOut_ = false;
    double splitRatio_ = 0.0;
    bool resizing_ = false;
};

}  // namespace qx::ui
