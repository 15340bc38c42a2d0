// CMainView: the frame's client area, two trace panes side by side in a
// splitter (left: link 0, right: link 1). The left pane keeps its share of the
// width when the window is resized.
#pragma once

#include <QWidget>
#include <string_view>

#include "frontend/app/log_view.h"

class QSplitter;

namespace qx::ui {

class CMainView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDefaultSplitWidth = 155;
    static constexpr int kMinPaneWidth = 10;

    // leftWidth: the left pane's width in pixels at the first layout.
    explicit CMainView(int leftWidth, QWidget* parent = nullptr);
    ~CMainView() override;

    CLogView* Pane(int index) const { return index == 0 ? left_ : right_; }
    // Appends text to pane 0 or 1; window thread only.
    void Append(int pane, std::string_view text);
    void ClearPanes();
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

    QSplitter* splitter_;
    CLogView* left_;
    CLogView* right_;
    int initialWidth_;
    double splitRatio_ = 0.0;
    bool resizing_ = false;
};

}  // namespace qx::ui
