/*
 * Plants files under an old organisation folder, has them moved to the places used now, and reads
 * both sides back. The client tests call the move directly, the server tests leave it to start-up,
 * and the last test gives its own pair of places. The fixture first points the XDG folders and
 * QSettings into a temporary home, so planted files and looked-up paths meet there. Application
 * names and the environment are shared by the whole process, so each test sets what it needs
 * before the code under test looks up a path.
 */
#include "app_folders.h"
#include "chat_history.h"
#include "client_settings.h"
#include "main_frame.h"
#include "quenrow_app.h"
#include "settings_dlg.h"
#include "state_store.h"
#include "talvane_app.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as "<missing>", so an absent file is never mistaken for an
// empty one.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop the test as well.
void Write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The destructor closes f on return, so the bytes are on disk before the code under test looks
    // for them.
    f.write(bytes);
}

// A home of its own: XDG folders and the settings' user path point into it.
class Folders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_config = m_home.filePath("config");
        m_data = m_home.filePath("data");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
        // QSettings reads XDG_CONFIG_HOME once per process.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config);
        // QSettings keeps a path for each format, so the native one set above does not cover the
        // INI format.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config);
        // Both names belong to the whole process and the client tests change them; TearDown puts
        // these values back.
        m_org = QCoreApplication::organizationName();
        m_app = QCoreApplication::applicationName();
    }
    void TearDown() override
    {
        QCoreApplication::setOrganizationName(m_org);
        QCoreApplication::setApplicationName(m_app);
        // One test names a state folder inside its own home. Left set, the variable would send the
        // next server start there after that home is gone.
        qunsetenv("QUENROW_STATE_DIR");
    }
    QString OldConfig(const QString& file) const { return m_config + '/' + OLD_ORGANISATION_NAME + '/' + file; }
    // The path starts with the program's folder, as in "Talvane/history/...", whereas OldConfig
    // takes a file directly below the organisation folder.
    QString OldData(const QString& path) const { return m_data + '/' + OLD_ORGANISATION_NAME + '/' + path; }

    QTemporaryDir m_home;
    QString m_config;
    QString m_data;
    QString m_org;
    QString m_app;
};

TEST_F(Folders, ClientMovesSettingsAndHistoryOnceAndOverwritesNothing)
{
    // Set before any default-constructed QSettings: organisation and application name together
    // give the Talvane/Talvane.conf expected below.
    QCoreApplication::setOrganizationName("Talvane");
    QCoreApplication::setApplicationName("Talvane");
    {
        // The block ends this object, which writes its values to disk before the move looks for
        // the file.
        QSettings old(OldConfig("Talvane.conf"), QSettings::IniFormat);
        old.setValue("Login/Id", "kim");
        old.setValue("Options/History", false);
    }
    const QString oldDay = OldData("Talvane/history/10.0.0.7/2026-01-02.txt");
    const QString oldClash = OldData("Talvane/history/10.0.0.8/2026-01-03.txt");
    ASSERT_NO_FATAL_FAILURE(Write(oldDay, "old day\n"));
    ASSERT_NO_FATAL_FAILURE(Write(oldClash, "old clash\n"));
    const QString newDay = m_data + "/Talvane/history/10.0.0.7/2026-01-02.txt";
    const QString newClash = m_data + "/Talvane/history/10.0.0.8/2026-01-03.txt";
    ASSERT_NO_FATAL_FAILURE(Write(newClash, "new clash\n"));

    const QStringList lines = MoveOldClientFiles();

    EXPECT_EQ(QSettings().fileName(), m_config + "/Talvane/Talvane.conf");
    EXPECT_EQ(HistoryRootFolder(), m_data + "/Talvane/history");
    EXPECT_EQ(ClientSettings::LastId(), "kim");
    EXPECT_FALSE(ClientSettings::SaveHistory());
    EXPECT_FALSE(QFileInfo::exists(OldConfig("Talvane.conf")));
    EXPECT_EQ(Read(newDay), "old day\n");
    EXPECT_FALSE(QFileInfo::exists(oldDay));
    // Both of a clash stay as they were, and the log says which.
    EXPECT_EQ(Read(newClash), "new clash\n");
    EXPECT_EQ(Read(oldClash), "old clash\n");
    EXPECT_EQ(lines.filter(oldClash).size(), 1) << lines.join('\n').toStdString();
    // Two things could move: the settings file and the day of 10.0.0.7. The clash must not be
    // reported as moved.
    EXPECT_EQ(lines.filter(QStringLiteral("옮겼습니다")).size(), 2) << lines.join('\n').toStdString();
    // Folders the move made are the owner's alone.
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(m_data + "/Talvane/history/10.0.0.7").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second start moves nothing and changes nothing.
    const QStringList again = MoveOldClientFiles();
    // The clash is still there and may be reported again, so the test looks for the word of a move
    // instead of expecting no lines.
    EXPECT_TRUE(again.filter(QStringLiteral("옮겼습니다")).isEmpty()) << again.join('\n').toStdString();
    EXPECT_EQ(ClientSettings::LastId(), "kim");
    EXPECT_EQ(Read(newDay), "old day\n");
    EXPECT_EQ(Read(newClash), "new clash\n");

    // The "설정" dialog names the new places.
    CSettingsDlg dlg;
    EXPECT_EQ(dlg.findChild<QLabel*>("settingsFile")->text(), m_config + "/Talvane/Talvane.conf");
    EXPECT_EQ(dlg.findChild<QLabel*>("historyFolder")->text(), m_data + "/Talvane/history");
}

