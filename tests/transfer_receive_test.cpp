// The receiving side of the file connection against a sender played by hand.

#include "test_support.h"
#include "transfer_reports.h"
#include "transfer_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

const QString NAME_LINE = QStringLiteral("상대가 보내려는 파일 : %1\n");
const QString SIZE_LINE = QStringLiteral("-> 받을 데이터 크기: %1\n");
const QString DONE_LINE = QStringLiteral("%1파일을 모두 다운로드 하였음!");
const QString FAILED_LINE = QStringLiteral("파일이 전송 실패됨(중간 페킷 누락)\n");
const QString HAVE_IT_LINE = QStringLiteral("이미 같은 파일이 받아져 있으므로 해당 클라이언트 접속을 끊습니다\n");

// A receiving chat window: files land in root/recv, so that nothing written
// next to that directory goes unnoticed.
template <class Host = FakeHost>
struct Receiver {
    explicit Receiver(std::chrono::milliseconds senderTimeout = std::chrono::seconds(30))
        : dir(MakeDir(root)), port(FreePort()), host(BaseFor(port), 0), transfers(host, Options(senderTimeout))
    {
    }

    static QString MakeDir(const QTemporaryDir& root)
    {
        QDir(root.path()).mkdir(QStringLiteral("recv"));
        return root.filePath(QStringLiteral("recv"));
    }
    TransferOptions Options(std::chrono::milliseconds senderTimeout)
    {
        TransferOptions options = TestOptions(host, dir);
        options.senderTimeout = senderTimeout;
        return options;
    }
    QString Path(const QString& name) const { return dir + u'/' + name; }

    // An offer as the chat window makes it: true once the receiver has answered.
    bool Offer()
    {
        const int before = host.Accepts();
        return transfers.StartReceive() && WaitUntil([&] { return host.Accepts() > before; });
    }
    bool WaitDone()
    {
        return WaitUntil([&] { return !transfers.Receiving(); });
    }

    QTemporaryDir root;
    QString dir;
    std::uint16_t port;
    Host host;
    FileTransfers transfers;
};

} // namespace

