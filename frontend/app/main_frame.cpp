/*
 * Builds the main window: it loads the style file, creates the split view with a saved or default
 * left width, adds the two status labels and the menu actions, then restores the placement and the
 * check states. Every menu action is kept in actions_ by its integer id and runs through
 * OnCommand. OnStart runs the settings check, starts the converter with the Condition() bits and
 * starts the status timer, which polls the two status texts; OnStop undoes this. closeEvent asks
 * before a close while running, unless EndUnasked set unasked_, and then WriteStyle stores the
 * placement, the split width and the flags.
 */
#include "frontend/app/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "converter/cli/settings_check.h"
#include "converter/cli/start_check.h"
#include "converter/core/qxsconv.h"
#include "frontend/app/about_dlg.h"
#include "frontend/app/command_ids.h"
#include "frontend/app/counters_dlg.h"
#include "frontend/app/main_view.h"
#include "frontend/app/placement.h"
#include "frontend/app/print_router.h"

namespace qx::ui {
namespace {

// Pane 0 keeps this width until the left pane first reports its width through OnLeftPaneWidth.
inline constexpr int kStatusPaneWidth = 100;
inline constexpr int kStatusPaneExtra = 8;  // pane 0 is the left pane's width plus this
// These are the "Show" codes kept in the style file; SavedShow treats anything outside
// 1..kShowLast as kShowNormal.
inline constexpr int kShowNormal = 1;
inline constexpr int kShowMinimized = 2;
inline constexpr int kShowMaximized = 3;
inline constexpr int kShowLast = 10;

const QString kFrameSection = QStringLiteral("MainFrm");
const QString kViewSection = QStringLiteral("MainView");

}  // namespace

CMainFrame::CMainFrame(StartupConfig config, Hooks hooks, QWidget* parent)
    : QMainWindow(parent),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      style_(config_.styleFile),
      statusTimer_(new QTimer(this)) {
    setWindowTitle(QString::fromLatin1(kFrameTitle));
    setWindowIcon(ProgramIcon());
    resize(kInitialWidth, kInitialHeight);
    setMinimumSize(kInitialWidth, kInitialHeight);

    // The style file must be loaded before the first GetInt. savePlacement_ must be set before
    // SplitReferenceWidth and ReadPlacement run, because both return early while it is false.
    style_.Load();
    savePlacement_ = style_.GetInt(kFrameSection, QStringLiteral("Save"), 0) == 1;
    // Without saved placement the stored "SplitW" is ignored and the left pane starts at 155
    // pixels.
    const int splitWidth = savePlacement_ ? style_.GetInt(kViewSection, QStringLiteral("SplitW"),
                                                          CMainView::kDefaultSplitWidth)
                                          : CMainView::kDefaultSplitWidth;
    view_ = new CMainView(splitWidth, this, SplitReferenceWidth());
    setCentralWidget(view_);
    // Giving focus to the frame puts it in the left pane's edit.
    setFocusProxy(view_->Pane(0)->Edit());
    // The left pane's width drives the width of status pane 0 and the stored split ratio.
    connect(view_, &CMainView::LeftPaneWidth, this, &CMainFrame::OnLeftPaneWidth);

    for (int i = 0; i < 2; ++i) {
        statusPane_[i] = new QLabel;
        statusPane_[i]->setObjectName(
            QStringLiteral("pane%1").arg(i == 0 ? kPaneLink0 : kPaneLink1));
        // The stretch argument equals i, so pane 0 gets 0 and keeps its fixed width while pane 1
        // takes the rest of the bar.
        statusBar()->addWidget(statusPane_[i], i);
    }
    statusPane_[0]->setFixedWidth(kStatusPaneWidth);
    statusTimer_->setInterval(kStatusPeriodMs);
    connect(statusTimer_, &QTimer::timeout, this, &CMainFrame::OnStatusTimer);

    // CreateMenus fills actions_, so it must run before any actions_[id] lookup below.
    CreateMenus();
    ReadPlacement();
    // Each "Cond" bit checks one action. For example, cond = kCondList | kCondHex checks List and
    // Hex and leaves NoTypeCheck unchecked.
    const int cond = style_.GetInt(kFrameSection, QStringLiteral("Cond"), 0);
    actions_[kIdList]->setChecked(cond & kCondList);
    actions_[kIdHex]->setChecked(cond & kCondHex);
    actions_[kIdNoTypeCheck]->setChecked(cond & kCondNoTypeCheck);
    const bool autoStart = style_.GetInt(kFrameSection, QStringLiteral("AutoStart"), 0) == 1;
    actions_[kIdAutoStart]->setChecked(autoStart);
    actions_[kIdSavePlacement]->setChecked(savePlacement_);
    UpdateCommandStates();
    if (autoStart) {
        // The start is queued, so it runs from the event loop after the constructor has returned
        // and not while the frame is half built.
        QMetaObject::invokeMethod(
            this, [this] { OnCommand(kIdStart); }, Qt::QueuedConnection);
    }
}

CMainFrame::~CMainFrame() = default;

// The id is kept both in the action's data and in the triggered lambda. A repeated id replaces the
// earlier entry in actions_. With a null menu the action appears in no menu.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const char* text, bool checkable) {
    auto* action = new QAction(QString::fromUtf8(text), this);
    action->setData(id);
    action->setCheckable(checkable);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    if (menu != nullptr) menu->addAction(action);
    actions_.insert(id, action);
    return action;
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File(&F)"));
    AddCommand(file, kIdExit, "End of application (&X)");
    QMenu* execute = menuBar()->addMenu(QStringLiteral("Execute(&E)"));
    AddCommand(execute, kIdStart, "Start (&S)");
    AddCommand(execute, kIdStop, "Stop (&P)");
    QMenu* display = menuBar()->addMenu(QStringLiteral("Display(&V)"));
    AddCommand(display, kIdClear, "Clear communication trace (&C)");
    AddCommand(display, kIdViewLast, "View last line of communication trace (&B)");
    AddCommand(display, kIdList, "List format (&L)", true);
    AddCommand(display, kIdHex, "Hexa format (&H)", true);
    QMenu* setting = menuBar()->addMenu(QStringLiteral("Setting(&S)"));
    AddCommand(setting, kIdAutoStart, "Automatic start (&A)", true);
    AddCommand(setting, kIdSavePlacement, "Save window position and size (&S)", true);
    AddCommand(setting, kIdNoTypeCheck, "Do not check connection method (&C)", true);
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help(&H)"));
    AddCommand(help, kIdAbout, "Version information of BrevonixE (&A)...");
    AddCommand(help, kIdCounters, "Counters (&C)...");

