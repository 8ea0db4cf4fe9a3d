// The receiving side of the file connection against a sender played by hand.

#include "post_to_thread.h"
#include "test_support.h"
#include "transfer_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The expected log texts. Their line breaks belong to the text and are compared too, and %1 is
// filled in by each test.
const QString NAME_LINE = QStringLiteral("상대가 보내려는 파일 : %1\n");
const QString SIZE_LINE = QStringLiteral("-> 받을 데이터 크기: %1\n");
const QString DONE_LINE = QStringLiteral("%1파일을 모두 다운로드 하였음!");
const QString FAILED_LINE = QStringLiteral("파일이 전송 실패됨(중간 페킷 누락)\n");
const QString HAVE_IT_LINE = QStringLiteral("이미 같은 파일이 받아져 있으므로 해당 클라이언트 접속을 끊습니다\n");
const QString DIFFERENT_LINE = QStringLiteral("같은 이름의 다른 파일이 이미 있어서 받지 않았습니다: %1");
const QString CANNOT_SAVE_LINE = QStringLiteral("파일을 저장할 수 없습니다: %1");

// A receiving chat window: files land in root/recv, so that nothing written
// next to that directory goes unnoticed.
struct Receiver {
    // The timeout is how long the receiver puts up with a silent sender. The window gets
    // BaseFor(port), whereas the senders in these tests connect to port itself.
    explicit Receiver(std::chrono::milliseconds senderTimeout = std::chrono::seconds(30))
        : dir(MakeDir(root)), port(FreePort()), window(BaseFor(port), 0, Options(senderTimeout))
    {
    }

    // Static because it runs while the object is still being built; it touches just the root
    // handed to it.
    static QString MakeDir(const QTemporaryDir& root)
    {
        QDir(root.path()).mkdir(QStringLiteral("recv"));
        return root.filePath(QStringLiteral("recv"));
    }
    // Called while window is being initialised, so it may read dir, which is set by then, but not
    // window.
    TransferOptions Options(std::chrono::milliseconds senderTimeout) const
    {
        TransferOptions options = TestOptions(dir);
        options.senderTimeout = senderTimeout;
        return options;
    }
    QString Path(const QString& name) const { return dir + u'/' + name; }
    // Where an incomplete file waits.
    QString PartialPath(const QString& name) const { return dir + QStringLiteral("/.partial/") + name; }
    // Everything in the folder, hidden entries included.
    QStringList Entries() const
    {
        // Lists the folder and then .partial, whose entries carry that prefix. A missing .partial
        // adds nothing. Sorting merges the two lists, so a finished half.bin reads as ".partial",
        // "half.bin".
        QStringList all;
        for (const QString& sub : {QString(), QStringLiteral(".partial")})
            for (const QString& e : QDir(dir + u'/' + sub)
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                all << (sub.isEmpty() ? e : sub + u'/' + e);
        all.sort();
        return all;
    }

    // An offer as the chat window takes it: true once the receiver has
    // answered, which it does before StartReceive returns.
    bool Offer()
    {
        // Compared with the count before, not with 1, so that one window can take several offers
        // in a row.
        const int before = window.Accepts();
        return window.StartReceive() && window.Accepts() == before + 1;
    }
    bool WaitDone()
    {
        // The wait also serves this thread's events, through which the transfer's reports reach
        // the window. Without that the receive would not be seen to end.
        return WaitUntil([&] { return !window.Receiving(); });
    }

    // The order of these members matters. dir is made from root, and window needs both dir and
    // port, so each must be declared before what uses it. Destruction runs backwards: the window
    // goes first, and the temporary directory is removed after it.
    QTemporaryDir root;
    QString dir;
    std::uint16_t port;
    FakeWindow window;
};

} // namespace