TEST(FileReceiver, ReceivesWhatTheSenderHasBeyondItsOwnCopy)
{
    const Bytes source = MakeData(200 * 1024 + 123, 1);
    const Bytes longer = [&] {
        Bytes b = source;
        b.insert(b.end(), 10, 0x55);
        return b;
    }();
    const QString name = QStringLiteral("f.bin");
    const QString named = NAME_LINE.arg(name);
    const QString done = DONE_LINE.arg(name);

    struct Case {
        const char* what;
        std::optional<Bytes> local; // the receiver's copy before the offer
        Bytes source;
        QStringList log;
        std::optional<Bytes> after; // the receiver's copy afterwards
        std::vector<bool> panel;
    };
    const Case cases[] = {
        {"a new file", std::nullopt, source,
         QStringList{named, SIZE_LINE.arg(204923)} + Percents({26, 50, 76, 100}) + QStringList{done}, source,
         {true, false}},
        {"a partial copy is completed", Slice(source, 0, 82020), source,
         QStringList{named, SIZE_LINE.arg(122903)} + Percents({42, 50, 76, 100}) + QStringList{done}, source,
         {true, false}},
        {"the whole file is here already", source, source, {named, HAVE_IT_LINE}, source, {true}},
        {"an empty file creates nothing", std::nullopt, Bytes{}, {named, HAVE_IT_LINE}, std::nullopt, {true}},
        {"the receiver's copy is longer", longer, source, {named, SIZE_LINE.arg(-10), FAILED_LINE}, longer,
         {true, false}},
        {"a file below 1 KiB", std::nullopt, Slice(source, 0, 600),
         QStringList{named, SIZE_LINE.arg(600)} + Percents({100}) + QStringList{done}, Slice(source, 0, 600),
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        if (c.local)
            WriteFile(r.Path(name), *c.local);

        ASSERT_TRUE(r.Offer());
        FakeSender sender(r.port);
        const auto existing = sender.Offer(NameField(name.toStdU16String()));
        ASSERT_TRUE(existing);
        EXPECT_EQ(*existing, c.local ? static_cast<std::int32_t>(c.local->size()) : 0);
        sender.SendRest(c.source, *existing);
        ASSERT_TRUE(r.WaitDone());

        EXPECT_EQ(r.host.Log(), c.log);
        EXPECT_EQ(ReadFile(r.Path(name)), c.after);
        EXPECT_EQ(r.host.PanelShows(), c.panel);
        EXPECT_TRUE(r.host.Errors().empty());
        EXPECT_EQ(r.host.Accepts(), 1);
    }
}

TEST(FileReceiver, SenderStoppingHalfWayLeavesItsBytesForTheNextOffer)
{
    ScopedBoxRecorder boxes;
    const Bytes source = MakeData(100 * 1024, 2);
    const QString name = QStringLiteral("half.bin");
    Receiver r;

    ASSERT_TRUE(r.Offer());
    {
        FakeSender sender(r.port);
        ASSERT_EQ(sender.Offer(NameField(u"half.bin")), 0);
        sender.SendSize(static_cast<std::int32_t>(source.size()));
        sender.Send(Slice(source, 0, 40 * 1024));
    }
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(r.host.Log(), QStringList{NAME_LINE.arg(name)} + QStringList{SIZE_LINE.arg(102400)}
                                + Percents({28}) + QStringList{FAILED_LINE});
    EXPECT_EQ(ReadFile(r.Path(name)), Slice(source, 0, 40 * 1024));
    EXPECT_EQ(r.host.Progress(), std::make_pair(std::int64_t{102400}, std::int64_t{40 * 1024}));

    r.host.ClearLog();
    ASSERT_TRUE(r.Offer());
    FakeSender again(r.port);
    ASSERT_EQ(again.Offer(NameField(u"half.bin")), 40 * 1024);
    again.SendRest(source, 40 * 1024);
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(r.host.Log(), QStringList{NAME_LINE.arg(name)} + QStringList{SIZE_LINE.arg(61440)}
                                + Percents({44, 52, 76, 100}) + QStringList{DONE_LINE.arg(name)});
    EXPECT_EQ(ReadFile(r.Path(name)), source);
    EXPECT_EQ(r.host.Progress(), std::make_pair(std::int64_t{61440}, std::int64_t{61440}));
    EXPECT_EQ(boxes->Boxes().size(), 0u);
}

TEST(FileReceiver, NamesNeverLeaveTheDirectoryNorFollowLinks)
{
    const Bytes payload = MakeData(3000, 3);
    const std::u16string a255(255, u'a');
    const FileNameField unterminated = [] {
        FileNameField b{};
        for (std::size_t i = 0; i < b.size(); i += 2)
            b[i] = 'a';
        return b;
    }();

    struct Case {
        const char* what;
        FileNameField field;
        QString shown; // the name as the log shows it
        std::optional<QString> storedAs; // nullopt: refused
        int refusal;
    };
    const Case cases[] = {
        {"parent folder", NameField(u"../x"), QStringLiteral("x"), QStringLiteral("x"), 0},
        {"sub folder", NameField(u"a/b"), QStringLiteral("b"), QStringLiteral("b"), 0},
        {"drive", NameField(u"C:x"), QStringLiteral("x"), QStringLiteral("x"), 0},
        {"backslashes", NameField(u"..\\..\\y"), QStringLiteral("y"), QStringLiteral("y"), 0},
        {"two dots", NameField(u".."), QStringLiteral(".."), std::nullopt, EINVAL},
        {"empty", NameField(u""), QString(), std::nullopt, EINVAL},
        {"256 units and no zero unit", unterminated, QString::fromStdU16String(a255),
         QString::fromStdU16String(a255), 0},
        {"a symbolic link to a file", NameField(u"link"), QStringLiteral("link"), std::nullopt, ELOOP},
        {"a dangling symbolic link", NameField(u"dangling"), QStringLiteral("dangling"), std::nullopt, ELOOP},
        {"a directory", NameField(u"sub"), QStringLiteral("sub"), std::nullopt, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        const QString outside = r.root.filePath(QStringLiteral("outside"));
        WriteFile(outside, Bytes{'k', 'e', 'e', 'p'});
        ASSERT_TRUE(QFile::link(outside, r.Path(QStringLiteral("link"))));
        ASSERT_TRUE(QFile::link(r.root.filePath(QStringLiteral("made")), r.Path(QStringLiteral("dangling"))));
        ASSERT_TRUE(QDir(r.dir).mkdir(QStringLiteral("sub")));
        const QStringList before = QDir(r.dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

        ASSERT_TRUE(r.Offer());
        FakeSender sender(r.port);
        const auto existing = sender.Offer(c.field);
        if (c.storedAs) {
            ASSERT_EQ(existing, 0);
            sender.SendRest(payload, 0);
        } else {
            // Refused before anything is answered.
            EXPECT_FALSE(existing);
        }
        ASSERT_TRUE(r.WaitDone());

        EXPECT_EQ(r.host.Log().value(0), NAME_LINE.arg(c.shown));
        QStringList entries = before;
        if (c.storedAs) {
            EXPECT_EQ(r.host.Log().last(), DONE_LINE.arg(*c.storedAs));
            EXPECT_EQ(ReadFile(r.Path(*c.storedAs)), payload);
            EXPECT_TRUE(r.host.Errors().empty());
            entries << *c.storedAs;
        } else {
            EXPECT_EQ(r.host.Log().size(), 1);
            EXPECT_EQ(r.host.Errors(), std::vector<std::string>{"파일 입출력 오류: " + SocketErrorText(c.refusal)});
        }
        entries.sort();
        EXPECT_EQ(QDir(r.dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
                  entries);
        // Nothing appeared or changed beside the directory.
        EXPECT_EQ(QDir(r.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{QStringLiteral("outside"), QStringLiteral("recv")}));
        EXPECT_EQ(ReadFile(outside), (Bytes{'k', 'e', 'e', 'p'}));
    }
}

TEST(FileReceiver, PortInUseShowsBindBoxAndEndsOnlyThatTransfer)
{
    ScopedBoxRecorder boxes;
    Receiver r;
    {
        Socket squatter = ListenOnLoopback(r.port);
        ASSERT_TRUE(r.transfers.StartReceive());
        ASSERT_TRUE(r.WaitDone());
        ASSERT_EQ(boxes->Boxes().size(), 1u);
        EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("bind()"));
        EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(EADDRINUSE)));
        EXPECT_EQ(boxes->Boxes()[0].icon, BoxIcon::Error);
        EXPECT_EQ(r.host.Accepts(), 0);
    }
    // The process and the window go on: the next offer is served.
    ASSERT_TRUE(r.Offer());
    FakeSender sender(r.port);
    ASSERT_EQ(sender.Offer(NameField(u"later.txt")), 0);
    sender.SendRest(Bytes{'o', 'k'}, 0);
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(ReadFile(r.Path(QStringLiteral("later.txt"))), (Bytes{'o', 'k'}));
    EXPECT_EQ(boxes->Boxes().size(), 1u);
}

TEST(FileReceiver, SenderThatNeverConnectsDoesNotMakeTheWindowDeaf)
{
    ScopedBoxRecorder boxes;
    Receiver r(std::chrono::milliseconds(100));
    ASSERT_TRUE(r.Offer());
    ASSERT_TRUE(r.WaitDone());
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("accept()"));
    EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(ETIMEDOUT)));
    EXPECT_TRUE(r.host.Log().isEmpty());

    EXPECT_TRUE(r.Offer());
    EXPECT_EQ(r.host.Accepts(), 2);
}

