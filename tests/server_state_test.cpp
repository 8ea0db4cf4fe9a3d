// The registry's saved copy: a restarted document lists the saved clients
// again and pushes to them; a file it cannot use is set aside; a folder it
// cannot write to leaves the server serving; a full disk keeps the old copy.

#include "quenrow_doc.h"
#include "server_fake_client.h"
#include "state_store.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Drives the registry's saved copy through a real CQuenrowDoc. A fake client logs in over a
// socket, Flush pushes the write out, and the test then decodes the file or opens a second
// document on the same folder. The fixture holds the temporary folder, the logged lines and a
// message box recorder. After a login, Flush has to come before the file is read. The full-disk
// test also mounts a small file system over the state folder before its document exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, just like one that holds nothing, so callers
    // that care about the difference check it in another way.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces what the file held. A failed ASSERT_TRUE leaves this helper but not the test that
// called it. The bytes are written out by the time it returns, because f closes at its end.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class SavedState : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A document that serves a port the system picks and keeps its state in folder.
    std::unique_ptr<CQuenrowDoc> OpenDoc(const QString& folder)
    {
        auto doc = std::make_unique<CQuenrowDoc>(0);
        // Connected before OpenStateStore, since loading logs its outcome during that call. The
        // lambda writes to the fixture's m_log, so the document must not outlive the fixture; the
        // tests keep it as a local.
        QObject::connect(doc.get(), &CQuenrowDoc::Logged, [this](const QString& line) { m_log << line; });
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(doc->OnNewDocument());
        doc->OpenStateStore(folder);
        return doc;
    }

    static void Flush(CQuenrowDoc& doc)
    {
        // A document without a store has nothing to flush, and then this is only the wait.
        if (doc.StateStore())
            doc.StateStore()->Flush();
        // The condition is never true, so the full 20 ms are spent here.
        WaitUntil([] { return false; }, std::chrono::milliseconds(20)); // its outcome reaches the log
    }

    // The path is named here but not made. Some tests make the folder first, others leave that to
    // the store.
    QString Folder() const { return m_dir.filePath("state"); }
    QString StatePath() const { return Folder() + "/" + STATE_FILE_NAME; }

    QTemporaryDir m_dir;
    // Lines of every document OpenDoc made in this test, in order. A size check after a restart
    // therefore covers the first document's lines too.
    QStringList m_log;
    ScopedBoxRecorder m_boxes;
};

TEST_F(SavedState, EntriesSurviveTheirEncodingUnchanged)
{
    // The entries sit at the edges: Hangul and empty names, and ports 0 and 65535, the two ends of
    // 16 bits.
    const std::vector<UserEntry> users = {
        {u"", u"", u"127.0.0.1", 40123},
        {u"대화명", u"someone", u"255.255.255.255", 65535},
        {u"", u"", u"10.0.0.2", 0},
    };
    const std::vector<std::u16string> from = {u"127.0.0.1", u"", u"10.0.0.9"};
    const DecodedState decoded = DecodeState(EncodeState(users, from));
    EXPECT_EQ(decoded.status, DecodedState::Status::Ok);
    EXPECT_EQ(decoded.users, users);
    EXPECT_EQ(decoded.from, from);
}