// Each row runs one transfer in a fresh Receiver: files are put in place, the name is offered, the
// receiver answers with how many bytes it holds, and the sender sends what lies beyond that. The
// log, the files and the panel are then compared with the row.
TEST(FileReceiver, ReceivesWhatTheSenderHasBeyondItsOwnCopy)
{
    // 204800 + 123 = 204923 bytes, the number in the size lines below. The odd tail keeps the file
    // from ending on a whole KiB.
    const Bytes source = MakeData(200 * 1024 + 123, 1);
    // The source with 10 bytes added, 204933 in all, to stand for a copy longer than the sender's
    // file.
    const Bytes longer = [&] {
        Bytes b = source;
        b.insert(b.end(), 10, 0x55);
        return b;
    }();
    const QString name = QStringLiteral("f.bin");
    const QString named = NAME_LINE.arg(name);
    const QString done = DONE_LINE.arg(name);

    // Taken from inside the source, so it differs from the start of the complete file as well as
    // in length.
    const Bytes smaller = Slice(source, 1000, 1000);
    const QString different = DIFFERENT_LINE.arg(name);

    struct Case {
        const char* what;
        // An empty optional means that no such file exists, which is not the same as an empty
        // file.
        std::optional<Bytes> complete; // a complete file of the name before the offer
        std::optional<Bytes> partial; // our own incomplete copy before the offer
        Bytes source;
        QStringList log;
        std::optional<Bytes> after; // the complete file afterwards
        // The panel's calls in order, true for shown and false for hidden. Rows that end without
        // taking a file, because it is there already, is empty or clashes with another, expect no
        // hiding call.
        std::vector<bool> panel;
    };
    // The size line tells what is still to come, not the whole length: 204923 - 82020 = 122903
    // with our incomplete copy, and 204923 - 204933 = -10 when that copy is too long. With nothing
    // left to come there is no size line at all. A partial copy longer than the file is dropped,
    // whereas a complete file of the name stays as it was in each row.
    const Case cases[] = {
        {"a new file", std::nullopt, std::nullopt, source,
         QStringList{named, SIZE_LINE.arg(204923)} + QuartersUpTo(4) + QStringList{done}, source,
         {true, false}},
        {"our incomplete copy is completed", std::nullopt, Prefix(source, 82020), source,
         QStringList{named, SIZE_LINE.arg(122903)} + QuartersUpTo(4) + QStringList{done}, source,
         {true, false}},
        {"the whole file is here already", source, std::nullopt, source, {named, HAVE_IT_LINE}, source, {true}},
        {"an empty file creates nothing", std::nullopt, std::nullopt, Bytes{}, {named, HAVE_IT_LINE}, std::nullopt,
         {true}},
        {"a larger file of the name is not appended", Prefix(source, 82020), std::nullopt, source,
         {named, different}, Prefix(source, 82020), {true}},
        {"a smaller file of the name is not taken", source, std::nullopt, smaller, {named, different}, source,
         {true}},
        {"a complete file longer by 10 bytes", longer, std::nullopt, source, {named, different}, longer, {true}},
        {"our incomplete copy turns out whole", std::nullopt, source, source, {named, done}, source,
         {true, false}},
        {"our incomplete copy is longer than the file", std::nullopt, longer, source,
         {named, SIZE_LINE.arg(-10), FAILED_LINE}, std::nullopt, {true, false}},
        {"a file below 1 KiB", std::nullopt, std::nullopt, Prefix(source, 600),
         QStringList{named, SIZE_LINE.arg(600)} + QuartersUpTo(4) + QStringList{done}, Prefix(source, 600),
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        if (c.complete)
            WriteFile(r.Path(name), *c.complete);
        // The test makes the .partial folder itself, because it must hold a file before the
        // receiver has run.
        if (c.partial) {
            ASSERT_TRUE(QDir(r.dir).mkdir(QStringLiteral(".partial")));
            WriteFile(r.PartialPath(name), *c.partial);
        }

        ASSERT_TRUE(r.Offer());
        FakeSender sender(r.port);
        const auto existing = sender.Offer(NameField(name.toStdU16String()));
        ASSERT_TRUE(existing);
        // No row has both copies, so the order of this choice decides nothing here.
        const Bytes* held = c.partial ? &*c.partial : c.complete ? &*c.complete : nullptr;
        // The answer is the held size even for a complete file that is refused later: the receiver
        // must answer before the sender has said how much it has.
        EXPECT_EQ(*existing, held ? static_cast<std::int32_t>(held->size()) : 0);
        sender.SendRest(c.source, *existing);
        ASSERT_TRUE(r.WaitDone());

        // Percentage lines are compared by the quarters they reach, so the result does not hang on
        // how the stream was cut into reads.
        EXPECT_EQ(FoldQuarterLines(r.window.Log()), c.log);
        EXPECT_EQ(ReadFile(r.Path(name)), c.after);
        // Nothing waits any more: it was completed, refused or dropped.
        EXPECT_FALSE(QFile::exists(r.PartialPath(name)));
        EXPECT_EQ(r.window.PanelShows(), c.panel);
        EXPECT_TRUE(r.window.Errors().empty());
        // One offer was answered once, also where the transfer ended in a refusal.
        EXPECT_EQ(r.window.Accepts(), 1);
    }
}

TEST(FileReceiver, TakesTheFileOnlyFromThePeersAddressAndSaysOnceHowManyElseTried)
{
    const Bytes source = MakeData(50 * 1024, 7);
    const QString name = QStringLiteral("peer.bin");
    Receiver r; // its peer is at 127.0.0.1
    ASSERT_TRUE(r.Offer());
    // Whoever works the port out first is closed before anything is read.
    for (int i = 0; i < 2; ++i) {
        FakeSender stranger(r.port, OTHER_MACHINE);
        EXPECT_FALSE(stranger.Offer(NameField(u"stranger.bin"))) << "a stranger was answered";
    }
    // Strangers must not use up the offer: the receiver still waits for its real peer.
    EXPECT_TRUE(r.window.Receiving());

    FakeSender sender(r.port);
    const auto existing = sender.Offer(NameField(name.toStdU16String()));
    ASSERT_EQ(existing, 0);
    sender.SendRest(source, 0);
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(ReadFile(r.Path(name)), source);
    EXPECT_TRUE(r.Entries().filter(QStringLiteral("stranger")).isEmpty()) << r.Entries().join(u' ').toStdString();
    const QStringList log = r.window.Log();
    // Stops here on a short log, since the lines below index into it.
    ASSERT_GE(log.size(), 2);
    // The count stands before the name line, so it was logged by the time the peer's file was
    // named.
    EXPECT_EQ(log[0], QStringLiteral("다른 주소에서 온 파일 연결 2건을 끊었습니다."));
    EXPECT_EQ(log[1], NAME_LINE.arg(name));
    EXPECT_EQ(log.filter(QStringLiteral("다른 주소")).size(), 1);
}

TEST(FileReceiver, SenderStoppingHalfWayLeavesItsBytesForTheNextOffer)
{
    ScopedBoxRecorder boxes;
    const Bytes source = MakeData(100 * 1024, 2);
    const QString name = QStringLiteral("half.bin");
    Receiver r;

    ASSERT_TRUE(r.Offer());
    {
        // The inner scope ends the sender, and with it the connection, after 40 of the announced
        // 100 KiB.
        FakeSender sender(r.port);
        ASSERT_EQ(sender.Offer(NameField(u"half.bin")), 0);
        sender.SendSize(static_cast<std::int32_t>(source.size()));
        sender.Send(Prefix(source, 40 * 1024));
    }
    ASSERT_TRUE(r.WaitDone());
    // 40 of 100 KiB is 40%, so just the first quarter is reached before the failure line.
    EXPECT_EQ(FoldQuarterLines(r.window.Log()), QStringList{NAME_LINE.arg(name)} + QStringList{SIZE_LINE.arg(102400)}
                                + QuartersUpTo(1) + QStringList{FAILED_LINE});
    // What came waits apart, not under the name: nobody takes it for the file.
    EXPECT_EQ(ReadFile(r.PartialPath(name)), Prefix(source, 40 * 1024));
    EXPECT_FALSE(QFile::exists(r.Path(name)));
    // The pair is maximum and position: the bar stays where the bytes stopped.
    EXPECT_EQ(r.window.Progress(), std::make_pair(std::int64_t{102400}, std::int64_t{40 * 1024}));

    r.window.ClearLog();
    ASSERT_TRUE(r.Offer());
    FakeSender again(r.port);
    // The receiver answers with the 40960 bytes it kept, so the sender starts from there. 102400 -
    // 40960 = 61440 remain, which is what the size line below shows.
    ASSERT_EQ(again.Offer(NameField(u"half.bin")), 40 * 1024);
    again.SendRest(source, 40 * 1024);
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(FoldQuarterLines(r.window.Log()), QStringList{NAME_LINE.arg(name)} + QStringList{SIZE_LINE.arg(61440)}
                                                  + QuartersUpTo(4) + QStringList{DONE_LINE.arg(name)});
    EXPECT_EQ(ReadFile(r.Path(name)), source);
    // The .partial folder itself stays behind, but nothing is left in it.
    EXPECT_EQ(r.Entries(), (QStringList{QStringLiteral(".partial"), name}));
    // On resuming, the bar measures the remaining 61440 bytes and not the whole file.
    EXPECT_EQ(r.window.Progress(), std::make_pair(std::int64_t{61440}, std::int64_t{61440}));
    EXPECT_EQ(boxes->Boxes().size(), 0u);
}

TEST(FileReceiver, NamesNeverLeaveTheDirectoryNorFollowLinks)
{
    const Bytes payload = MakeData(3000, 3);
    const std::u16string a255(255, u'a');
    // Sets the low byte of each unit and leaves the high one zero, which gives 256 times 'a' with
    // no zero unit. Decoding stops at 255 units, so the file is expected under a name of 255
    // letters.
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
        // An errno value. It tells apart a name refused by the receiver's own rules, which gives a
        // log line, from one the system would not open, which gives an error as well.
        int refusal; // the system's reason; 0 when the name itself is refused
    };
    // The first four rows lose their folder or drive part and are stored under what remains. ELOOP
    // is what opening a symbolic link gives when links must not be followed, and EISDIR is what
    // opening a directory for writing gives.
    const Case cases[] = {
        {"parent folder", NameField(u"../x"), QStringLiteral("x"), QStringLiteral("x"), 0},
        {"sub folder", NameField(u"a/b"), QStringLiteral("b"), QStringLiteral("b"), 0},
        {"drive", NameField(u"C:x"), QStringLiteral("x"), QStringLiteral("x"), 0},
        {"backslashes", NameField(u"..\\..\\y"), QStringLiteral("y"), QStringLiteral("y"), 0},
        {"two dots", NameField(u".."), QStringLiteral(".."), std::nullopt, 0},
        {"empty", NameField(u""), QString(), std::nullopt, 0},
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
        // Lies beside the receiving folder and is the target of "link". Its content would change
        // if the receiver wrote through the link.
        WriteFile(outside, Bytes{'k', 'e', 'e', 'p'});
        ASSERT_TRUE(QFile::link(outside, r.Path(QStringLiteral("link"))));
        // Points at a file that does not exist. Following this link on creation would make "made"
        // appear in the root folder, which the listing further down would show.
        ASSERT_TRUE(QFile::link(r.root.filePath(QStringLiteral("made")), r.Path(QStringLiteral("dangling"))));
        ASSERT_TRUE(QDir(r.dir).mkdir(QStringLiteral("sub")));
        // System is needed for the dangling link to be listed. Hidden is left out, so a .partial
        // folder does not disturb the comparison.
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

        // value() gives an empty string for a missing line, so an empty log fails the comparison
        // and does not crash the test.
        EXPECT_EQ(r.window.Log().value(0), NAME_LINE.arg(c.shown));
        // What the folder should hold afterwards: the earlier entries, plus the new file if one
        // was stored.
        QStringList entries = before;
        if (c.storedAs) {
            EXPECT_EQ(r.window.Log().last(), DONE_LINE.arg(*c.storedAs));
            EXPECT_EQ(ReadFile(r.Path(*c.storedAs)), payload);
            EXPECT_TRUE(r.window.Errors().empty());
            entries << *c.storedAs;
        } else if (c.refusal == 0) {
            // Just the name line and the refusal.
            EXPECT_EQ(r.window.Log().size(), 2);
            EXPECT_TRUE(r.window.Log().value(1).startsWith(QStringLiteral("파일을 받지 않았습니다")));
            EXPECT_TRUE(r.window.Errors().empty());
        } else {
            // The text lookup takes an errno value, so it serves file errors as well as socket
            // errors.
            const QString reason = QString::fromStdString(SocketErrorText(c.refusal));
            EXPECT_EQ(r.window.Log().mid(1), QStringList{CANNOT_SAVE_LINE.arg(reason)});
            EXPECT_EQ(r.window.Errors(), std::vector<std::string>{"파일 입출력 오류: " + SocketErrorText(c.refusal)});
        }
        // The new name was added at the end, while the listing below comes sorted.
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
        // Holds the port until the end of this scope, and so makes the receiver's bind fail.
        Socket squatter = ListenOnLoopback(r.port);
        // Starting succeeds even though the port is taken; the failure shows up later as a box.
        ASSERT_TRUE(r.window.StartReceive());
        ASSERT_TRUE(r.WaitDone());
        // Boxes from a transfer reach the window thread after the transfer has ended.
        ASSERT_TRUE(WaitUntil([&] { return boxes->Boxes().size() == 1; }));
        EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("bind()"));
        EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(EADDRINUSE)));
        EXPECT_EQ(boxes->Boxes()[0].icon, BoxIcon::Error);
        // The offer was not accepted, so the sender is never told to connect to a port where
        // someone else listens.
        EXPECT_EQ(r.window.Accepts(), 0);
    }
    // The process and the window go on: the next offer is served.
    ASSERT_TRUE(r.Offer());
    FakeSender sender(r.port);
    // The port is free again once the scope above has closed its socket, and the same window can
    // listen on it.
    ASSERT_EQ(sender.Offer(NameField(u"later.txt")), 0);
    sender.SendRest(Bytes{'o', 'k'}, 0);
    ASSERT_TRUE(r.WaitDone());
    EXPECT_EQ(ReadFile(r.Path(QStringLiteral("later.txt"))), (Bytes{'o', 'k'}));
    EXPECT_EQ(boxes->Boxes().size(), 1u);
}