TEST(FileReceiver, StopAllCutsShortWaitsQuietly)
{
    ScopedBoxRecorder boxes;
    FakeReceiver peer; // the port a pausing sender would reach
    Receiver r;
    TransferOptions pausing = TestOptions(r.host, r.dir);
    pausing.connectDelay = std::chrono::hours(1);
    FakeHost senderHost(0, peer.Base());
    FileTransfers sending(senderHost, pausing);
    sending.StartSend();

    ASSERT_TRUE(r.Offer());
    EXPECT_FALSE(r.transfers.StartReceive()); // an offer while receiving is ignored
    r.transfers.StopAll();
    sending.StopAll();

    EXPECT_FALSE(r.transfers.Receiving());
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_TRUE(r.host.Log().isEmpty());
    EXPECT_FALSE(peer.Pending()); // the sender never connected
    Socket late = Socket::CreateTcp();
    EXPECT_FALSE(late.Connect(LoopbackAddress(r.port))); // nobody listens any more
    EXPECT_FALSE(r.transfers.StartReceive()); // a closed window starts nothing
    EXPECT_EQ(r.host.Accepts(), 1);
}

TEST(FileReceiver, ReportsReachTheWindowAsSignalsAndStopAllNeedsNoEventLoop)
{
    // The real window side of a transfer: reports leave as queued signals to
    // an object of this (the window's) thread. While StopAll runs, nothing
    // serves this thread, so a transfer that waited for it would never end.
    ScopedBoxRecorder boxes;
    QTemporaryDir root;
    const std::uint16_t port = FreePort();
    std::atomic<int> accepts{0};
    TransferReports reports({[&] { ++accepts; }, [&] { return UserEntry{u"", u"", u"127.0.0.1", BaseFor(port)}; },
                             [] { return UserEntry{}; }});
    QStringList shown;
    QObject window;
    QObject::connect(&reports, &TransferReports::logLine, &window, [&](const QString& line) { shown << line; });
    TransferOptions options;
    options.directory = root.path();
    FileTransfers transfers(reports, options);

    ASSERT_TRUE(transfers.StartReceive());
    ASSERT_TRUE(WaitUntil([&] { return accepts == 1; }));
    std::atomic<bool> flowing{false};
    std::thread peer([port, &flowing] {
        FakeSender sender(port);
        ASSERT_EQ(sender.Offer(NameField(u"big.bin")), 0);
        sender.SendSize(64 << 20);
        const Bytes piece = MakeData(FILE_BLOCK_SIZE, 4);
        // Never ends on its own: only the receiver going away stops it.
        while (sender.Connection().SendAll(piece))
            flowing = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return shown.contains(Percents({25})[0]); }));
    // Lines arrive through this thread's event loop, in order, as values.
    EXPECT_EQ(shown.first(), QStringLiteral("상대가 보내려는 파일 : big.bin\n"));
    EXPECT_EQ(shown[1], SIZE_LINE.arg(64 << 20));
    ASSERT_TRUE(flowing);
    transfers.StopAll();
    peer.join();

    EXPECT_FALSE(transfers.Receiving());
    EXPECT_TRUE(boxes->Boxes().empty());
    QCoreApplication::processEvents(); // what was on its way still arrives, harmlessly
    EXPECT_FALSE(shown.contains(FAILED_LINE));
}
