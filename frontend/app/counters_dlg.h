// CCountersDlg: the converter's live counters (links, messages, errors,
// relay time), the same ones the console program serves as metrics. Not
// modal; it reads the counters once a second while it is shown.
#pragma once

#include <QDialog>
#include <memory>

class QPlainTextEdit;
class QTimer;

namespace qx::ops {
class OpsMonitor;
}

namespace qx::ui {

class CCountersDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kRefreshMs = 1000;
    explicit CCountersDlg(QWidget* parent = nullptr);
    ~CCountersDlg() override;

    // Reads the counters now.
    void Refresh();
    [[nodiscard]] QString Text() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::unique_ptr<ops::OpsMonitor> monitor_;
    QPlainTextEdit* text_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace qx::ui