    // The right-aligned item of the menu bar.
    auto* corner = new QMenuBar(menuBar());
    // The corner item runs the same view command as "View last line" through its own id.
    corner->addAction(AddCommand(nullptr, kIdViewLastBar, "ViewLastLine(&B)"));
    menuBar()->setCornerWidget(corner, Qt::TopRightCorner);

    // Next and previous pane; the edit keys belong to the panes' text controls.
    AddCommand(nullptr, kIdNextPane, "")->setShortcut(Qt::Key_F6);
    AddCommand(nullptr, kIdPrevPane, "")->setShortcut(Qt::SHIFT | Qt::Key_F6);
    addAction(actions_[kIdNextPane]);
    addAction(actions_[kIdPrevPane]);
}

QRect CMainFrame::AvailableArea() const {
    QRect available = hooks_.available;
    // A default QRect is not valid, so an empty hook falls back to the frame's screen.
    if (!available.isValid() && screen() != nullptr) available = screen()->availableGeometry();
    return available;
}

int CMainFrame::SavedShow() const {
    const int show = style_.GetInt(kFrameSection, QStringLiteral("Show"), kShowNormal);
    // For example, a stored Show of 0 or 11 returns 1.
    return show <= 0 || show > kShowLast ? kShowNormal : show;
}

// This is called while the constructor builds the view, after savePlacement_ is known. For
// example, Pos "0, 800, 0, 600" in a 1920x1080 area fits unchanged and gives 800; a maximised save
// gives 1920.
int CMainFrame::SplitReferenceWidth() const {
    if (!savePlacement_) return 0;
    const auto pos = ParsePos(style_.GetString(kFrameSection, QStringLiteral("Pos")));
    if (!pos) return 0;
    // "SplitW" was measured in the window as it was at exit: maximised, or at "Pos".
    const QRect available = AvailableArea();
    if (SavedShow() == kShowMaximized) return available.width();
    return FitRect(*pos, available.width(), available.height()).ToQRect().width();
}

void CMainFrame::ReadPlacement() {
    if (!savePlacement_) return;
    const auto pos = ParsePos(style_.GetString(kFrameSection, QStringLiteral("Pos")));
    if (!pos) return;
    const QRect available = AvailableArea();
    const WindowRect fitted = FitRect(*pos, available.width(), available.height());
    // The fitted rectangle is set before the maximised state, so it is the geometry the window
    // returns to when restored. A saved minimised state is not restored.
    setGeometry(fitted.ToQRect());
    if (SavedShow() == kShowMaximized) setWindowState(windowState() | Qt::WindowMaximized);
}

