// CMainFrame: the program's only top-level window. Owns the menu, the status
// bar and the two trace panes, starts and stops the converter, polls its two
// status texts, and keeps the operating style in the style file.
#pragma once

#include <functional>

#include <QHash>
#include <QMainWindow>
#include <QRect>

#include "frontend/app/close_confirm.h"
#include "frontend/app/startup_config.h"
#include "frontend/app/style_file.h"

class QAction;
class QLabel;
class QTimer;

namespace qx::ui {

class CMainView;

class CCountersDlg;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    static constexpr int kStopped = 0;
    static constexpr int kRunning = 10;
    static constexpr int kStatusPeriodMs = 500;  // timer 1
    static constexpr int kInitialWidth = 341;
    static constexpr int kInitialHeight = 150;

    struct Hooks {
        ConfirmClose confirm;  // empty: the question box
        QRect available;       // empty: the screen's available area (placement fitting)
        // Shows why the settings stop a start; empty: a warning box.
        std::function<void(QWidget* parent, const QString& text)> refused;
    };

    explicit CMainFrame(StartupConfig config, Hooks hooks = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // False when the split panes could not be created (the program then ends).
    bool SplitCreated() const { return view_ != nullptr; }
    QAction* Command(int id) const { return actions_.value(id); }
    bool Running() const { return running_ == kRunning; }
    int Condition() const;
    QString StatusPaneText(int index) const;
    int StatusPaneWidth(int index) const;
    CMainView* View() const { return view_; }
    const StartupConfig& Config() const { return config_; }

    // Runs a menu command as if chosen.
    void OnCommand(int id);
    // The exit for a termination signal: closes the window like the user's
    // exit, also while running, and asks nothing; open dialogs are dismissed.
    void EndUnasked();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateMenus();
    QAction* AddCommand(QMenu* menu, int id, const char* text, bool checkable = false);
    void ReadPlacement();
    QRect AvailableArea() const;
    // "Show" of the style file, 1 when out of range.
    int SavedShow() const;
    // The view width that the saved "SplitW" belongs to; 0 when not known.
    int SplitReferenceWidth() const;
    void WriteStyle();
    void UpdateCommandStates();
    void SetStatusTexts(const char* text0, const char* text1, int changed);

    void OnStart();
    void OnStop();
    void OnStatusTimer();
    void OnDisplayToggle();
    void OnLeftPaneWidth(int width);
    void FocusPane(int step);

    StartupConfig config_;
    Hooks hooks_;
    StyleFile style_;
    CMainView* view_ = nullptr;
    QLabel* statusPane_[2] = {nullptr, nullptr};
    CCountersDlg* counters_ = nullptr;  // made at first use, a child of the frame
    QTimer* statusTimer_;
    QHash<int, QAction*> actions_;

    int running_ = kStopped;
    int attributes_[2] = {0, 0};  // link attribute words filled by the converter
    bool savePlacement_ = false;
    bool unasked_ = false;  // a close that asks no question is under way
};

}  // namespace qx::ui
