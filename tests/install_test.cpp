// The install rules and the Debian package, checked as a user meets them:
// every file in its place, desktop entries and metainfo that the validators
// accept, the desktop entry starting the client in ~/Talvane, and an
// installed client finding its skins when started from an empty folder.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>

// Paths in failure messages as text.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The desktop entry, icon and metainfo files are all named after this id, and the entry and
// metainfo must also contain it.
const QString CLIENT_ID = QStringLiteral("org.talvane.talvane");
const QString SERVER_ID = QStringLiteral("org.talvane.quenrow");
// Three minutes for each tool, since building the package goes through RunTool as well.
constexpr int TOOL_WAIT_MS = 180000;

// A code of -1 means there was no normal exit: the tool did not start, ran out of time or crashed.
struct ToolRun {
    int code = -1;
    QString output; // stdout and stderr
};

// Runs a tool to its end and returns what it printed. It never fails a test itself; callers check
// the code and show the output.
ToolRun RunTool(const QString& program, const QStringList& args)
{
    QProcess process;
    // Merged, so that complaints on stderr land in the output that failure messages show and that
    // some tests expect to be empty.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun run;
    // This is also false when the program could not be started, so a missing tool gives the same
    // "did not finish" text.
    if (!process.waitForFinished(TOOL_WAIT_MS)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        run.output = program + QStringLiteral(" did not finish");
        return run;
    }
    run.output = QString::fromUtf8(process.readAll());
    // An exit code means something only after a normal exit; a crash is turned into -1 so that it
    // cannot pass for success.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// A missing file reads as empty text, which the content checks of the callers then reject.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The text of a gzip'd file; empty when it is missing or not gzip'd.
QString Gunzipped(const QString& path)
{
    // With -dc gzip writes the text to its output and leaves the file alone. On failure the output
    // would be an error message, so it is dropped.
    const ToolRun run = RunTool("gzip", {"-dc", path});
    return run.code == 0 ? run.output : QString();
}

// Sorted by name, so the installed and the source folder can be compared as lists.
QStringList Pictures(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// Everything a user needs under the prefix, and nothing of the build beside it.
void ExpectInstalledFiles(const QString& prefix)
{
    const QDir p(prefix);
    // The whole list is compared, so an extra folder such as "lib" or "include" fails as much as a
    // missing one.
    EXPECT_EQ(p.entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{"bin", "share"}));
    QStringList commands = QDir(p.filePath("bin")).entryList(QDir::Files);
    // This sort is case-sensitive and puts capitals first, which is the order of the expected
    // list.
    commands.sort();
    EXPECT_EQ(commands, (QStringList{"Quenrow", "Talvane", "quenrow", "talvane"}));
    for (const char* program : {"bin/Quenrow", "bin/Talvane"})
        EXPECT_TRUE(QFileInfo(p.filePath(program)).isExecutable()) << program;
    // The lowercase commands, and the capitalised pages, are relative links.
    const struct {
        const char* link;
        const char* target;
    } links[] = {{"bin/talvane", "Talvane"},
                 {"bin/quenrow", "Quenrow"},
                 {"share/man/man1/Talvane.1.gz", "talvane.1.gz"},
                 {"share/man/man1/Quenrow.1.gz", "quenrow.1.gz"}};
    for (const auto& [link, target] : links) {
        const QFileInfo info(p.filePath(link));
        EXPECT_TRUE(info.isSymLink()) << link;
        // symLinkTarget gives an absolute path, so the expected one is built from the link's own
        // folder: for "bin/talvane" the last part is cut off and "/Talvane" added.
        EXPECT_EQ(QFile::symLinkTarget(info.filePath()), p.filePath(link).section('/', 0, -2) + "/" + target) << link;
        // exists() follows the link, so it is false for a link whose target is missing.
        EXPECT_TRUE(info.exists()) << link << " leads nowhere";
    }

    // Each page names every option and environment hook of its program, the
    // folders it keeps its files in today, its accounts and the ports a
    // firewall must let in.
    const struct {
        const char* page;
        QStringList words;
    } pages[] = {{"talvane.1.gz",
                  {"--server", "--help", "--version", "TALVANE_AUTO_LOGIN", "TALVANE_ROWS_FILE", "TALVANE_TALK_FILE",
                   "BOX_LOG_FILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "talvane.skins.debug", "quenrow (1)",
                   "~/.config/Talvane/Talvane.conf", "~/.local/share/Talvane/history/", ".SH ACCOUNTS", "가입하기",
                   "계정 사용자만 받기", ".SH FIREWALL", "8300", "p + 255", "p + 256", "b + 256"}},
                 {"quenrow.1.gz",
                  {"--help", "--version", "QUENROW_STATE_DIR", "BOX_LOG_FILE", "talvane (1)",
                   "~/.local/share/Quenrow/registry.json", "~/.local/share/Quenrow/accounts.sqlite",
                   "~/.config/Quenrow/Quenrow.conf", ".SH ACCOUNTS", "계정 사용자만 받기", ".SH FIREWALL", "8300"}}};
    for (const auto& [page, words] : pages) {
        QString text = Gunzipped(p.filePath(QStringLiteral("share/man/man1/") + page));
        // A missing page unzips to empty text and ends the function here, before each of its words
        // is reported as lacking.
        ASSERT_TRUE(text.startsWith(".TH ")) << page;
        // Removes the roff markup that would split the words: "\-\-server" becomes "--server", and
        // ".BR quenrow (1)" becomes "quenrow (1)".
        text.replace("\\-", "-").replace("\\fR", "").replace("\\fP", "").replace(".BR ", "").replace("\\~", " ");
        for (const QString& word : words)
            EXPECT_TRUE(text.contains(word)) << page << " lacks " << qPrintable(word);
    }

    // Debian's documents of the package: a machine-readable copyright and the changelog.
    const QString doc = p.filePath("share/doc/talvane/");
    const QStringList copyright = ReadText(doc + "copyright").split('\n');
    EXPECT_EQ(copyright.value(0), "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    for (const char* field : {"Upstream-Name: talvane", "Files: *", "Copyright: ", "License: "})
        EXPECT_EQ(copyright.filter(QRegularExpression("^" + QRegularExpression::escape(field))).size(), 1) << field;
    // The version with a Debian revision: the package is not a native one.
    EXPECT_TRUE(Gunzipped(doc + "changelog.Debian.gz").startsWith(QStringLiteral("talvane (" PROJECT_VERSION_TEXT "-")));

    const QString shipped = qEnvironmentVariable("SOURCE_DIR") + QStringLiteral("/client/resources/skins");
    const QString skins = p.filePath("share/talvane/skins");
    EXPECT_EQ(Pictures(skins), Pictures(shipped));
    // Two empty folders would also compare equal above; these two names show that there were
    // pictures to compare.
    EXPECT_TRUE(Pictures(skins).contains("00.png") && Pictures(skins).contains("talk.png"));
    EXPECT_EQ(QImage(skins + "/05.png").size(), QImage(shipped + "/05.png").size());

    const struct {
        QString id;
        QString categories;
    } programs[] = {{CLIENT_ID, "Categories=Network;InstantMessaging;"}, {SERVER_ID, "Categories=Network;"}};
    for (const auto& [id, categories] : programs) {
        const QString entry = ReadText(p.filePath("share/applications/" + id + ".desktop"));
        ASSERT_FALSE(entry.isEmpty()) << qPrintable(id);
        const QStringList lines = entry.split('\n');
        // Compares whole lines, so an additional category fails too.
        EXPECT_TRUE(lines.contains(categories)) << qPrintable(id);
        EXPECT_TRUE(lines.contains("Icon=" + id)) << qPrintable(id);
        // The escaping keeps "[ko]" from being read as a set of characters, and the \S asks for a
        // translation that is not blank.
        for (const char* key : {"Name[ko]=", "Comment[ko]="})
            EXPECT_EQ(lines.filter(QRegularExpression("^" + QRegularExpression::escape(key) + "\\S")).size(), 1)
                << qPrintable(id) << " " << key;

        // Both %1 take the size: 48 gives share/icons/hicolor/48x48/apps/ and then the id with
        // ".png".
        for (int size : {48, 128, 256}) {
            const QString icon = p.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(id));
            // A missing or unreadable picture gives a null image of size 0 x 0, so the size check
            // covers that case as well.
            const QImage image(icon);
            EXPECT_EQ(image.size(), QSize(size, size)) << qPrintable(icon);
            EXPECT_TRUE(image.hasAlphaChannel()) << qPrintable(icon);
        }

        const QString metainfo = ReadText(p.filePath("share/metainfo/" + id + ".metainfo.xml"));
        EXPECT_TRUE(metainfo.contains("<id>" + id + "</id>")) << qPrintable(id);
        EXPECT_TRUE(metainfo.contains(">" + id + ".desktop</launchable>")) << qPrintable(id);
    }
    // The client's software-centre page shows the picture README shows.
    const QString metainfo = ReadText(p.filePath("share/metainfo/" + CLIENT_ID + ".metainfo.xml"));
    // [\s\S]* lets the match run over line breaks between caption and image, while [^<]+ keeps the
    // address inside one element.
    EXPECT_TRUE(metainfo.contains(QRegularExpression(
        R"(<screenshot type="default">\s*<caption>[^<]+</caption>[\s\S]*<image [^>]*>https://[^<]+/conversation\.png</image>)")))
        << qPrintable(metainfo);
}

// Resolves symbolic links, so that paths agree even when the temporary folder is reached through
// one. A path that does not exist gives an empty string.
QString Canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

// Starts an installed client in the folder and returns the skin folder it
// chose (or what it said instead); the client is ended before returning.
QString SkinFolderOfClient(const QString& program, const QString& folder, const QString& scratch)
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Turns on the logging category that prints the "skin folder:" line read below.
    env.insert("QT_LOGGING_RULES", "talvane.skins.debug=true");
    env.insert("XDG_CONFIG_HOME", scratch + "/config");
    env.insert("BOX_LOG_FILE", scratch + "/boxes.txt");
    client.setProcessEnvironment(env);
    client.setWorkingDirectory(folder);
    client.start(program, {});
    QString said;
    // The newline is part of the pattern, so a path that has arrived only in part is not taken for
    // the whole.
    const QRegularExpression chosen(QStringLiteral("skin folder: (.*)\n"));
    // At most 300 rounds of up to 100 ms, so about 30 seconds. Rounds end early when output
    // arrives, so a talkative client gets less. A client that has ended stops the loop too.
    for (int waited = 0; waited < 30000 && client.state() != QProcess::NotRunning; waited += 100) {
        client.waitForReadyRead(100);
        // Output is collected over the rounds because one line may arrive in several pieces.
        said += QString::fromUtf8(client.readAllStandardError());
        if (const auto m = chosen.match(said); m.hasMatch()) {
            said = m.captured(1);
            break;
        }
        if (said.contains("no skin folder"))
            break;
    }
    // The client would keep running after its message, so it is killed and waited for while its
    // folders still exist.
    client.kill();
    client.waitForFinished();
    // Without a match this is everything the client wrote to stderr, which then appears in the
    // caller's failed comparison.
    return said;
}