TEST(FileReceiver, SenderThatNeverConnectsDoesNotMakeTheWindowDeaf)
{
    ScopedBoxRecorder boxes;
    // 100 ms in place of 30 s, so the test sees the timeout quickly.
    Receiver r(std::chrono::milliseconds(100));
    ASSERT_TRUE(r.Offer());
    ASSERT_TRUE(r.WaitDone());
    ASSERT_TRUE(WaitUntil([&] { return boxes->Boxes().size() == 1; }));
    EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("accept()"));
    EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(ETIMEDOUT)));
    // No sender came, so there was no name to log.
    EXPECT_TRUE(r.window.Log().isEmpty());

    // The timeout must clear the receiving state, or this second offer would be ignored.
    EXPECT_TRUE(r.Offer());
    EXPECT_EQ(r.window.Accepts(), 2);
}

TEST(FileReceiver, StopAllCutsShortWaitsQuietly)
{
    ScopedBoxRecorder boxes;
    FakeReceiver peer; // the port a pausing sender would reach
    Receiver r;
    TransferOptions pausing = TestOptions(r.dir);
    // With an hour to wait before connecting, the test can finish in time just if StopAll
    // interrupts the pause.
    pausing.connectDelay = std::chrono::hours(1);
    FakeWindow sending(0, peer.Base(), pausing);
    sending.StartSend();

    ASSERT_TRUE(r.Offer());
    // This refused call and the one after StopAll leave the accept count at 1, as checked at the
    // end.
    EXPECT_FALSE(r.window.StartReceive()); // an offer while receiving is ignored
    r.window.StopAll();
    sending.StopAll();

    EXPECT_FALSE(r.window.Receiving());
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_TRUE(r.window.Log().isEmpty());
    EXPECT_FALSE(peer.Pending()); // the sender never connected
    Socket late = Socket::CreateTcp();
    // Shows that StopAll has closed the listening socket by the time it returns.
    EXPECT_FALSE(late.Connect(LoopbackAddress(r.port))); // nobody listens any more
    EXPECT_FALSE(r.window.StartReceive()); // a closed window starts nothing
    EXPECT_EQ(r.window.Accepts(), 1);
}

