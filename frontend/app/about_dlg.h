// CAboutDlg: the version dialog of the Help menu.
#pragma once

#include <QDialog>

namespace qx::ui {

class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kDialogId = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// The program's icon: drawn here, so that no image file has to be shipped.
QIcon ProgramIcon();

}  // namespace qx::ui