// The processes running this program (by their executable), as /proc shows them.
QList<int> ProcessesOf(const QString& program)
{
    QList<int> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        // /proc also holds folders such as "sys" that are not processes; their names do not
        // convert and are skipped.
        const int pid = entry.toInt(&number);
        // The kernel shows the resolved path of the executable, so the caller has to pass a
        // canonical one.
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program)
            pids << pid;
    }
    return pids;
}

// Installs the build once into a temporary prefix that all tests of the suite share, so a test
// must not change anything below it.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist before the next line, because Prefix() reads it.
        s_dir.emplace();
        s_install = RunTool(CMAKE_COMMAND, {"--install", qEnvironmentVariable("BUILD_DIR"), "--prefix", Prefix()});
    }
    // Removes the installed tree when the suite ends. Prefix() must not be called after this.
    static void TearDownTestSuite() { s_dir.reset(); }
    static QString Prefix() { return s_dir->filePath("prefix"); }

    // The installation ran outside any test, so its failure is reported here, in each test and
    // with the tool's output.
    void SetUp() override { ASSERT_EQ(s_install.code, 0) << qPrintable(s_install.output); }

    static inline std::optional<QTemporaryDir> s_dir;
    static inline ToolRun s_install;
};

TEST_F(InstallTest, PutsProgramsSkinsEntriesIconsAndMetainfoInPlace)
{
    ExpectInstalledFiles(Prefix());
}

