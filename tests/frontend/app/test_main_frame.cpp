/*
 * Tests of the main window: menu texts, ids and check states, how Start and Stop switch the
 * commands and status panes, refused and failed starts, the condition word kept in the style file,
 * auto start, placement and splitter restore, close questions and the unasked end. The fixture
 * writes settings with a pseudo-terminal for SECS-I and port 0 for HSMS, and Make builds the frame
 * with hooks that replace the screen rectangle and the question and refusal dialogs, so answers
 * are scripted and counted. Blocking peers run through Aside so the window thread keeps serving
 * events.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "comm/block/acb.h"
#include "converter/core/conv_state.h"
#include "converter/core/qxsconv.h"
#include "frontend/app/about_dlg.h"
#include "frontend/app/command_ids.h"
#include "frontend/app/counters_dlg.h"
#include "frontend/app/main_frame.h"
#include "frontend/app/main_view.h"
#include "tests/frontend/app/frontend_support.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/secs1_peer/pty_pair.h"

namespace qx::ui {
namespace {

using test::WaitUntil;

// Runs fn on another thread while the window thread keeps serving events.
template <class F>
auto Aside(F fn) {
    // std::launch::async starts fn on its own thread at once.
    auto future = std::async(std::launch::async, std::move(fn));
    // Polling through WaitUntil keeps the window thread serving the converter's posted updates;
    // after 20 s, get() blocks without serving events until fn ends.
    WaitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              20000);
    return future.get();
}

// Each test gets fresh pseudo-terminals and its own temporary directory holding the settings and
// style files.
class MainFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::EnsureApp();
        ASSERT_TRUE(dir_.isValid());
        // The slave side of the first pair is the SECS-I device in every settings file here.
        pty_ = test::PtyPair::Open();
        ASSERT_TRUE(pty_.has_value());
        secsDevice_ = QString::fromStdString(pty_->slave_path());
        // The second pair serves link 1 whenever a test writes SECSMODE 0 for the HSMS section.
        secondPty_ = test::PtyPair::Open();
        ASSERT_TRUE(secondPty_.has_value());
        secondDevice_ = QString::fromStdString(secondPty_->slave_path());
        config_.program = QStringLiteral("Brevonix");
        // The HSMS link listens on PORT 0: on a port the system chooses.
        config_.ini = test::WriteSettings(dir_.path(), secsDevice_, 0);
        // The style file does not exist at first, so a frame reads defaults unless Make writes
        // one.
        config_.styleFile = dir_.filePath(QStringLiteral("BrevonixWin.ini"));
    }

    void TearDown() override {
        // Stops only a running converter, then always waits for the links to close before
        // destroying the frame whose panes the closing thread prints into.
        if (frame_ && frame_->Running()) frame_->OnCommand(kIdStop);
        test::WaitConverterClosed();
        frame_.reset();
    }

    CMainFrame& Make(const char* style = nullptr) {
        // The style text is written before construction because the frame reads it there; with
        // null, whatever is on disk stays.
        if (style != nullptr) test::WriteTextFile(config_.styleFile, QString::fromUtf8(style));
        CMainFrame::Hooks hooks;
        hooks.available = available_;
        // Counts each question, records its language flag, runs whileAsking_ while the question is
        // open and returns answer_, so each test scripts Yes or No.
        hooks.confirm = [this](QWidget*, bool english) {
            ++asked_;
            askedEnglish_ = english;
            if (whileAsking_) whileAsking_();
            return answer_;
        };
        // Refusal texts pile up across starts instead of showing a box.
        hooks.refused = [this](QWidget*, const QString& text) { refused_ += text; };
        frame_ = std::make_unique<CMainFrame>(config_, hooks);
        return *frame_;
    }

    // In these tests pane 0 carries the SECS-I trace and pane 1 the HSMS trace.
    QString Pane(int i) const { return frame_->View()->Pane(i)->Edit()->toPlainText(); }
    QString refused_;  // what the start refusal showed

    // The port the started converter's HSMS link listens on; 0 when it did not listen.
    static int HsmsPort() {
        int port = 0;
        (void)WaitUntil([&] {
            // QXSConvLink(1) is the HSMS link; lport is read with load() while the converter's
            // threads set it.
            port = QXSConvLink(1)->lport.load();
            return port != 0;
        });
        // Stays 0 if no port appeared within WaitUntil's default 10 s.
        return port;
    }

    void ExpectStates(bool running) {
        SCOPED_TRACE(running ? "running" : "stopped");
        EXPECT_EQ(frame_->Running(), running);
        // Exit and Start are enabled exactly when stopped and Stop exactly when running; the
        // listed commands are enabled in both states.
        EXPECT_EQ(frame_->Command(kIdExit)->isEnabled(), !running);
        EXPECT_EQ(frame_->Command(kIdStart)->isEnabled(), !running);
        EXPECT_EQ(frame_->Command(kIdStop)->isEnabled(), running);
        for (int id : {kIdClear, kIdViewLast, kIdList, kIdHex, kIdAutoStart, kIdSavePlacement,
                       kIdNoTypeCheck, kIdAbout, kIdViewLastBar}) {
            EXPECT_TRUE(frame_->Command(id)->isEnabled()) << id;
        }
    }

    QTemporaryDir dir_;
    std::optional<test::PtyPair> pty_;  // the far end of the SECS-I line
    QString secsDevice_;
    std::optional<test::PtyPair> secondPty_;  // link 1 when a test makes it SECS-I
    QString secondDevice_;
    StartupConfig config_;
    std::unique_ptr<CMainFrame> frame_;
    QRect available_{0, 0, 1024, 768};  // the screen as the placement sees it
    int asked_ = 0;
    bool askedEnglish_ = false;
    bool answer_ = false;
    std::function<void()> whileAsking_;  // runs while the close question is open
};

TEST_F(MainFrameTest, MenuCommands) {
    CMainFrame& f = Make();
    struct Case {
        int id;
        const char* text;
        bool checkable;
    };
    const Case cases[] = {
        {kIdExit, "End of application (&X)", false},
        {kIdStart, "Start (&S)", false},
        {kIdStop, "Stop (&P)", false},
        {kIdClear, "Clear communication trace (&C)", false},
        {kIdViewLast, "View last line of communication trace (&B)", false},
        {kIdList, "List format (&L)", true},
        {kIdHex, "Hexa format (&H)", true},
        {kIdAutoStart, "Automatic start (&A)", true},
        {kIdSavePlacement, "Save window position and size (&S)", true},
        {kIdNoTypeCheck, "Do not check connection method (&C)", true},
        {kIdAbout, "Version information of BrevonixE (&A)...", false},
        {kIdCounters, "Counters (&C)...", false},
        {kIdViewLastBar, "ViewLastLine(&B)", false},
    };
    // Each action carries its id as data and a text with its mnemonic; without a style file the
    // checkable ones start unchecked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QAction* a = f.Command(c.id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(a->data().toInt(), c.id);
        EXPECT_EQ(a->isCheckable(), c.checkable);
        if (c.checkable) {
            EXPECT_FALSE(a->isChecked());
        }
    }
    QStringList menus;
    for (QAction* a : f.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus,
              (QStringList{"File(&F)", "Execute(&E)", "Display(&V)", "Setting(&S)", "Help(&H)"}));
    EXPECT_NE(f.menuBar()->cornerWidget(Qt::TopRightCorner), nullptr);
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Lumetra Quillon Protocol Converter"));
    EXPECT_EQ(f.Command(kIdNextPane)->shortcut(), QKeySequence(Qt::Key_F6));
    ExpectStates(false);
}

TEST_F(MainFrameTest, StartAndStopDriveTheMenuAndTheStatusBar) {
    CMainFrame& f = Make();
    f.show();
    f.OnCommand(kIdStart);
    ExpectStates(true);
    // The SECS-I status is set during the start; the HSMS one needs the chosen port, so it is
    // awaited.
    EXPECT_EQ(f.StatusPaneText(0), QStringLiteral("SECS:Host,Slave(%1):Ready").arg(secsDevice_));
    const int port = HsmsPort();
    // A port above 0 shows the system assigned one for PORT 0.
    ASSERT_GT(port, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return f.StatusPaneText(1) ==
               QStringLiteral("HSMS-SS:Equip,Passive(%1):Not connected").arg(port);
    })) << f.StatusPaneText(1).toStdString();
    EXPECT_TRUE(WaitUntil(
        [&] { return Pane(0).contains(QStringLiteral("Lumetra Quillon Converter Started")); }));
    // The settings check's warnings in words (these settings keep one growing trace file).
    EXPECT_TRUE(WaitUntil([&] {
        return Pane(0).contains(QStringLiteral(
            "warning: TRCTOUT 0x0002 of [SECS] writes one trace file that grows without limit"));
    })) << Pane(0).toStdString();

    // Timer 1 follows the HSMS link into the selected state.
    test::HsmsPeer peer;
    // The peer's connect, send and receive block, so they run aside while the window keeps
    // updating.
    ASSERT_TRUE(Aside([&] {
        return peer.Connect(port) && peer.Send(test::ControlHead(1, 0xFFFF, 1)) &&
               peer.Expect().has_value();
    }));
    EXPECT_TRUE(WaitUntil([&] {
        return f.StatusPaneText(1).endsWith(QStringLiteral(":Selected"));
    })) << f.StatusPaneText(1).toStdString();

    f.OnCommand(kIdStop);
    ExpectStates(false);
    // Stop clears both status panes at once, while the stopped line reaches the trace later.
    EXPECT_EQ(f.StatusPaneText(0), QString());
    EXPECT_EQ(f.StatusPaneText(1), QString());
    EXPECT_TRUE(WaitUntil(
        [&] { return Pane(0).contains(QStringLiteral("Lumetra Quillon Converter Stopped")); }));
    // The HSMS separation line is printed during the close, so it is only looked for after the
    // close wait.
    test::WaitConverterClosed();
    EXPECT_TRUE(WaitUntil([&] { return Pane(1).contains(QStringLiteral("HSMS Separated")); }));
}

TEST_F(MainFrameTest, StartSaysWhenAnotherProgramHoldsTheListeningPort) {
    // Another program listening on a port the system gave it; the HSMS link is
    // configured to listen there too.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    // Closes the socket on every exit path, including a failed assertion.
    const auto closeOther = qScopeGuard([other] { ::close(other); });
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    // Binding to port 0 lets the system pick a free port, which getsockname then reads back.
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    ASSERT_EQ(::getsockname(other, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const int taken = ntohs(a.sin_port);
    config_.ini = test::WriteSettings(dir_.path(), secsDevice_, taken);
    CMainFrame& f = Make();
    // The refused hook collects the reason instead of showing a box.
    f.OnCommand(kIdStart);
    // The start is refused before the converter opens anything, with the reason.
    EXPECT_TRUE(refused_.contains(
        QStringLiteral("error: [HSMS] port %1 is in use by another program").arg(taken)))
        << refused_.toStdString();
}

TEST_F(MainFrameTest, FailedStartStaysStoppedWithTheConvertersTexts) {
    struct Case {
        const char* name;
        QString ini;
        const char* text0;
        const char* text1;
        QString words;  // the reason on the SECS-I pane
    };
    // A missing file leaves both status texts empty; SECSMODE 0 in the HSMS section puts the
    // mismatch text on status pane 1; each case's reason is expected on pane 0.
    const Case cases[] = {
        {"missing settings file", dir_.filePath(QStringLiteral("none.ini")), "", "",
         QStringLiteral("error: cannot open the settings file ") +
             dir_.filePath(QStringLiteral("none.ini"))},
        {"HSMS link configured as SECS-I",
         test::WriteSettings(dir_.path(), secsDevice_, 0, 0x0, secondDevice_), "",
         "Unmatch HSMS parameter (Brevonix.ini 'SECSMODE')",
         QStringLiteral("error: SECSMODE 0x00000000 of [HSMS] in ") +
             dir_.filePath(QStringLiteral("Brevonix.ini"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config_.ini = c.ini;
        // Make replaces frame_, which destroys the previous case's frame.
        CMainFrame& f = Make();
        f.OnCommand(kIdStart);
        ExpectStates(false);
        EXPECT_EQ(f.StatusPaneText(0), QString::fromUtf8(c.text0));
        EXPECT_EQ(f.StatusPaneText(1), QString::fromUtf8(c.text1));
        EXPECT_TRUE(WaitUntil([&] { return Pane(0).contains(c.words); })) << Pane(0).toStdString();
        // Each case's converter must finish closing before the next frame is made.
        test::WaitConverterClosed();
    }
}

TEST_F(MainFrameTest, ConditionWordAndToggles) {
    CMainFrame& f = Make("[MainFrm]\nCond=33536\n");  // 0x8300
    EXPECT_TRUE(f.Command(kIdList)->isChecked());
    EXPECT_TRUE(f.Command(kIdHex)->isChecked());
    EXPECT_TRUE(f.Command(kIdNoTypeCheck)->isChecked());
    EXPECT_EQ(f.Condition(), 0x8300);
    struct Step {
        int id;
        int cond;
    };
    // The bits traced: Hex clears 0x0200 (0x8300 to 0x8100), no-type-check clears 0x8000 (to
    // 0x0100), List clears 0x0100 (to 0), and no-type-check sets 0x8000 again.
    for (const Step& s : {Step{kIdHex, 0x8100}, Step{kIdNoTypeCheck, 0x0100}, Step{kIdList, 0},
                          Step{kIdNoTypeCheck, 0x8000}}) {
        f.Command(s.id)->trigger();
        EXPECT_EQ(f.Condition(), s.cond) << s.id;
    }
}

TEST_F(MainFrameTest, AutoStartStartsAsSoonAsTheWindowExists) {
    CMainFrame& f = Make("[MainFrm]\nAutoStart=1\n");
    EXPECT_TRUE(f.Command(kIdAutoStart)->isChecked());
    f.show();
    // Polled, because the start may arrive through the event loop after show().
    EXPECT_TRUE(WaitUntil([&] { return f.Running(); }));
    ExpectStates(true);
}

TEST_F(MainFrameTest, SavedPlacementIsRestoredAndFitted) {
    struct Case {
        const char* name;
        const char* style;
        QRect want;
    };
    // Pos lists left, right, top, bottom: 100, 500, 80, 400 gives x 100, y 80, width 400, height
    // 320. The oversized one, -50 to 3000 by 10 to 2000, is fitted to the 1024x768 available_
    // rectangle.
    const Case cases[] = {
        {"saved", "[MainFrm]\nSave=1\nPos=100, 500, 80, 400\n", QRect(100, 80, 400, 320)},
        {"larger than the screen", "[MainFrm]\nSave=1\nPos=-50, 3000, 10, 2000\n",
         QRect(0, 0, 1024, 768)},
        {"not saved", "[MainFrm]\nSave=0\nPos=100, 500, 80, 400\n",
         QRect(0, 0, CMainFrame::kInitialWidth, CMainFrame::kInitialHeight)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMainFrame& f = Make(c.style);
        // The unsaved case is picked out by its expected rectangle, and only its size is compared.
        if (c.want.topLeft() == QPoint(0, 0) && c.want.width() == CMainFrame::kInitialWidth) {
            EXPECT_EQ(f.size(), c.want.size());
        } else {
            EXPECT_EQ(f.geometry(), c.want);
        }
    }
}

TEST_F(MainFrameTest, ShowStateThreeRestoresMaximised) {
    CMainFrame& f = Make("[MainFrm]\nSave=1\nShow=3\nPos=100, 500, 80, 400\n");
    // Show=3 restores the window maximised, and the saved Pos still becomes the normal geometry.
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(f.normalGeometry(), QRect(100, 80, 400, 320));
}

TEST_F(MainFrameTest, LeftPaneKeepsSavedWidthAndItsShare) {
    CMainFrame& f = Make("[MainFrm]\nSave=1\nPos=0, 800, 0, 400\n[MainView]\nSplitW=300\n");
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    CMainView* view = f.View();
    EXPECT_TRUE(WaitUntil([&] { return view->LeftWidth() == 300; })) << view->LeftWidth();
    // The left status pane is the left pane's width plus 8.
    EXPECT_EQ(f.StatusPaneWidth(0), 300 + 8);

    // After the window is halved, the left pane keeps its fraction of the view to within 0.03, not
    // its pixel width.
    const double share = static_cast<double>(view->LeftWidth()) / view->width();
    f.resize(f.width() / 2, f.height());
    EXPECT_TRUE(WaitUntil([&] { return view->width() < 500; }));
    EXPECT_NEAR(static_cast<double>(view->LeftWidth()) / view->width(), share, 0.03);
}

// A width saved in a maximised window belongs to that width: restored as a
// share of the view, both panes stay visible, and the next exit saves a width
// that still leaves the right pane its room.
TEST_F(MainFrameTest, SplitSavedMaximisedIsRestoredAsAShare) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    available_ = screen;  // the maximised window fills this screen
    // 60 % of the screen width, e.g. 1152 on a 1920-pixel screen.
    const int saved = screen.width() * 6 / 10;
    const QString style = QStringLiteral(
                              "[MainFrm]\nSave=1\nShow=3\nPos=100, 400, 80, 300\n"
                              "[MainView]\nSplitW=%1\n")
                              .arg(saved);
    CMainFrame& f = Make(style.toUtf8().constData());
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    CMainView* view = f.View();
    ASSERT_TRUE(WaitUntil([&] { return view->width() > screen.width() * 9 / 10; }))
        << view->width();
    const auto share = [&] {
        // The share is taken over the view width minus 16 pixels.
        return static_cast<double>(view->LeftWidth()) / (view->width() - 16);
    };
    EXPECT_TRUE(WaitUntil([&] { return std::abs(share() - 0.6) < 0.03; })) << share();
    // The right pane keeps more than a quarter of the view.
    EXPECT_GT(view->Pane(1)->width(), view->width() / 4);

    f.close();
    const QString written = test::ReadTextFile(config_.styleFile);
    const qsizetype at = written.indexOf(QStringLiteral("SplitW="));
    ASSERT_GE(at, 0) << written.toStdString();
    // Reads the number after "SplitW=" up to the line end; it may differ from the saved value by
    // at most a twentieth of the screen width.
    const int splitW = written.mid(at + 7).section(QLatin1Char('\n'), 0, 0).toInt();
    EXPECT_NEAR(splitW, saved, screen.width() / 20) << written.toStdString();
}

TEST_F(MainFrameTest, ClearThenViewLastLine) {
    CMainFrame& f = Make();
    f.View()->Append(0, "left\r\n");
    f.View()->Append(1, "right\r\n");
    f.Command(kIdClear)->trigger();
    f.Command(kIdViewLast)->trigger();
    f.Command(kIdViewLastBar)->trigger();
    EXPECT_TRUE(Pane(0).isEmpty());
    EXPECT_TRUE(Pane(1).isEmpty());
    // Clear empties both panes, and the view-last commands on empty panes add nothing.
    EXPECT_EQ(f.View()->Pane(0)->Edit()->LineCount(), 0);
}

// Connects a host to the converter's HSMS side and selects.
bool ConnectHost(test::HsmsPeer& peer, int port) {
    return Aside([&] {
        if (!peer.Connect(port) || !peer.Send(test::ControlHead(1, 0xFFFF, 1))) return false;
        const auto rsp = peer.Expect();
        // Counts as selected only when a reply came and its SType is 2.
        return rsp && rsp->head.SType() == 2;
    });
}

TEST_F(MainFrameTest, ListFormatToggledWhileRunningChangesTheNextMessage) {
    CMainFrame& f = Make();
    f.show();
    f.OnCommand(kIdStart);
    ASSERT_TRUE(f.Running());
    test::HsmsPeer peer;
    ASSERT_TRUE(ConnectHost(peer, HsmsPort()));

    // <L[1] <A "OK">>
    const std::vector<std::uint8_t> body{0x01, 0x01, 0x41, 0x02, 'O', 'K'};
    // Counts the RECEIVE headers in the HSMS pane to know the first message has been traced.
    auto receivedLines = [&] { return Pane(1).count(QStringLiteral("RECEIVE :")); };
    ASSERT_TRUE(Aside([&] { return peer.Send(test::DataHead(1, 1, 3, true, 0x100), body); }));
    ASSERT_TRUE(WaitUntil([&] { return receivedLines() == 1; })) << Pane(1).toStdString();
    // With list format off, no line starts with two spaces.
    EXPECT_FALSE(Pane(1).contains(QStringLiteral("\n  ")));

    f.Command(kIdList)->trigger();
    ASSERT_TRUE(Aside([&] { return peer.Send(test::DataHead(1, 1, 3, true, 0x101), body); }));
    // Wait for the second message's own lines: the first one's may still be
    // arriving and can carry "OK" too.
    const auto afterHead = [&] { return Pane(1).section(QStringLiteral("XID:0x0000.0101"), 1); };
    ASSERT_TRUE(WaitUntil([&] { return afterHead().contains(QStringLiteral("OK")); }))
        << Pane(1).toStdString();
    // With list format on, the item's lines are indented.
    EXPECT_TRUE(afterHead().contains(QStringLiteral("\n  "))) << Pane(1).toStdString();
}

TEST_F(MainFrameTest, TypeCheckToggleWaitsForTheNextStart) {
    config_.ini = test::WriteSettings(dir_.path(), secsDevice_, 0, 0x0, secondDevice_);
    // 32768 is 0x8000, the no-type-check bit, so SECSMODE 0 on the HSMS side still starts.
    CMainFrame& f = Make("[MainFrm]\nCond=32768\n");
    f.OnCommand(kIdStart);
    ASSERT_TRUE(f.Running()) << f.StatusPaneText(1).toStdString();

    f.Command(kIdNoTypeCheck)->trigger();  // checking again while running changes nothing
    EXPECT_TRUE(f.Running());
    EXPECT_TRUE(QXSConvLink(1)->IsOpen());

    f.OnCommand(kIdStop);
    test::WaitConverterClosed();
    // The restart reads the now-cleared bit and fails with the mismatch text.
    f.OnCommand(kIdStart);
    EXPECT_FALSE(f.Running());
    EXPECT_EQ(f.StatusPaneText(1),
              QStringLiteral("Unmatch HSMS parameter (Brevonix.ini 'SECSMODE')"));
}

TEST_F(MainFrameTest, CloseWhileRunning) {
    CMainFrame& f = Make("[MainFrm]\nSave=1\nPos=100, 500, 80, 400\n");
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Command(kIdHex)->trigger();
    f.OnCommand(kIdStart);
    ASSERT_TRUE(f.Running());

    answer_ = false;
    // A No cancels the close: the converter keeps running and no style file is written.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(asked_, 1);
    EXPECT_FALSE(askedEnglish_);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.Running());
    EXPECT_TRUE(QXSConvLink(0)->IsOpen());
    EXPECT_FALSE(test::ReadTextFile(config_.styleFile).contains(QStringLiteral("Cond")));

    // Exit is not offered while running; the window's own close asks.
    f.Command(kIdExit)->trigger();
    EXPECT_EQ(asked_, 1);

    answer_ = true;
    EXPECT_TRUE(f.close());
    EXPECT_EQ(asked_, 2);
    EXPECT_TRUE(QXSConvLink(0)->IsOpen());  // the converter is not stopped first
    const QString style = test::ReadTextFile(config_.styleFile);
    EXPECT_TRUE(style.contains(QStringLiteral("Save=1\n"))) << style.toStdString();
    // Show=1 because the window was not maximised; Cond=512 is the Hex bit 0x0200 set above.
    EXPECT_TRUE(style.contains(QStringLiteral("Show=1\n"))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("Pos=100, 500, 80, 400\n"))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("Cond=512\n"))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("AutoStart=0\n"))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("[MainView]\nSplitW="))) << style.toStdString();
}

TEST_F(MainFrameTest, CloseWhileStoppedAsksNothing) {
    config_.english = true;
    CMainFrame& f = Make();
    f.Command(kIdAutoStart)->trigger();
    f.Command(kIdExit)->trigger();
    EXPECT_EQ(asked_, 0);
    EXPECT_FALSE(f.isVisible());
    const QString style = test::ReadTextFile(config_.styleFile);
    // Exit while stopped writes without asking: Save=0 and therefore no Pos, Cond 0, and the
    // toggled AutoStart.
    EXPECT_EQ(style, QStringLiteral("[MainFrm]\nSave=0\nCond=0\nAutoStart=1\n"));
}

TEST_F(MainFrameTest, EndUnaskedClosesWhileRunningLikeTheExitCommand) {
    CMainFrame& f = Make("[MainFrm]\nSave=1\nPos=100, 500, 80, 400\n");
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.OnCommand(kIdStart);
    ASSERT_TRUE(f.Running());

    f.EndUnasked();
    f.EndUnasked();  // a second request while closing changes nothing
    EXPECT_TRUE(WaitUntil([&] { return !f.isVisible(); }));
    EXPECT_EQ(asked_, 0);
    // The converter's stop belongs to the application's end, as on a normal exit.
    EXPECT_TRUE(f.Running());
    const QString style = test::ReadTextFile(config_.styleFile);
    EXPECT_TRUE(style.contains(QStringLiteral("Pos=100, 500, 80, 400\n"))) << style.toStdString();
    EXPECT_TRUE(style.contains(QStringLiteral("Cond=0\n"))) << style.toStdString();
}

TEST_F(MainFrameTest, EndUnaskedOverridesAnOpenDialogAndTheQuestion) {
    for (const bool question : {false, true}) {
        SCOPED_TRACE(question ? "close question open" : "version dialog open");
        CMainFrame& f = Make();
        f.show();
        f.OnCommand(kIdStart);
        ASSERT_TRUE(f.Running());
        if (question) {
            // The request arrives while the question waits; its "No" no longer counts.
            answer_ = false;
            // EndUnasked is called from inside the confirm hook, so close() succeeds even though
            // answer_ is false.
            whileAsking_ = [&] { f.EndUnasked(); };
            EXPECT_TRUE(f.close());
            EXPECT_EQ(asked_, 1);
        } else {
            // Runs inside the dialog's own event loop.
            QTimer::singleShot(0, &f, [&] { f.EndUnasked(); });
            f.OnCommand(kIdAbout);
            // Once the version dialog returns, no modal widget is left.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_TRUE(WaitUntil([&] { return !f.isVisible(); }));
            EXPECT_EQ(asked_, 0);
        }
        EXPECT_FALSE(f.isVisible());
        // Each round makes a fresh frame and TearDown only sees the last, so every round stops and
        // waits itself.
        f.OnCommand(kIdStop);
        test::WaitConverterClosed();
        frame_.reset();
        whileAsking_ = nullptr;
        asked_ = 0;
    }
}

TEST_F(MainFrameTest, StopDoesNotWaitForLinesOfTheAutoConnectThread) {
    test::HsmsPeer host;
    // The test peer listens, and mode 0x51 makes the converter's HSMS side connect out to it.
    const int port = host.Listen();
    ASSERT_GT(port, 0);
    config_.ini = test::WriteSettings(dir_.path(), secsDevice_, port, 0x51);  // active
    CMainFrame& f = Make();
    f.show();
    f.OnCommand(kIdStart);
    ASSERT_TRUE(f.Running());
    ASSERT_TRUE(Aside([&] { return host.Accept(); }));
    ASSERT_TRUE(WaitUntil([&] { return Pane(1).contains(QStringLiteral("HSMS Connected")); }))
        << Pane(1).toStdString();

    // The thread prints its last line while the window thread waits in the stop;
    // the stop must not run into its 10 s guard for that.
    QElapsedTimer clock;
    clock.start();
    f.OnCommand(kIdStop);
    // Under 8 s, well below the stop's 10 s guard.
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_TRUE(WaitUntil([&] {
        return Pane(1).contains(QStringLiteral("Auto connect thread (1) STOP"));
    })) << Pane(1).toStdString();
}

TEST(FrameDialogs, VersionDialogTexts) {
    test::EnsureApp();
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Version information Brevonix"));
    auto* text = dialog.findChild<QLabel*>(QStringLiteral("versionText"));
    ASSERT_NE(text, nullptr);
    // The version fields come from the build.
    EXPECT_EQ(text->text(),
              QStringLiteral("Brevonix Version %1  %2")
                  .arg(QLatin1String(conv::kConvVersion), QLatin1String(conv::kConvDate)));
    EXPECT_NE(dialog.findChild<QDialogButtonBox*>(), nullptr);
}

TEST(FrameDialogs, CountersDialogShowsBothLinksCounters) {
    test::EnsureApp();
    CCountersDlg dialog;
    const QString text = dialog.Text();
    // Both links and every counter row must appear, down to the health line.
    for (const char* row : {"SECS-I", "HSMS", "primaries received", "replies sent", "T3 timeouts",
                            "S9 sent", "send errors", "relay time from here", "health: "}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(text.contains(QLatin1String(row))) << text.toStdString();
    }
}

TEST(FrameDialogs, EnglishVariantRelabelsTheQuestionsButtons) {
    test::EnsureApp();
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                    QString::fromLatin1(kTextConfirmExit), QMessageBox::Yes | QMessageBox::No);
    // RelabelButtons changes only the Yes and No texts of the box it is given.
    RelabelButtons(box);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("YES(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("NO(&N)"));
    // Another box keeps the platform's labels.
    QMessageBox other(QMessageBox::Question, QString(), QString(), QMessageBox::Yes);
    EXPECT_NE(other.button(QMessageBox::Yes)->text(), QStringLiteral("YES(&Y)"));
}

}  // namespace
}  // namespace qx::ui
