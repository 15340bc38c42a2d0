// A test hook of the desktop program: with BREVONIX_SNAPSHOT_DIR set, the pane
// texts, the status texts and a picture of the window are written there twice
// a second, so that a test driving the real program can watch it.
#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace qx::ui {

class CMainFrame;

class SnapshotHook : public QObject {
    Q_OBJECT
  public:
    // A child of frame; it ends with the frame.
    SnapshotHook(CMainFrame* frame, QString dir);

    // Writes left.txt, right.txt, status.txt and window.png.
    void Write();

  private:
    CMainFrame* frame_;
    QString dir_;
    QTimer* timer_;
};

}  // namespace qx::ui
