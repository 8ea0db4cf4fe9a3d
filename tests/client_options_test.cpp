// The client's settings: the "설정" dialog, and what one run of the real
// client stores for the next.
#include "client_settings.h"
#include "list_dlg.h"
#include "lobby_support.h"
#include "lobby_templates.h"
#include "process_support.h"
#include "settings_dlg.h"
#include "test_support.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>
#include <gtest/gtest.h>

namespace {

// One set of the dialog's three choices, compared as a whole so that a single expectation covers
// them all.
struct Options {
    bool notifications;
    bool history;
    bool ask = false; // "파일 받기 전에 묻기"
    bool operator==(const Options&) const = default;
};

// Reads through ClientSettings rather than through a dialog, so it tells what is stored apart from
// what any open dialog shows.
Options Stored()
{
    return {ClientSettings::ShowNotifications(), ClientSettings::SaveHistory(), ClientSettings::AskBeforeReceiving()};
}

Options Shown(const CSettingsDlg& dlg)
{
    return {dlg.NotificationsBox()->isChecked(), dlg.HistoryBox()->isChecked(),
            dlg.AskBeforeReceivingBox()->isChecked()};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Options;
// without it a failed comparison would print raw bytes. The flags come out as 0 or 1.
void PrintTo(const Options& o, std::ostream* os)
{
    *os << "{notifications " << o.notifications << ", history " << o.history << ", ask " << o.ask << "}";
}

} // namespace

TEST(SettingsDialog, ShowsTheStoredOptionsAndStoresThemOnOkOnly)
{
    // The store outlives a single test, so values left by an earlier one would hide the defaults
    // checked next.
    QSettings().clear();
    EXPECT_EQ(Stored(), (Options{true, true, false})); // asking off, the rest on, before anyone chose

    {
        CSettingsDlg dlg;
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("설정"));
        EXPECT_EQ(dlg.NotificationsBox()->text(), QStringLiteral("알림 표시"));
        EXPECT_EQ(dlg.HistoryBox()->text(), QStringLiteral("대화 기록 저장"));
        EXPECT_EQ(dlg.AskBeforeReceivingBox()->text(), QStringLiteral("파일 받기 전에 묻기"));
        EXPECT_EQ(Shown(dlg), (Options{true, true, false}));
        // Two boxes now differ from the store, {false, true, true} against {true, true, false}, so
        // a dialog that saved on each click, or on Cancel, would be caught below.
        dlg.NotificationsBox()->click();
        dlg.AskBeforeReceivingBox()->click();
        dlg.reject();
    }
    EXPECT_EQ(Stored(), (Options{true, true, false}));

    // The store is not cleared between cases, so the order matters: each case differs from the one
    // before it, and the first from the defaults. A dialog that stored nothing would therefore
    // fail every time. The last case returns to the defaults and shows that stored values can be
    // switched back.
    const struct {
        Options chosen;
    } cases[] = {{{false, true, true}}, {{true, false, false}}, {{false, false, true}}, {{true, true, false}}};
    for (const auto& c : cases) {
        {
            CSettingsDlg dlg;
            dlg.NotificationsBox()->setChecked(c.chosen.notifications);
            dlg.HistoryBox()->setChecked(c.chosen.history);
            dlg.AskBeforeReceivingBox()->setChecked(c.chosen.ask);
            // The dialog is never run with exec(); the click is handled synchronously, so the
            // result can be read on the next line.
            dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        }
        EXPECT_EQ(Stored(), c.chosen);
        // Pins the key itself: under another name the getters could still agree with the dialog
        // while choices users had already stored were lost.
        EXPECT_EQ(QSettings().value(QStringLiteral("Chat/AskBeforeReceiving")).toBool(), c.chosen.ask);
        CSettingsDlg again;
        EXPECT_EQ(Shown(again), c.chosen);
    }
    QSettings().clear();
}

TEST(SettingsDialog, TheListWindowsButtonOpensOneWithoutStoppingTheRest)
{
    CListDlg list;
    auto* button = list.findChild<QPushButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("설정"));
    button->click();
    // A QPointer turns null when the dialog is destroyed, which the end of this test waits for; a
    // plain pointer would dangle.
    QPointer<CSettingsDlg> dlg = list.SettingsDialog();
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    // Modal to the list window only: chat windows stay usable.
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
    // A second click while the dialog is open must keep the same one, not stack another on top.
    button->click();
    EXPECT_EQ(list.SettingsDialog(), dlg.data());
    dlg->reject();
    // No event loop is running here, so deferred deletions are delivered explicitly; otherwise a
    // dialog released with deleteLater() could stay alive until the wait ran out.
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dlg.isNull();
    }));
}

