// The sending side of the file connection against a receiver played by hand.

#include "test_support.h"
#include "transfer_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

// Expected both when the peer holds the whole file and when the file is empty, as nothing is left
// to send in either case.
const QString ALREADY_LINE = QStringLiteral("서버에 이미 파일이 올라가 있습니다.");
// The same line for every refused file; the reason goes to the window's errors instead.
const QString UNREADABLE_LINE = QStringLiteral("파일읽기 실패 파일이 이상해요.");

QString NotCompleteLine(const QString& name)
{
    return name + QStringLiteral("파일 전송이 완료되지 않았습니다.");
}

// The size is that of the whole file, also after a resume: 102400 although only 61440 bytes went
// over the connection. arg() applies to the literal alone, so a percent sign in the name is left
// as it stands.
QString DoneLine(const QString& name, std::int64_t size)
{
    return name + QStringLiteral("파일 전송 완료!: %1 바이트").arg(size);
}

// A sending chat window whose peer is played by the test.
struct Sender {
    Sender() : window(0, peer.Base(), TestOptions(dir.path())) {}

    // The pending file as the window keeps it, then the acceptance.
    void SendFile(const QString& name, const QString& path)
    {
        window.SetPendingFile(name, path);
        window.StartSend();
    }
    // An empty history means the panel has not been shown yet, which must not pass for hidden. The
    // last entry is the current state.
    bool WaitPanelHidden()
    {
        return WaitUntil([&] { return !window.PanelShows().empty() && !window.PanelShows().back(); });
    }

    // Members are built in this order, and the window's initialiser reads the peer's base and the
    // folder's path. They go in reverse, so the window ends while its peer and folder still exist.
    QTemporaryDir dir;
    FakeReceiver peer;
    FakeWindow window;
};

} // namespace