TEST(FileTransferAlone, ReportsReachThisThreadAndDestroyingItNeedsNoEventLoop)
{
    // The window side of a transfer is the object itself: its worker's
    // reports are emitted on this (the window's) thread. While the object is
    // destroyed nothing serves this thread, so a worker that waited for it
    // would never end.
    ScopedBoxRecorder boxes;
    QTemporaryDir root;
    const std::uint16_t port = FreePort();
    int accepts = 0;
    // The local side listens on the file port, and the peer's address is the one a sender must
    // come from. The callback counts the acceptance.
    auto transfer = FileTransfer::Receive({u"", u"", u"127.0.0.1", BaseFor(port)}, {u"", u"", u"127.0.0.1", 0},
                                          [&] { ++accepts; }, TestOptions(root.path()));
    EXPECT_EQ(accepts, 1); // answered before Receive returned, already listening
    TransferRecorder recorder;
    // This thread has not served its events since Receive, so no report has gone by before the
    // recorder is attached.
    recorder.Watch(transfer.get());
    // Set by the peer's thread and read by this one, hence atomic.
    std::atomic<bool> flowing{false};
    // The sender needs a thread of its own: it sends without pause and blocks when the buffers are
    // full, while this thread must keep serving events.
    std::thread peer([port, &flowing] {
        FakeSender sender(port);
        // In a thread's function a failed ASSERT leaves just that function; the test itself goes
        // on.
        ASSERT_EQ(sender.Offer(NameField(u"big.bin")), 0);
        sender.SendSize(0x7FFFFFFF); // more than comes before the stop
        const Bytes piece = MakeData(FILE_BLOCK_SIZE, 4);
        // Never ends on its own: only the receiver going away stops it.
        while (sender.Connection().SendAll(piece))
            flowing = true;
    });
    // A quarter of 0x7FFFFFFF bytes is about 512 MiB, so the stream is in full flow when the
    // object is destroyed.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Log().contains(Percents({25})[0]); }));
    // Lines arrive through this thread's event loop, in order, as values.
    EXPECT_EQ(recorder.Log().first(), QStringLiteral("상대가 보내려는 파일 : big.bin\n"));
    EXPECT_EQ(recorder.Log()[1], SIZE_LINE.arg(0x7FFFFFFF));
    ASSERT_TRUE(flowing);
    // Must come before the join: the peer's loop ends when its connection breaks, and destroying
    // the transfer is what breaks it.
    transfer.reset();
    peer.join();

    EXPECT_TRUE(boxes->Boxes().empty());
    QCoreApplication::processEvents(); // what was on its way is dropped with the object, harmlessly
    EXPECT_FALSE(recorder.Log().contains(FAILED_LINE));
    // Reports end with the object, so a transfer that is destroyed midway is never announced as
    // finished.
    EXPECT_FALSE(recorder.Last<Finished>());
}