TEST_F(InstallTest, EntriesAndMetainfoPassTheValidators)
{
    const QString desktopValidator = QStandardPaths::findExecutable("desktop-file-validate");
    const QString appstream = QStandardPaths::findExecutable("appstreamcli");
    if (desktopValidator.isEmpty() || appstream.isEmpty())
        GTEST_SKIP() << "desktop-file-validate or appstreamcli is not installed";
    for (const QString& id : {CLIENT_ID, SERVER_ID}) {
        const ToolRun entry = RunTool(desktopValidator, {Prefix() + "/share/applications/" + id + ".desktop"});
        EXPECT_EQ(entry.code, 0) << qPrintable(entry.output);
        // The validator can exit with 0 and still print advice, so its output has to be empty too.
        EXPECT_EQ(entry.output.trimmed(), QString()) << "warnings or hints";
        // --no-net keeps the check from fetching the addresses in the metainfo, so the result does
        // not depend on a connection.
        const ToolRun meta =
            RunTool(appstream, {"validate", "--no-net", Prefix() + "/share/metainfo/" + id + ".metainfo.xml"});
        EXPECT_EQ(meta.code, 0) << qPrintable(meta.output);
    }
}

// As a desktop starts it: the client runs in ~/Talvane, made when missing.
TEST_F(InstallTest, DesktopEntryStartsTheClientInTalvaneOfTheHomeFolder)
{
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Canonical, because ProcessesOf compares it with the resolved paths in /proc.
    const QString program = Canonical(Prefix() + "/bin/Talvane");
    // A client already running from this prefix would be counted below as the one the entry
    // started.
    ASSERT_TRUE(ProcessesOf(program).isEmpty());

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    // The installed folder comes first, so a bare command name in the entry finds this client
    // before one installed on the system.
    env.insert("PATH", Prefix() + "/bin:" + env.value("PATH"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("BOX_LOG_FILE", home.filePath("boxes.txt"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Neither the launcher nor the client is given the display or session bus of whoever runs the
    // tests.
    env.remove("DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    launcher.setProcessEnvironment(env);
    // The client outlives gio and inherits its output channels; forwarded, these are the test's
    // own and not pipes that end with the launcher object.
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    launcher.start(gio, {"launch", Prefix() + "/share/applications/" + CLIENT_ID + ".desktop"});
    ASSERT_TRUE(launcher.waitForFinished(TOOL_WAIT_MS));
    EXPECT_EQ(launcher.exitCode(), 0);

    QList<int> clients;
    // gio may return before the client's executable is running, so /proc is asked every 100 ms for
    // about 30 seconds.
    for (int waited = 0; waited < 30000 && clients.isEmpty(); waited += 100) {
        QThread::msleep(100);
        clients = ProcessesOf(program);
    }
    ASSERT_EQ(clients.size(), 1);
    // Read before the kill, because the process's entry in /proc goes away with it.
    const QString workingDir = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(clients[0])).symLinkTarget();
    ::kill(clients[0], SIGKILL);
    EXPECT_EQ(workingDir, Canonical(home.filePath("Talvane")));
    // The test made just the home folder, so Talvane below it was created by the start.
    EXPECT_TRUE(QFileInfo(home.filePath("Talvane")).isDir());
}

TEST_F(InstallTest, ClientStartedFromAnEmptyFolderReadsTheInstalledSkins)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The client starts here with no pictures in its working folder, so the skins it finds must
    // come from the installation.
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("empty")));
    EXPECT_EQ(SkinFolderOfClient(Prefix() + "/bin/Talvane", scratch.filePath("empty"), scratch.path()),
              Canonical(Prefix() + "/share/talvane/skins"));
}

// The package made by CPack from the same rules, once for the tests below.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_scratch.emplace();
        // Builds from the build tree's own CPack configuration, with -B sending the package to the
        // scratch folder instead of the build tree.
        s_cpack = RunTool(CPACK_COMMAND, {"-G", "DEB", "--config", qEnvironmentVariable("BUILD_DIR") + "/CPackConfig.cmake",
                                          "-B", s_scratch->filePath("out")});
        const QStringList debs = QDir(s_scratch->filePath("out")).entryList({"*.deb"}, QDir::Files);
        // Anything but exactly one package leaves s_deb empty and adds the names found to the
        // output, which SetUp then shows.
        if (debs.size() == 1)
            s_deb = s_scratch->filePath("out/" + debs[0]);
        else
            s_cpack.output += "\npackages made: " + debs.join(' ');
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    void SetUp() override
    {
        ASSERT_EQ(s_cpack.code, 0) << qPrintable(s_cpack.output);
        // CPack may report success and still leave no package or several, so the exit code alone
        // is not enough.
        ASSERT_FALSE(s_deb.isEmpty()) << qPrintable(s_cpack.output);
    }

    static inline std::optional<QTemporaryDir> s_scratch;
    static inline ToolRun s_cpack;
    static inline QString s_deb;
};