// The exchange runs in a fixed order: the sender's name, the receiver's existing size, the
// sender's remaining size, then the data from that offset. Each side waits for the other, so the
// hand-played peer must keep to it.
TEST(FileSender, SendsTheFileFromWhereThePeersCopyEnds)
{
    const Bytes source = MakeData(200 * 1024 + 123, 5);
    const QString name = QStringLiteral("보고서.bin");

    struct Case {
        const char* what;
        Bytes file;
        std::int32_t existing; // what the receiver reports
        QStringList log;
        // Sent as the file's size minus existing, so it turns negative when the peer's copy is
        // longer: 204923 - 204933 = -10.
        std::optional<std::int32_t> remaining; // nullopt: the sender closes instead
        Bytes data;
        std::vector<std::string> errors;
    };
    // Progress goes in pieces of 4 KiB. For 204923 bytes, 13 pieces are 25.98 %, shown as 26, and
    // 25 pieces are 49.97 %, shown as 50, which is why the second line is not 51.
    const Case cases[] = {
        {"a file the peer does not have", source, 0, Percents({26, 50, 76, 100}) << DoneLine(name, 204923), 204923,
         source, {}},
        // 40 of 100 KiB there: the first piece reaches 44 %, every further piece 4 %
        // more; a line for each new quarter.
        {"a resumed file shows only where it stands", Prefix(source, 102400), 40960,
         Percents({44, 52, 76, 100}) << DoneLine(name, 102400), 61440, Slice(source, 40960, 102400 - 40960), {}},
        {"the peer has it all", source, 204923, {ALREADY_LINE}, std::nullopt, {}, {}},
        {"an empty file", Bytes{}, 0, {ALREADY_LINE}, std::nullopt, {}, {}},
        {"the peer's copy is longer", source, 204933, {NotCompleteLine(name)}, -10, {},
         {"파일 입출력 오류: " + SocketErrorText(EIO)}},
        {"a file below 1 KiB", Prefix(source, 600), 0, Percents({100}) << DoneLine(name, 600), 600,
         Prefix(source, 600), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender s;
        // The name on disk differs from the one offered, which shows that the peer gets the
        // pending name and not the path's.
        const QString path = s.dir.filePath(QStringLiteral("source.bin"));
        WriteFile(path, c.file);
        s.SendFile(name, path);

        ASSERT_TRUE(s.peer.Accept());
        EXPECT_EQ(s.peer.ReadName(), NameField(name.toStdU16String()));
        s.peer.SendSize(c.existing);
        EXPECT_EQ(s.peer.ReadSize(), c.remaining);
        // Returns once the sender has ended its direction. The other direction is still open, and
        // the sender is waiting on it for the outcome.
        EXPECT_EQ(s.peer.ReadToEnd(), c.data);
        // The sender counts the file delivered once the receiver closes its end.
        s.peer.Connection().Close();
        // Tests that an answer was expected, not its value: -10 takes this branch too, and there
        // the panel is shown and hidden without any data.
        if (c.remaining) {
            ASSERT_TRUE(s.WaitPanelHidden());
            EXPECT_EQ(s.window.PanelShows(), (std::vector<bool>{true, false}));
            // The total is the whole file, while the count covers this connection only: 102400 and
            // 61440 for the resumed file.
            EXPECT_EQ(s.window.Progress(), std::make_pair(std::int64_t(c.file.size()), std::int64_t(c.data.size())));
        } else {
            // The panel never appears here, so the log line is the only sign that the sender has
            // finished.
            ASSERT_TRUE(WaitUntil([&] { return s.window.Log().size() == c.log.size(); }));
            EXPECT_TRUE(s.window.PanelShows().empty());
        }
        EXPECT_EQ(s.window.Log(), c.log);
        EXPECT_EQ(s.window.Errors(), c.errors);
    }
}

TEST(FileSender, AFileThatGrowsWhileItGoesSendsOnlyTheLengthItAnnounced)
{
    const Bytes data = MakeData(32 << 20, 7);
    const QString name = QStringLiteral("growing.bin");
    Sender s;
    const QString path = s.dir.filePath(name);
    WriteFile(path, data);
    s.SendFile(name, path);
    ASSERT_TRUE(s.peer.Accept());
    s.peer.ReadName();
    s.peer.SendSize(0);
    EXPECT_EQ(s.peer.ReadSize(), 32 << 20);
    {
        // The sender is held by the unread connection, far from the end.
        QFile f(path);
        // Leaving the block closes the file and flushes the 8192 bytes, so the file has grown
        // before the peer starts to read.
        ASSERT_TRUE(f.open(QIODevice::Append));
        ASSERT_EQ(f.write(QByteArray(8192, 'x')), 8192);
    }
    const Bytes received = s.peer.ReadToEnd();
    // A failure here names both lengths; the comparison of the contents reports only true or
    // false.
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    s.peer.Connection().Close();
    ASSERT_TRUE(s.WaitPanelHidden());
    ASSERT_FALSE(s.window.Log().isEmpty());
    EXPECT_EQ(s.window.Log().last(), DoneLine(name, 32 << 20));
    EXPECT_TRUE(s.window.Errors().empty());
}

TEST(FileSender, RefusesFilesTheConnectionCannotCarry)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.bin"));
    const QString huge = dir.filePath(QStringLiteral("huge.bin"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2147483648 bytes, one more than the signed 32-bit size field can hold. The cast comes
        // before the shift because an int could not hold the result.
        ASSERT_TRUE(f.resize(qint64(1) << 31)); // sparse: no disk used
    }
    const QString small = dir.filePath(QStringLiteral("small.bin"));
    WriteFile(small, Bytes{'x'});

    struct Case {
        const char* what;
        QString name;
        QString path;
        int error;
    };
    // The overlong name goes with a readable file, so the name alone is the cause. 255 units is
    // the longest the receiver's rules are tested to accept.
    const Case cases[] = {
        {"missing", QStringLiteral("missing.bin"), missing, ENOENT},
        {"2 GiB", QStringLiteral("huge.bin"), huge, EFBIG},
        {"a directory", QStringLiteral("sub"), dir.path(), EISDIR},
        {"a name of 256 units", QString(256, u'n'), small, ENAMETOOLONG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender s;
        s.SendFile(c.name, c.path);
        // The connection is made even for a file that is refused, so the peer has to accept it and
        // then sees it end.
        ASSERT_TRUE(s.peer.Accept());
        // The connection ends before the name: a receiver stores nothing.
        EXPECT_TRUE(s.peer.ReadToEnd().empty());
        ASSERT_TRUE(WaitUntil([&] { return !s.window.Log().isEmpty(); }));
        EXPECT_EQ(s.window.Log(), QStringList{UNREADABLE_LINE});
        EXPECT_EQ(s.window.Errors(), std::vector<std::string>{"파일 읽기 실패: " + SocketErrorText(c.error)});
    }
}

TEST(FileSender, AReceiverThatDoesNotTakeTheWholeFileIsNoSuccess)
{
    ScopedBoxRecorder boxes;
    const Bytes small = MakeData(3000, 8);
    const QString name = QStringLiteral("small.bin");
    // The receiver reads everything, then resets instead of closing: it did
    // not keep the file. A small file is all sent before that shows.
    Sender s;
    const QString path = s.dir.filePath(name);
    WriteFile(path, small);
    s.SendFile(name, path);
    ASSERT_TRUE(s.peer.Accept());
    s.peer.ReadName();
    s.peer.SendSize(0);
    EXPECT_EQ(s.peer.ReadSize(), 3000);
    EXPECT_EQ(s.peer.ReadToEnd(), small);
    // Lingering on with a time of zero makes close() send a reset instead of an orderly end. It
    // must be set before Close(), or the sender would take the close for a delivery.
    const linger abortive{1, 0};
    ::setsockopt(s.peer.Connection().Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    s.peer.Connection().Close();
    ASSERT_TRUE(s.WaitPanelHidden());
    // 100 % counts what was sent, not what the receiver kept, so it may stand before the line for
    // a failed transfer.
    EXPECT_EQ(s.window.Log(), Percents({100}) << NotCompleteLine(name));
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST(FileSender, ConnectFailureShowsItsBoxAndAPeerGoingAwayItsLine)
{
    ScopedBoxRecorder boxes;
    {
        // Nobody listens on the peer's file port.
        QTemporaryDir dir;
        FakeWindow window(0, BaseFor(FreePort()), TestOptions(dir.path()));
        // The file is never created, yet only the connect failure shows: a connection that fails
        // is reported before the file matters.
        window.SetPendingFile(QStringLiteral("a.bin"), dir.filePath(QStringLiteral("a.bin")));
        window.StartSend();
        ASSERT_TRUE(WaitUntil([&] { return boxes->Boxes().size() == 1; }));
        EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("connect()"));
        EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(ECONNREFUSED)));
        EXPECT_TRUE(window.Log().isEmpty());
    }
    // The connect box has to go, since the second half expects that no box appears.
    boxes->Clear();
    {
        // The peer goes away in the middle of the data.
        Sender s;
        const QString path = s.dir.filePath(QStringLiteral("big.bin"));
        WriteFile(path, MakeData(32 << 20, 6));
        s.SendFile(QStringLiteral("big.bin"), path);
        ASSERT_TRUE(s.peer.Accept());
        s.peer.ReadName();
        s.peer.SendSize(0);
        EXPECT_EQ(s.peer.ReadSize(), 32 << 20);
        Bytes some(8192);
        ASSERT_EQ(s.peer.Connection().RecvAll(some.data(), some.size()), RecvStatus::Complete);
        // Most of the 32 MiB is still unsent or unread, so the sender meets the closed connection
        // while it is writing.
        s.peer.Connection().Close();
        ASSERT_TRUE(s.WaitPanelHidden());
        // A receiver that ends the connection is told in the panel, not in a box.
        EXPECT_TRUE(boxes->Boxes().empty());
        const QStringList log = s.window.Log();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), NotCompleteLine(QStringLiteral("big.bin")));
        // How many percent lines came first depends on how much the socket buffers took, so only
        // their form is checked. There may be none.
        for (const QString& line : log.mid(0, log.size() - 1))
            EXPECT_TRUE(line.startsWith(QStringLiteral("전송률"))) << line.toStdString();
        EXPECT_TRUE(s.window.Errors().empty());
    }
}