// Show, Pos and SplitW are written only while placement saving is on, so switching it off leaves
// the old values in the file. Cond and AutoStart are written at every close.
void CMainFrame::WriteStyle() {
    style_.SetInt(kFrameSection, QStringLiteral("Save"), savePlacement_ ? 1 : 0);
    if (savePlacement_) {
        const int show = isMaximized()   ? kShowMaximized
                         : isMinimized() ? kShowMinimized
                                         : kShowNormal;
        style_.SetInt(kFrameSection, QStringLiteral("Show"), show);
        style_.SetString(kFrameSection, QStringLiteral("Pos"),
                         FormatPos(WindowRect::FromQRect(normalGeometry())));
    }
    style_.SetInt(kFrameSection, QStringLiteral("Cond"), Condition());
    style_.SetInt(kFrameSection, QStringLiteral("AutoStart"),
                  actions_[kIdAutoStart]->isChecked() ? 1 : 0);
    if (savePlacement_ && view_ != nullptr) {
        style_.SetInt(kViewSection, QStringLiteral("SplitW"), view_->LeftWidth());
    }
    style_.Save();
}

// For example, List and NoTypeCheck checked gives kCondList | kCondNoTypeCheck.
int CMainFrame::Condition() const {
    return (actions_[kIdList]->isChecked() ? kCondList : 0) |
           (actions_[kIdHex]->isChecked() ? kCondHex : 0) |
           (actions_[kIdNoTypeCheck]->isChecked() ? kCondNoTypeCheck : 0);
}

QString CMainFrame::StatusPaneText(int index) const {
    // Any index other than 0 reads pane 1.
    return statusPane_[index == 0 ? 0 : 1]->text();
}

int CMainFrame::StatusPaneWidth(int index) const {
    return statusPane_[index == 0 ? 0 : 1]->width();
}

void CMainFrame::UpdateCommandStates() {
    const bool running = Running();
    // While running, Exit and Start are disabled and only Stop is enabled.
    actions_[kIdExit]->setEnabled(!running);
    actions_[kIdStart]->setEnabled(!running);
    actions_[kIdStop]->setEnabled(running);
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
        case kIdExit:
            // This check repeats the disabled state, because OnCommand can also be called
            // directly.
            if (!Running()) close();
            break;
        case kIdStart:
            OnStart();
            break;
        case kIdStop:
            OnStop();
            break;
        case kIdClear:
            if (view_ != nullptr) view_->ClearPanes();
            break;
        case kIdViewLast:
        case kIdViewLastBar:
            if (view_ != nullptr) view_->ViewLastLine();
            break;
        case kIdList:
        case kIdHex:
        case kIdNoTypeCheck:
            OnDisplayToggle();
            break;
        case kIdAutoStart:
            break;  // the checked state is the setting; it is written at close
        case kIdSavePlacement:
            // The flag follows the check at once, so the next WriteStyle uses it; the current
            // placement is not re-read.
            savePlacement_ = actions_[kIdSavePlacement]->isChecked();
            break;
        case kIdAbout: {
            CAboutDlg dialog(this);
            dialog.exec();
            break;
        }
        case kIdCounters:
            // The counters dialog is made once, owned by the frame and reused on later choices.
            if (counters_ == nullptr) counters_ = new CCountersDlg(this);
            counters_->show();
            counters_->raise();
            break;
        case kIdNextPane:
            // FocusPane moves focus one pane forward or back, wrapping between the two panes.
            FocusPane(1);
            break;
        case kIdPrevPane:
            FocusPane(-1);
            break;
        default:
            break;
    }
}