// Unpacked into a scratch root.
TEST_F(PackageTest, HoldsEverythingAndItsClientFindsItsSkins)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // Dependencies come from the libraries the programs link, and the display
    // plugins, SQLite driver and translations that Qt loads at run time.
    ToolRun depends = RunTool("dpkg-deb", {"-f", s_deb, "Depends"});
    // Drops the final newline, so that the last package in the list is followed directly by the
    // end of the text.
    depends.output = depends.output.trimmed();
    ASSERT_EQ(depends.code, 0) << qPrintable(depends.output);
    // The name must stand whole, after the start or a comma and before a space, comma or the end:
    // "libc6-dev" does not count as "libc6". The escaping is needed for the "++" of "libstdc++6".
    for (const char* package : {"libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins",
                                "libqt6sql6-sqlite", "qt6-translations-l10n"})
        EXPECT_TRUE(depends.output.contains(QRegularExpression(QStringLiteral("(^|, )%1( |,|$)").arg(QRegularExpression::escape(package)))))
            << package << " missing from: " << qPrintable(depends.output);

    const QString root = scratch.filePath("root");
    // -x only unpacks the files, so nothing is installed on the system and no package scripts run.
    const ToolRun unpack = RunTool("dpkg", {"-x", s_deb, root});
    ASSERT_EQ(unpack.code, 0) << qPrintable(unpack.output);
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"usr"});
    // The package's prefix is /usr, so the same checks as for the plain installation apply below
    // it.
    ExpectInstalledFiles(root + "/usr");
    const ToolRun version = RunTool("dpkg-deb", {"-f", s_deb, "Version"});
    // The bracket after the version makes it match in full, so a longer version that merely begins
    // the same way fails.
    EXPECT_TRUE(Gunzipped(root + "/usr/share/doc/talvane/changelog.Debian.gz")
                    .startsWith("talvane (" + version.output.trimmed() + ") "))
        << "the changelog's last entry is not version " << qPrintable(version.output);

    ASSERT_TRUE(QDir().mkpath(scratch.filePath("empty")));
    EXPECT_EQ(SkinFolderOfClient(root + "/usr/bin/Talvane", scratch.filePath("empty"), scratch.path()),
              Canonical(root + "/usr/share/talvane/skins"));
}