TEST(FileTransferAlone, AReceiverIsFinishedBeforeItsSenderSeesTheEnd)
{
    QTemporaryDir root;
    const std::uint16_t port = FreePort();
    auto transfer = FileTransfer::Receive({u"", u"", u"127.0.0.1", BaseFor(port)}, {u"", u"", u"127.0.0.1", 0}, [] {},
                                           TestOptions(root.path()));
    TransferRecorder recorder;
    recorder.Watch(transfer.get());
    const Bytes data = MakeData(3000, 41);
    {
        FakeSender sender(port);
        ASSERT_EQ(sender.Offer(NameField(u"a.bin")), 0);
        sender.SendSize(3000);
        sender.Send(data);
        ::shutdown(sender.Connection().Fd(), SHUT_WR);
        // Returns once the receiver has closed its end. The SHUT_WR before it told the receiver
        // that no more would come while leaving this direction open to see that.
        ASSERT_TRUE(sender.SeesEnd());
    }
    // Posted now, as the chat link would post the sender's next offer: by
    // then the receive must count as finished, or the offer goes unanswered.
    bool finishedFirst = false;
    // Lives on this thread, so the posted call goes into the same queue as the transfer's reports.
    QObject link;
    // Calls posted to one thread run in the order they were posted. The flag is therefore true
    // just if Finished was queued before the receiver closed the connection.
    PostToWindowThread(&link, [&] { finishedFirst = recorder.Last<Finished>().has_value(); });
    ASSERT_TRUE(WaitUntil([&] { return recorder.Last<Finished>().has_value(); }));
    EXPECT_TRUE(finishedFirst);
    EXPECT_TRUE(transfer->Finished());

    const QString path = QDir(root.path()).absoluteFilePath(QStringLiteral("a.bin"));
    // Log lines and progress are left out because their number depends on timing; the remaining
    // reports have a fixed order.
    std::vector<TransferReport> steps; // what the window does besides lines and the bar
    for (const TransferReport& r : recorder.Reports())
        if (!std::holds_alternative<LogLine>(r) && !std::holds_alternative<Progress>(r))
            steps.push_back(r);
    // The file is reported while the panel is still shown, and Finished comes last, so whoever
    // acts on it finds the other reports delivered.
    EXPECT_EQ(steps, (std::vector<TransferReport>{PanelShown{true}, FileArrived{path}, PanelShown{false}, Finished{}}));
    const QString name = QStringLiteral("a.bin");
    EXPECT_EQ(FoldQuarterLines(recorder.Log()),
              (QStringList{NAME_LINE.arg(name), SIZE_LINE.arg(3000)} + QuartersUpTo(4) + QStringList{DONE_LINE.arg(name)}));
    EXPECT_EQ(recorder.LastProgress(), std::make_pair(std::int64_t{3000}, std::int64_t{3000}));
    EXPECT_EQ(ReadFile(path), data);
}