void CMainFrame::OnStart() {
    // A start while running does nothing.
    if (Running()) return;
    // The ini path uses the local file-name encoding; the link texts are sent as UTF-8.
    const QByteArray ini = QFile::encodeName(config_.ini);
    const QByteArray secs = config_.secs.toUtf8();
    const QByteArray hsms = config_.hsms.toUtf8();
    int code = 0;
    char text0[kConvStatusTextSize] = "";
    char text1[kConvStatusTextSize] = "";
    // The settings check's findings in words on the SECS-I pane: its
    // warnings at every start, its errors after a failed one. An error the
    // converter's own start would miss stops the start with a dialog.
    const cli::StartCheck check =
        cli::CheckBeforeStart(ini.toStdString(), secs.toStdString(), hsms.toStdString());
    // On refusal the converter is not called and running_ stays stopped. Each error line goes both
    // to the pane and to the message text under the heading.
    if (check.refuse) {
        QString text = QStringLiteral("The converter was not started:");
        for (const auto& f : check.findings) {
            if (f.severity != cli::Severity::kError) continue;
            QXSConvPrint(kConvFormat, "%s", cli::FindingLine(f).c_str());
            text += QStringLiteral("\n") + QString::fromStdString(cli::FindingLine(f));
        }
        if (hooks_.refused) {
            hooks_.refused(this, text);
        } else {
            QMessageBox::warning(this, windowTitle(), text);
        }
        UpdateCommandStates();
        return;
    }
    // A zero result means the converter started; code receives a value that QXSConvStartMessages
    // turns into the status texts.
    const int result =
        QXSConvStart(Condition(), &code, ini.constData(), ini.constData(), secs.constData(),
                     hsms.constData(), attributes_, &qx::ui::ConvPrintCallback);
    QXSConvStartMessages(attributes_, text0, text1, kConvStatusTextSize, result, code);
    for (const auto& f : check.findings) {
        if (f.severity == cli::Severity::kWarning ||
            (result != 0 && f.severity == cli::Severity::kError)) {
            QXSConvPrint(kConvFormat, "%s", cli::FindingLine(f).c_str());
        }
    }
    // The value 3 sets both bits, so both status panes are replaced, even by empty texts after a
    // failure.
    SetStatusTexts(text0, text1, 3);
    if (result == 0) {
        running_ = kRunning;
        statusTimer_->start();
    }
    UpdateCommandStates();
}

void CMainFrame::OnStop() {
    if (!Running()) return;
    // The timer is stopped first, so no poll follows the converter's stop.
    statusTimer_->stop();
    QXSConvStop(0, attributes_);
    SetStatusTexts("", "", 3);
    running_ = kStopped;
    UpdateCommandStates();
}

void CMainFrame::OnStatusTimer() {
    char text0[kConvStatusTextSize] = "";
    char text1[kConvStatusTextSize] = "";
    // A positive result is a bit mask of changed texts; 0 or less leaves both panes alone.
    const int changed = QXSConvStatusText(0, attributes_, text0, text1, kConvStatusTextSize);
    if (changed > 0) SetStatusTexts(text0, text1, changed);
}

void CMainFrame::SetStatusTexts(const char* text0, const char* text1, int changed) {
    // For example, changed = 2 updates only pane 1.
    if (changed & 1) statusPane_[0]->setText(QString::fromUtf8(text0));
    if (changed & 2) statusPane_[1]->setText(QString::fromUtf8(text1));
}

void CMainFrame::OnDisplayToggle() {
    // The type-check bit only counts at the next start.
    if (!Running()) return;
    // Only List and Hex reach the running converter; a toggle while stopped takes effect through
    // Condition() at the next start.
    QXSConvSetDisplay(Condition() & (kCondList | kCondHex));
}

void CMainFrame::OnLeftPaneWidth(int width) {
    // For example, a left pane 155 wide makes status pane 0 163 wide.
    statusPane_[0]->setFixedWidth(width + kStatusPaneExtra);
    // The view's own layout also changes the left width; skipping the ratio then means only other
    // width changes, such as moving the splitter handle, update it.
    if (view_ != nullptr && !view_->Resizing()) view_->StoreSplitRatio(width);
}

void CMainFrame::FocusPane(int step) {
    if (view_ == nullptr) return;
    const bool leftHasFocus = view_->Pane(0)->Edit()->hasFocus();
    // If neither edit has focus, the right pane counts as current. Left with step 1 gives 1, the
    // right pane; right with step 1 gives 2, which wraps to 0; left with step -1 gives -1, which
    // the double modulo turns into 1.
    const int next = (leftHasFocus ? 0 : 1) + step;
    view_->Pane(((next % 2) + 2) % 2)->Edit()->setFocus();
}

void CMainFrame::EndUnasked() {
    // The flag is set before dialogs are dismissed, so a close question that returns "no" because
    // it was dismissed no longer blocks the close.
    unasked_ = true;
    // Each dismissed dialog returns from its own event loop; the close then
    // runs once those have unwound. The question box's answer no longer counts.
    for (int guard = 0; guard < 16; ++guard) {
        // The loop is capped at 16 so it cannot run forever if a modal widget refuses to go away.
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // If the window has already closed by then, nothing more happens.
            if (isVisible()) close();
        },
        Qt::QueuedConnection);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (Running() && !unasked_) {
        // The hook replaces the question box when it is set.
        const bool yes = hooks_.confirm ? hooks_.confirm(this, config_.english)
                                        : AskExitWhileRunning(this, config_.english);
        // unasked_ is checked again because EndUnasked can run while the question's own event loop
        // is open.
        if (!yes && !unasked_) {
            event->ignore();
            return;
        }
    }
    // The style is written on every accepted close, whether the converter was running or stopped.
    WriteStyle();
    event->accept();
}

}  // namespace qx::ui