TEST_F(SavedState, ARestartedServerStillTakesALogoutFromWhereTheLoginCame)
{
    // Listed at 127.0.0.9, logged in from 127.0.0.1 (the address a LOGOUT will come from).
    Socket listener = Socket::CreateTcp();
    // Port 0 lets the system choose; the saved entry below then takes the number from LocalPort,
    // so it names a port that really listens.
    ASSERT_TRUE(listener.Bind(MakeAddress(u"127.0.0.9", 0)) && listener.Listen() && listener.SetNonBlocking());
    const UserEntry saved{u"", u"", u"127.0.0.9", *listener.LocalPort()};
    ASSERT_TRUE(QDir().mkpath(Folder()));
    QFile file(StatePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(EncodeState({saved}, {u"127.0.0.1"}));
    // Closed before the document opens, so that the buffered bytes are in the file when it is
    // read.
    file.close();

    auto doc = OpenDoc(Folder());
    ASSERT_EQ(doc->Users(), std::vector{saved});
    ASSERT_TRUE(Exchange(doc->ListenPort(), EncodeLogout(saved.ip, saved.port)));
    EXPECT_TRUE(doc->Users().empty());
}

TEST_F(SavedState, RestartedDocumentListsTheSavedClientsAgainAndPushesToThem)
{
    // Declared outside the inner block so that the clients keep listening after the first document
    // is gone; the second one has to reach them.
    std::vector<std::unique_ptr<FakeClient>> clients;
    std::vector<UserEntry> registered;
    {
        auto before = OpenDoc(Folder());
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<FakeClient>());
            ASSERT_TRUE(clients.back()->Login(before->ListenPort()));
            registered.push_back(clients.back()->Entry());
        }
        // The middle client leaves, so the saved copy must hold the first and third of the three.
        ASSERT_TRUE(Exchange(before->ListenPort(), EncodeLogout(registered[1].ip, registered[1].port)));
        registered.erase(registered.begin() + 1);
        Flush(*before);
        // Pushes of the first document are finished and drained here. Otherwise ReceivePush
        // further down could return an old list and pass without the restart having sent anything.
        WaitUntil([&] { return before->PushIdle(); });
        for (auto& c : clients)
            while (c->HasPendingPush()) {
            }
        // Ends the way a killed server does as far as its clients see: nobody is told.
    }
    // No temporary copy stays behind, and the saved one is the owner's alone.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{STATE_FILE_NAME});
    // Qt reports the current user's rights next to the owner's. These bits are masked out, and
    // what remains must be read and write for the owner, 0600.
    const QFileDevice::Permissions forUser = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFileInfo(StatePath()).permissions() & ~forUser, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto after = OpenDoc(Folder());
    EXPECT_EQ(after->Users(), registered);
    // These are positions in clients, which still has three elements; registered has shrunk to
    // two.
    for (std::size_t i : {0u, 2u}) {
        const auto list = clients[i]->ReceivePush();
        ASSERT_TRUE(list) << "client " << i << " was not told";
        EXPECT_EQ(*list, EncodeUserList(registered));
    }
    ASSERT_EQ(m_log.size(), 1);
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("저장된 사용자 2명을 불러와 목록을 보냅니다"))) << m_log[0].toStdString();
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

TEST_F(SavedState, FileThatCannotBeUsedIsSetAsideAndTheServerStartsEmpty)
{
    const QByteArray valid = EncodeState({{u"", u"", u"127.0.0.1", 40123}, {u"", u"", u"127.0.0.1", 40124}});
    const struct {
        const char* name;
        std::function<void(const QString& path)> make;
    } cases[] = {
        {"empty", [](const QString& p) { WriteFile(p, {}); }},
        {"truncated", [&](const QString& p) { WriteFile(p, valid.left(valid.size() / 2)); }},
        {"garbage", [](const QString& p) { WriteFile(p, QByteArray("\x89PNG\r\n\x1a\n\0\0\xff garbage", 20)); }},
        {"another program's JSON", [](const QString& p) { WriteFile(p, R"({"format": "notes", "users": []})"); }},
        {"port out of range", [](const QString& p) {
             // 70000 is above 65535. One such entry makes the whole file unusable; it is not
             // skipped on its own.
             WriteFile(p, R"({"format": "Quenrow registry", "version": 1, "users": [{"ip": "127.0.0.1", "port": 70000, "id": "", "nickname": ""}]})");
         }},
        {"symbolic link", [&](const QString& p) {
             // The target holds a valid registry, so this case is refused for being a link and not
             // for its content.
             const QString target = QFileInfo(p).dir().filePath("elsewhere.json");
             WriteFile(target, valid);
             ASSERT_TRUE(QFile::link(target, p));
         }},
        {"a folder", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbered from 0 in table order: the symbolic link is the sixth case and so lives in
        // case5, the folder name the check after the loop relies on.
        const QString folder = m_dir.filePath(QString("case%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/" + STATE_FILE_NAME;
        c.make(path);
        // isFile() follows links, so for the link this reads the target. For the folder case it
        // stays empty.
        const QByteArray before = QFileInfo(path).isFile() ? ReadAll(path) : QByteArray();
        m_log.clear();

        auto doc = OpenDoc(folder);
        EXPECT_EQ(doc->UserCount(), 0);
        ASSERT_EQ(m_log.size(), 1);
        EXPECT_TRUE(m_log[0].contains(QStringLiteral("옮겼습니다"))) << m_log[0].toStdString();
        const QStringList aside = QDir(folder).entryList({STATE_FILE_NAME + ".bad-*"}, QDir::AllEntries | QDir::System);
        ASSERT_EQ(aside.size(), 1);
        // exists() follows links and is false for a dangling one, hence the second question about
        // the link itself.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        if (!before.isEmpty() && !QFileInfo(folder + "/" + aside[0]).isSymLink()) {
            EXPECT_EQ(ReadAll(folder + "/" + aside[0]), before);
        }

        // It serves and saves afresh.
        FakeClient client;
        ASSERT_TRUE(client.Login(doc->ListenPort()));
        Flush(*doc);
        // The new file holds just this client: nothing of the unusable file found its way back
        // into the registry.
        EXPECT_EQ(DecodeState(ReadAll(path)).users, std::vector{client.Entry()});
        EXPECT_FALSE(QFileInfo(path).isSymLink());
    }
    EXPECT_EQ(ReadAll(m_dir.filePath("case5/elsewhere.json")), valid) << "the link's target was touched";
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

TEST_F(SavedState, FolderThatCannotBeWrittenLeavesTheServerServingAndSaysSoOnce)
{
    // A folder below a plain file cannot be made (even by root).
    WriteFile(m_dir.filePath("plain"), "x");
    auto doc = OpenDoc(m_dir.filePath("plain/state"));
    std::vector<std::unique_ptr<FakeClient>> clients;
    // Three logins with a flush after each give three chances to complain, yet the log must end
    // with one line.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(doc->ListenPort()));
        Flush(*doc);
    }
    EXPECT_EQ(doc->UserCount(), 3);
    ASSERT_EQ(m_log.size(), 1) << m_log.join('\n').toStdString();
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("상태를 저장하지 못했습니다"))) << m_log[0].toStdString();
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

// A tiny file system of its own, seen only by this test's thread and the
// threads it starts: a private mount namespace, so nothing leaks to the host
// and the mount goes with the process whatever happens.
class TinyDisk {
public:
    explicit TinyDisk(const QString& folder) : m_folder(QFile::encodeName(folder))
    {
        // Applies to the calling thread, and threads started later inherit it. The object must
        // therefore exist before the document whose threads are to see the small disk.
        if (::unshare(CLONE_NEWNS) != 0) {
            m_error = "unshare(CLONE_NEWNS): " + SocketErrorText(errno);
            return;
        }
        // The order matters. The tree is made private first, or the new mount could spread to
        // other namespaces; the folder must exist before something is mounted on it. The first
        // step that fails ends the chain, and errno is read right after.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || !QDir().mkpath(folder)
            || ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            m_error = "mount: " + SocketErrorText(errno);
            return;
        }
        m_mounted = true;
    }
    ~TinyDisk()
    {
        // MNT_DETACH takes the mount out of the tree even while files on it are still open.
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    const std::string& Error() const { return m_error; }

    // Fills what is left with one file; false when it did not end full.
    bool Fill()
    {
        // Unbuffered, so that a write the disk refuses fails in that very call and not at a later
        // flush.
        QFile filler(QString::fromLocal8Bit(m_folder) + "/filler");
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size()) {
        }
        // The last pages a single byte at a time.
        while (filler.write("x", 1) == 1) {
        }
        // The byte loop ends at a write that failed, and the error it left is what tells a full
        // disk.
        return filler.error() != QFileDevice::NoError;
    }
    void Free() { QFile::remove(QString::fromLocal8Bit(m_folder) + "/filler"); }

private:
    QByteArray m_folder;
    std::string m_error;
    bool m_mounted = false;
};