TEST(FileReceiver, RefusedNamesWriteNothingAndSayWhyOnOneLine)
{
    // The file name follows the application's name, so it is worked out at run time.
    const QString settings = QCoreApplication::applicationName() + QStringLiteral(".conf");
    struct Case {
        std::u16string name;
        QString shown;
        QString why;
    };
    // Each control character is shown as one U+FFFD: "x", 0x7F and a carriage return become "x"
    // and two of them. The last three names are refused because the program itself uses files
    // called so.
    const Case cases[] = {
        {u".bashrc", QStringLiteral(".bashrc"), QStringLiteral("점으로 시작하는 이름입니다")},
        {u"a\nb.txt", QStringLiteral("a\uFFFDb.txt"), QStringLiteral("이름에 제어 문자가 있습니다")},
        {u"x\u007f\r", QStringLiteral("x\uFFFD\uFFFD"), QStringLiteral("이름에 제어 문자가 있습니다")},
        {u"11.png", QStringLiteral("11.png"), QStringLiteral("대화창 스킨 파일의 이름입니다")},
        {u"talk.png", QStringLiteral("talk.png"), QStringLiteral("대화창 스킨 파일의 이름입니다")},
        {settings.toStdU16String(), settings, QStringLiteral("이 프로그램이 쓰는 파일의 이름입니다")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        Receiver r;
        ASSERT_TRUE(r.Offer());
        FakeSender sender(r.port);
        // Refused before anything is answered.
        EXPECT_FALSE(sender.Offer(NameField(c.name)));
        ASSERT_TRUE(r.WaitDone());
        EXPECT_EQ(r.window.Log(), (QStringList{NAME_LINE.arg(c.shown),
                                             QStringLiteral("파일을 받지 않았습니다 (%1): %2").arg(c.why, c.shown)}));
        // The name line ends in a line break of its own, which trimmed() takes off. What is left
        // must hold none, or a sender could forge extra log lines through a file name.
        for (const QString& line : r.window.Log())
            EXPECT_FALSE(line.trimmed().contains(u'\n'));
        // Hidden entries are counted too, so not even a .partial folder may have been made.
        EXPECT_EQ(r.Entries(), QStringList{});
        EXPECT_TRUE(r.window.Errors().empty());
    }
}

namespace {

// Records what was held at the moment each box was shown.
class StateAtBox : public RecordingPresenter {
public:
    // Keeps a reference to the window, which must therefore outlive the time this presenter is
    // installed.
    StateAtBox(const FakeWindow& window, std::uint16_t port) : m_window(window), m_port(port) {}
    // Called on the window's thread, as the real boxes are.
    bool ShowsWidgets() const override { return true; }
    void Present(const BoxRequest& box) override
    {
        // Connecting to the port is the test for a listener: it succeeds just while somebody still
        // listens there.
        Socket probe = Socket::CreateTcp();
        std::lock_guard lock(m_mutex);
        receivingAtBox.push_back(m_window.Receiving());
        listeningAtBox.push_back(probe.Connect(LoopbackAddress(m_port)));
        // The base class records the box last, so a test that has seen the box in Boxes() finds
        // both states stored already.
        RecordingPresenter::Present(box);
    }
    std::vector<bool> Receiving() const
    {
        // Hands out a copy made under the lock, so the caller may look at it while further boxes
        // arrive.
        std::lock_guard lock(m_mutex);
        return receivingAtBox;
    }
    std::vector<bool> Listening() const
    {
        std::lock_guard lock(m_mutex);
        return listeningAtBox;
    }

private:
    const FakeWindow& m_window;
    const std::uint16_t m_port;
    mutable std::mutex m_mutex;
    std::vector<bool> receivingAtBox;
    std::vector<bool> listeningAtBox;
};

} // namespace

TEST(FileReceiver, ATrickleIsCutOffWithin30sOfItsLastWholeBlockAndResumesLater)
{
    using Clock = std::chrono::steady_clock;
    Receiver r; // the real 30 s limit
    // Needs the window and the port of r, so it is made after r and installed by hand. The earlier
    // presenter is kept for putting back.
    auto boxes = std::make_shared<StateAtBox>(r.window, r.port);
    const auto previous = CurrentMessagePresenter();
    SetMessagePresenter(boxes);
    const Bytes source = MakeData(10000, 21);

    ASSERT_TRUE(r.Offer());
    // Counts the bytes handed over so far; it is the upper bound for what the receiver can have
    // kept.
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    // Taken before the sender connects, so the measured time includes the connection and cannot
    // come out shorter than the receiver's own wait.
    const auto connected = Clock::now();
    std::thread trickle([&, port = r.port] {
        FakeSender sender(port);
        ASSERT_EQ(sender.Offer(NameField(u"slow.bin")), 0);
        sender.SendSize(static_cast<std::int32_t>(source.size()));
        // A byte a second, until the receiver ends the connection.
        for (int i = 0; !stop && i < 60; ++i) {
            // Single bytes keep the connection busy, so a limit that started anew with each read
            // would never run out. The file is far from complete after 60 of its 10000 bytes, so
            // just the receiver's limit can end this early.
            if (!sender.Connection().SendAll(&source[static_cast<std::size_t>(i)], 1))
                return;
            sent = i + 1;
            // Sleeps the second in ten steps, so that stop is noticed within about 100 ms.
            for (int tick = 0; tick < 10 && !stop; ++tick)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Longer than the 30 s limit, so that a late end is still measured and reported by the bounds
    // below.
    const bool ended = WaitUntil([&] { return !r.window.Receiving(); }, std::chrono::seconds(40));
    const auto took = Clock::now() - connected;
    // The thread is stopped and joined before the first ASSERT, since leaving the test with a
    // running std::thread would terminate the program.
    stop = true;
    trickle.join();
    ASSERT_TRUE(ended);
    EXPECT_GE(took, std::chrono::seconds(30));
    EXPECT_LE(took, std::chrono::seconds(35));

    // The box came after the port and the flag were let go.
    const bool boxShown = WaitUntil([&] { return boxes->Boxes().size() == 1; });
    // Put back before the ASSERT that may leave the test, so later tests do not meet this
    // presenter and its reference to r.
    SetMessagePresenter(previous);
    ASSERT_TRUE(boxShown);
    EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("recv()"));
    EXPECT_EQ(boxes->Boxes()[0].text, QString::fromStdString(SocketErrorText(ETIMEDOUT)));
    // One box, and at that moment the window was no longer receiving. A box shown earlier would
    // have kept the window from taking new offers while it was open.
    EXPECT_EQ(boxes->Receiving(), std::vector<bool>{false});
    EXPECT_EQ(boxes->Listening(), std::vector<bool>{false});

    // What arrived waits; the next offer resumes from there to a whole file.
    const auto kept = ReadFile(r.PartialPath(QStringLiteral("slow.bin")));
    ASSERT_TRUE(kept);
    // At a byte a second, the first one sent at once, some 30 arrive within the limit; 28 leaves
    // room for delays.
    EXPECT_GE(kept->size(), 28u);
    // Fewer bytes than were sent may have been kept, but never more.
    EXPECT_LE(kept->size(), static_cast<std::size_t>(sent.load()));
    EXPECT_EQ(*kept, Prefix(source, kept->size()));
    r.window.ClearLog();
    // A plain recorder takes over for the second part, where the state at each box no longer
    // matters.
    SetMessagePresenter(std::make_shared<RecordingPresenter>());
    ASSERT_TRUE(r.Offer());
    FakeSender again(r.port);
    const auto existing = again.Offer(NameField(u"slow.bin"));
    // The receiver offers to go on from exactly the bytes it kept, although they are far less than
    // a block.
    ASSERT_EQ(existing, static_cast<std::int32_t>(kept->size()));
    again.SendRest(source, *existing);
    ASSERT_TRUE(r.WaitDone());
    SetMessagePresenter(previous);
    EXPECT_EQ(ReadFile(r.Path(QStringLiteral("slow.bin"))), source);
    EXPECT_EQ(r.window.Log().last(), DONE_LINE.arg(QStringLiteral("slow.bin")));
}

TEST(FileReceiver, AFolderItCannotWriteAndANameTooLongAreShownInThePanel)
{
    // Tests run as root, who may write anywhere: the receiver runs with the
    // file-system identity of nobody, which its thread takes from the one that
    // starts it.
    ScopedBoxRecorder boxes;
    Receiver r;
    const auto readable = QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // A temporary directory is open to its owner alone. Others need to read and enter it here, or
    // the receiver would fail before it reached the folder under test.
    ASSERT_TRUE(QFile::setPermissions(r.root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | readable));
    // The folder may be read and entered but not written, by its owner neither.
    ASSERT_TRUE(QFile::setPermissions(r.dir, QFile::ReadOwner | QFile::ExeOwner | readable));
    const int before = r.window.Accepts();
    // Only for as long as the receive starts: its worker keeps the identity.
    const int gid = ::setfsgid(65534);
    // Giving up the file-system user id 0 also takes away root's right to pass over file
    // permissions. Both calls return the earlier id, which is kept for putting back, and affect
    // just the calling thread.
    const int uid = ::setfsuid(65534);
    // Kept in a variable and asserted after the identity is back: an ASSERT in between would leave
    // the test's thread as nobody.
    const bool started = r.window.StartReceive();
    ::setfsuid(uid);
    ::setfsgid(gid);
    ASSERT_TRUE(started);
    ASSERT_TRUE(r.window.Accepts() > before);
    {
        FakeSender sender(r.port);
        const auto existing = sender.Offer(NameField(u"report.txt"));
        // The sender is answered as for any new file; that the folder cannot be written comes out
        // afterwards.
        ASSERT_EQ(existing, 0);
        sender.SendRest(Bytes(5000, 'r'), 0);
    }
    ASSERT_TRUE(r.WaitDone());
    const std::string denied = SocketErrorText(EACCES);
    // mid(2) skips the name and size lines, which were logged before saving failed.
    EXPECT_EQ(r.window.Log().mid(2), QStringList{CANNOT_SAVE_LINE.arg(QString::fromStdString(denied))});
    EXPECT_EQ(r.window.Errors(), std::vector<std::string>{"파일 입출력 오류: " + denied});
    EXPECT_EQ(r.Entries(), QStringList{});

    // 200 Hangul syllables fit the field but not the file system (600 bytes).
    r.window.ClearLog();
    // The owner may write again, so the refusal that follows comes from the name and not from the
    // folder.
    ASSERT_TRUE(QFile::setPermissions(r.dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(r.Offer());
    FakeSender sender(r.port);
    // In UTF-16 the name takes 400 of the field's 512 bytes. In UTF-8 each syllable takes three,
    // well past the 255 bytes that Linux file systems commonly allow, so the sender gets no
    // answer.
    EXPECT_FALSE(sender.Offer(NameField(std::u16string(200, u'가'))));
    ASSERT_TRUE(r.WaitDone());
    const std::string tooLong = SocketErrorText(ENAMETOOLONG);
    // mid(1) this time: the transfer ended at the name, so no size line came before the reason.
    EXPECT_EQ(r.window.Log().mid(1), QStringList{CANNOT_SAVE_LINE.arg(QString::fromStdString(tooLong))});
    EXPECT_EQ(r.window.Errors(), std::vector<std::string>{"파일 입출력 오류: " + tooLong});
    EXPECT_EQ(r.Entries(), QStringList{});
    // File errors go to the panel and the log; neither of the two failures may open a box.
    EXPECT_TRUE(boxes->Boxes().empty());
}