// Two runs of the real client on one settings folder: the first logs in with
// --server and ends; the second, without --server, reaches the same server
// and opens its list window where the store says, kept on the screen.
TEST(ClientSettingsAcrossRuns, WhatOneRunStoresTheNextUses)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.filePath(QStringLiteral("config"));
    FakeLobbyServer server(FakeLobbyServer::Reply::SourcePort, 0);
    ASSERT_TRUE(server.Listening());
    const QString serverText = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    // XDG_CONFIG_HOME moves the client's settings into the temporary folder, so the runs share a
    // store with each other but not with the user's own.
    const QStringList env{QStringLiteral("XDG_CONFIG_HOME=") + config, QStringLiteral("TALVANE_AUTO_LOGIN=1"),
                          QStringLiteral("BOX_LOG_FILE=") + home.filePath(QStringLiteral("boxes.txt"))};
    // Counts the logins of all runs so far, which is why the runs below compare with an earlier
    // count.
    const auto logins = [&] {
        const auto codes = server.Codes();
        return std::count(codes.begin(), codes.end(), LOBBY_LOGIN);
    };
    // A failed ASSERT leaves only this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test too. The count must go from 0 to 1 in the first run and from 1 to 2 in the
    // second. The client has exited before the settings file is looked at.
    const auto runUntilLoggedIn = [&](const QStringList& arguments) {
        const auto before = logins();
        Program talvane(TALVANE_PATH, home.path(), env, arguments);
        ASSERT_TRUE(talvane.Started());
        ASSERT_TRUE(WaitUntil([&] { return logins() == before + 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(talvane.Terminate(), 0);
    };

    ASSERT_NO_FATAL_FAILURE(runUntilLoggedIn({QStringLiteral("--server"), serverText}));
    QSettings stored(config + QStringLiteral("/Talvane/Talvane.conf"),
                     QSettings::IniFormat);
    EXPECT_EQ(stored.value(QStringLiteral("Login/Server")).toString(), serverText);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The list window as it is made: wider than its template, for its columns.
    const QSize listSize = CListDlg(LoopbackServer()).size();
    const QVariant first = stored.value(QStringLiteral("Windows/List"));
    // A missing value would convert to the point (0, 0), which may well lie on the screen, so the
    // type is checked first.
    ASSERT_EQ(first.typeId(), QMetaType::QPoint) << first.toString().toStdString();
    EXPECT_TRUE(screen.contains(QRect(first.toPoint(), listSize))) << first.toPoint().x() << "," << first.toPoint().y();

    // Where a screen that has gone since would have left it.
    stored.setValue(QStringLiteral("Windows/List"), QPoint(5000, -300));
    // QSettings may hold a change back for a while; the next process sees it only once it is in
    // the file.
    stored.sync();
    // With no argument, the login can reach this server only through the stored address.
    ASSERT_NO_FATAL_FAILURE(runUntilLoggedIn({}));
    // Picks up what the client process wrote to the file in the meantime.
    stored.sync();
    EXPECT_EQ(stored.value(QStringLiteral("Login/Server")).toString(), serverText);
    // QRect::right() is left + width - 1, hence the + 1. On an 800 by 600 screen at (0, 0) with a
    // list 300 wide, (5000, -300) becomes (500, 0): each coordinate moves just far enough to fit.
    EXPECT_EQ(stored.value(QStringLiteral("Windows/List")).toPoint(),
              QPoint(screen.right() + 1 - listSize.width(), screen.top()));
    const QStringList boxes = FileLines(home.filePath(QStringLiteral("boxes.txt")));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST(CommandLine, BothProgramsAnswerHelpAndVersionAndEnd)
{
    struct Case {
        QString program;
        QString option;
        QStringList shows;
    };
    // Qt's own lines of the help are in Korean too, on a system that names no language.
    const QString versionLine = QStringLiteral("버전 정보를 표시합니다.");
    // Each entry of shows is a piece of text that must occur somewhere in the output, not the
    // whole of it.
    const Case cases[] = {
        {TALVANE_PATH, "--version", {"Talvane " PROGRAM_VERSION}},
        {TALVANE_PATH, "--help", {"--server <HOST[:PORT]>", versionLine}},
#ifdef QUENROW_PATH
        {QUENROW_PATH, "--version", {"Quenrow " PROGRAM_VERSION}},
        {QUENROW_PATH, "--help", {"[file]", versionLine}},
#endif
    };
    QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    system.insert("LANG", "C.UTF-8");
    // These take precedence over LANG, so one left set could choose another language for the help.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        system.remove(name);
    QProcessEnvironment offscreen = system;
    offscreen.insert("QT_QPA_PLATFORM", "offscreen");
    // As over a terminal session: no display at all, and no platform chosen.
    QProcessEnvironment noDisplay = system;
    // Copied from system after its language variables were settled, so both environments differ
    // only in the display. A Qt GUI application usually aborts at start without one, so the
    // options must be answered without needing it.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        noDisplay.remove(name);
    const std::pair<const char*, QProcessEnvironment> environments[] = {{"offscreen", offscreen},
                                                                        {"no display", noDisplay}};
    for (const auto& [where, env] : environments) {
        for (const Case& c : cases) {
            SCOPED_TRACE((c.program + ' ' + c.option + ", " + where).toStdString());
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(c.program, {c.option});
            // It ends by itself, before any window or port.
            ASSERT_TRUE(p.waitForFinished(10000));
            // The exit code means something only after a normal exit, so a crash is ruled out
            // first.
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            for (const QString& line : c.shows)
                EXPECT_TRUE(out.contains(line)) << out.toStdString();
        }
    }
}
