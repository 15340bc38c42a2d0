// CLogView: one trace pane, a CEditList filling the whole pane. The left pane
// reports its width so that the frame can size its status pane and keep the
// split ratio.
#pragma once

#include <QWidget>

#include "frontend/app/edit_list.h"

namespace qx::ui {

class CLogView : public QWidget {
    Q_OBJECT
  public:
    explicit CLogView(QWidget* parent = nullptr);

    CEditList* Edit() const { return edit_; }
    void SetReportsWidth(bool on) { reportsWidth_ = on; }

  signals:
    void WidthChanged(int width);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    CEditList* edit_;
    bool reportsWidth_ = false;
};

}  // namespace qx::ui