// The settings clash while the history is free to move, so the two old folders must end
// differently.
TEST_F(Folders, ExistingNewSettingsAreKeptAndEmptiedOldFoldersGo)
{
    QCoreApplication::setOrganizationName("Talvane");
    QCoreApplication::setApplicationName("Talvane");
    ASSERT_NO_FATAL_FAILURE(Write(OldConfig("Talvane.conf"), "[Login]\nId=old\n"));
    ASSERT_NO_FATAL_FAILURE(Write(m_config + "/Talvane/Talvane.conf", "[Login]\nId=new\n"));
    ASSERT_NO_FATAL_FAILURE(Write(OldData("Talvane/history/a/2026-01-01.txt"), "a\n"));

    MoveOldClientFiles();
    EXPECT_EQ(Read(m_config + "/Talvane/Talvane.conf"), "[Login]\nId=new\n");
    EXPECT_EQ(Read(OldConfig("Talvane.conf")), "[Login]\nId=old\n");
    EXPECT_EQ(Read(m_data + "/Talvane/history/a/2026-01-01.txt"), "a\n");
    EXPECT_FALSE(QFileInfo::exists(m_data + '/' + OLD_ORGANISATION_NAME));
    // The old settings file was kept, so its folder is not empty and has to stay.
    EXPECT_TRUE(QFileInfo::exists(m_config + '/' + OLD_ORGANISATION_NAME));
}

TEST_F(Folders, ServerMovesSettingsAndRegistryAndSaysSoInItsLog)
{
    {
        QSettings old(OldConfig("Quenrow.conf"), QSettings::IniFormat);
        old.setValue("RecentFiles/File1", "/tmp/lobby.qrw");
    }
    // An encoded empty state is a registry the server can load, and its bytes can be compared
    // after the start.
    const QByteArray registry = EncodeState({});
    ASSERT_NO_FATAL_FAILURE(Write(OldData("Quenrow/registry.json"), registry));

    {
        // The block destroys this server before the next is made, so the second one below is a
        // start of its own.
        CQuenrowApp app(0);
        // The test calls no move itself: by the time this returns, start-up must have done it and
        // logged it.
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(ServerSettingsFile(), m_config + "/Quenrow/Quenrow.conf");
        EXPECT_EQ(StateFolder(), m_data + "/Quenrow");
        // The recent-files list is read from the moved file.
        EXPECT_EQ(app.RecentFiles(), QStringList{"/tmp/lobby.qrw"});
        EXPECT_EQ(Read(m_data + "/Quenrow/registry.json"), registry);
        EXPECT_FALSE(QFileInfo::exists(m_config + '/' + OLD_ORGANISATION_NAME));
        EXPECT_FALSE(QFileInfo::exists(m_data + '/' + OLD_ORGANISATION_NAME));
        const QString log = app.MainFrame()->LogPane()->toPlainText();
        EXPECT_TRUE(log.contains(OldConfig("Quenrow.conf") + " → " + m_config + "/Quenrow/Quenrow.conf")) << log.toStdString();
        // The registry's move is logged as one of the whole program folder, the settings' move
        // above as one of a single file.
        EXPECT_TRUE(log.contains(OldData("Quenrow") + " → " + m_data + "/Quenrow")) << log.toStdString();
    }
    // A second start has nothing to move.
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_FALSE(app.MainFrame()->LogPane()->toPlainText().contains(QStringLiteral("옮겼습니다")));
    EXPECT_EQ(app.RecentFiles(), QStringList{"/tmp/lobby.qrw"});
}

// With QUENROW_STATE_DIR set, the registry's usual place is not in use, so the old file must
// neither move there nor vanish.
TEST_F(Folders, ServerLeavesTheOldRegistryWhenItsStateFolderIsNamed)
{
    qputenv("QUENROW_STATE_DIR", QFile::encodeName(m_home.filePath("state")));
    ASSERT_NO_FATAL_FAILURE(Write(OldData("Quenrow/registry.json"), EncodeState({})));
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(StateFolder(), m_home.filePath("state"));
    EXPECT_TRUE(QFileInfo::exists(OldData("Quenrow/registry.json")));
    EXPECT_FALSE(QFileInfo::exists(m_data + "/Quenrow/registry.json"));
}

// A rename cannot cross file systems, so this takes the copying path that the tests within one
// home do not reach.
TEST_F(Folders, MoveAcrossFileSystemsCopiesThenRemoves)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/folders-XXXXXX"));
    struct stat a{}, b{};
    // Equal device numbers mean both folders share a file system; a plain rename would then do and
    // the test would show nothing.
    if (!other.isValid() || ::stat("/dev/shm", &a) != 0 || ::stat(QFile::encodeName(m_home.path()).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    ASSERT_NO_FATAL_FAILURE(Write(other.filePath("old/history/p/2026-01-01.txt"), "far\n"));
    const QList<OldPlace> places{{other.filePath("old"), m_data + "/Talvane"}};
    const QList<MovedFile> moved = MoveOldPlaces(places);
    // One place was given, so one result is expected, and it stands for the whole folder tree
    // below "old".
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].result, MovedFile::Result::Moved) << moved[0].reason.toStdString();
    EXPECT_EQ(Read(m_data + "/Talvane/history/p/2026-01-01.txt"), "far\n");
    EXPECT_FALSE(QFileInfo::exists(other.filePath("old")));
}

} // namespace
