/*
 * Writes the main view's two pane texts, the frame's two status texts and a grab of the window
 * into a directory on a repeating timer, so that an outside process can watch the running program.
 * The constructor creates the directory and starts the timer, and each timeout calls Write. The
 * text files go through QSaveFile, and the picture is saved under a side name and then renamed
 * into place.
 */
#include "frontend/app/snapshot_hook.h"

#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>

#include "frontend/app/main_frame.h"
#include "frontend/app/main_view.h"

namespace qx::ui {
namespace {

// Timer period in milliseconds; 500 gives two writes a second.
inline constexpr int kPeriodMs = 500;

void WriteText(const QString& path, const QString& text) {
    QSaveFile file(path);
    // A file that cannot be opened is skipped without a report; commit replaces the target only
    // once the whole text is written.
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(text.toUtf8());
    file.commit();
}

}  // namespace

SnapshotHook::SnapshotHook(CMainFrame* frame, QString dir)
    : QObject(frame), frame_(frame), dir_(std::move(dir)), timer_(new QTimer(this)) {
    QDir().mkpath(dir_);
    connect(timer_, &QTimer::timeout, this, &SnapshotHook::Write);
    timer_->start(kPeriodMs);
}

void SnapshotHook::Write() {
    CMainView* view = frame_->View();
    // Before the frame has a view nothing is written, and the next timeout tries again.
    if (view == nullptr) return;
    const QDir dir(dir_);
    WriteText(dir.filePath(QStringLiteral("left.txt")), view->Pane(0)->Edit()->toPlainText());
    WriteText(dir.filePath(QStringLiteral("right.txt")), view->Pane(1)->Edit()->toPlainText());
    WriteText(dir.filePath(QStringLiteral("status.txt")),
              frame_->StatusPaneText(0) + QLatin1Char('\n') + frame_->StatusPaneText(1) +
                  QLatin1Char('\n'));
    // Written aside and renamed, so that a reader never sees half a picture.
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    const QString partial = dir.filePath(QStringLiteral("window.part.png"));
    // When the grab cannot be saved, the previous window.png stays in place.
    if (!frame_->grab().save(partial, "PNG")) return;
    // Removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(picture);
    QFile::rename(partial, picture);
}

}  // namespace qx::ui