TEST_F(SavedState, AFullDiskKeepsTheSavedCopyAndIsSaidOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    // Declared before doc, so it is also unmounted after the document has gone.
    TinyDisk disk(Folder());
    ASSERT_EQ(disk.Error(), "");
    auto doc = OpenDoc(Folder());
    std::vector<std::unique_ptr<FakeClient>> clients;
    const auto login = [&] {
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(doc->ListenPort()));
        Flush(*doc);
    };
    login();
    login();
    const QByteArray good = ReadAll(StatePath());
    ASSERT_EQ(DecodeState(good).users.size(), 2u);

    ASSERT_TRUE(disk.Fill());
    login();
    login();
    EXPECT_EQ(doc->UserCount(), 4);
    // Compared byte by byte: a failed save must not have touched the copy with two users.
    EXPECT_EQ(ReadAll(StatePath()), good);
    ASSERT_EQ(m_log.size(), 1) << m_log.join('\n').toStdString();
    EXPECT_TRUE(m_log[0].contains(QStringLiteral("상태를 저장하지 못했습니다"))) << m_log[0].toStdString();
    EXPECT_TRUE(m_log[0].contains(QString::fromStdString(SocketErrorText(ENOSPC)))) << m_log[0].toStdString();
    // Nothing half-written stays behind.
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", STATE_FILE_NAME}));

    disk.Free();
    login();
    // The fifth login writes the whole registry, so the two users who came while the disk was full
    // are in the file as well.
    EXPECT_EQ(DecodeState(ReadAll(StatePath())).users, doc->Users());
    EXPECT_EQ(m_log.size(), 2);
    // value(1) gives an empty string when there is no second line, where an index would be out of
    // range; the size check above does not stop the test.
    EXPECT_TRUE(m_log.value(1).contains(QStringLiteral("상태를 다시 저장합니다"))) << m_log.join('\n').toStdString();
    doc.reset();
}

} // namespace