// Debian's package checker finds no error and no binary built without the
// distribution's hardening (some of those tags are only shown with the
// information level); its other findings are printed.
TEST_F(PackageTest, LintianReportsNoErrorAndNoMissingHardening)
{
    const QString lintian = QStandardPaths::findExecutable("lintian");
    if (lintian.isEmpty())
        GTEST_SKIP() << "lintian is not installed";
    // Only errors affect the exit code. A display limit of 0 means no limit, so repeated tags are
    // all listed and none escapes the search below.
    const ToolRun run = RunTool(lintian, {"--fail-on", "error", "--display-info", "--tag-display-limit", "0", s_deb});
    std::printf("lintian:\n%s", qPrintable(run.output));
    EXPECT_EQ(run.code, 0) << qPrintable(run.output);
    const QStringList lines = run.output.split('\n');
    // Looked for besides the exit code, so that a failure names the error lines alone and not the
    // whole report.
    const QStringList errors = lines.filter(QRegularExpression("^E: "));
    EXPECT_TRUE(errors.isEmpty()) << qPrintable(errors.join('\n'));
    // hardening-no-bindnow, -fortify-functions, -relro, -pie and the like.
    const QStringList hardening = lines.filter(QRegularExpression("^[EWIPX]: talvane\\S*: hardening-"));
    EXPECT_TRUE(hardening.isEmpty()) << qPrintable(hardening.join('\n'));
}

} // namespace
