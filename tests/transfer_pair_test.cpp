// Real senders and receivers together: each transfer owns its sockets, so a
// send and a receive in one window, and transfers of two chats, stay apart.

#include "test_support.h"
#include "transfer_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// One side of a chat: its window stand-in, its directory, its transfers.
struct Side {
    Side(std::uint16_t ownPort, std::uint16_t peerPort)
        : window(BaseFor(ownPort), BaseFor(peerPort), TestOptions(dir.path()))
    {
    }
    QTemporaryDir dir;
    FakeWindow window;
};

struct Chat {
    Chat(std::uint16_t portA, std::uint16_t portB) : a(portA, portB), b(portB, portA) {}
    Side a;
    Side b;
};

} // namespace

TEST(FileTransfersTogether, TwoChatsSendBothWaysAtOnce)
{
    ScopedBoxRecorder boxes;
    const std::vector<std::uint16_t> ports = FreePorts(4);
    Chat one(ports[0], ports[1]);
    Chat two(ports[2], ports[3]);
    struct Direction {
        Side& from;
        Side& to;
        QString name;
        Bytes data;
    };
    Direction directions[] = {
        {one.a, one.b, QStringLiteral("one-ab.bin"), MakeData((6 << 20) + 1, 11)},
        {one.b, one.a, QStringLiteral("one-ba.bin"), MakeData((5 << 20) + 7, 12)},
        {two.a, two.b, QStringLiteral("two-ab.bin"), MakeData((4 << 20) + 3, 13)},
        {two.b, two.a, QStringLiteral("two-ba.bin"), MakeData((7 << 20) + 5, 14)},
    };
    // Every offer first, so that four receivers listen at once; then every acceptance.
    for (Direction& d : directions) {
        const QString path = d.from.dir.filePath(d.name);
        WriteFile(path, d.data);
        d.from.window.SetPendingFile(d.name, path);
        ASSERT_TRUE(d.to.window.StartReceive());
    }
    for (Direction& d : directions)
        ASSERT_TRUE(WaitUntil([&] { return d.to.window.Accepts() == 1; }));
    for (Direction& d : directions)
        d.from.window.StartSend();
    for (Direction& d : directions)
        ASSERT_TRUE(WaitUntil([&] { return !d.to.window.Receiving(); }, std::chrono::seconds(60)));
    // A sender says so once the receiver has closed: each side sent one and received one.
    for (Side* side : {&one.a, &one.b, &two.a, &two.b})
        ASSERT_TRUE(WaitUntil([&] { return side->window.FinishedTransfers() == 2; }));

    for (Direction& d : directions) {
        SCOPED_TRACE(d.name.toStdString());
        EXPECT_EQ(ReadFile(d.to.dir.filePath(d.name)), d.data);
        EXPECT_TRUE(d.to.window.Log().contains(d.name + QStringLiteral("파일을 모두 다운로드 하였음!")));
        EXPECT_TRUE(d.from.window.Log().contains(d.name + QStringLiteral("파일 전송 완료!: %1 바이트").arg(d.data.size())));
    }
    // The bar ends full on both sides, and it did not cost a window call per block.
    for (Side* side : {&one.a, &one.b, &two.a, &two.b}) {
        const auto [maximum, position] = side->window.Progress();
        EXPECT_EQ(position, maximum);
    }
    for (Side* side : {&one.a, &one.b, &two.a, &two.b}) {
        std::size_t moved = 0; // sent and received through this side
        for (const Direction& d : directions)
            if (&d.from == side || &d.to == side)
                moved += d.data.size();
        EXPECT_LE(side->window.ProgressCalls(), static_cast<int>(moved / (64 * 1024)) + 4);
    }
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST(FileTransfersTogether, ANewVersionOfAReceivedFileIsRefusedAndBothSidesSaySo)
{
    ScopedBoxRecorder boxes;
    const std::vector<std::uint16_t> ports = FreePorts(2);
    Chat chat(ports[0], ports[1]);
    const QString name = QStringLiteral("report.txt");
    const QString path = chat.a.dir.filePath(QStringLiteral("outbox-") + name);
    const QString received = chat.b.dir.filePath(name);
    const Bytes v1 = MakeData(300 * 1024 + 5, 31);

    // Sends whatever the file at path holds now; true once both sides are done.
    const auto send = [&] {
        chat.a.window.ClearLog();
        chat.b.window.ClearLog();
        chat.a.window.SetPendingFile(name, path);
        const int accepts = chat.b.window.Accepts();
        if (!chat.b.window.StartReceive() || !WaitUntil([&] { return chat.b.window.Accepts() > accepts; }))
            return false;
        chat.a.window.StartSend();
        return WaitUntil([&] { return !chat.b.window.Receiving(); }, std::chrono::seconds(30))
            && WaitUntil([&] { return chat.a.window.Log().size() > 0 && !chat.a.window.Log().last().startsWith("전송률"); });
    };
    const QString offered = QStringLiteral("상대가 보내려는 파일 : %1\n").arg(name);
    const QString different = QStringLiteral("같은 이름의 다른 파일이 이미 있어서 받지 않았습니다: ") + name;
    const QString notComplete = name + QStringLiteral("파일 전송이 완료되지 않았습니다.");

    WriteFile(path, v1);
    ASSERT_TRUE(send());
    EXPECT_EQ(ReadFile(received), v1);
    EXPECT_EQ(chat.a.window.Log().last(), name + QStringLiteral("파일 전송 완료!: %1 바이트").arg(v1.size()));

    struct Case {
        const char* what;
        Bytes v2;
    };
    const Case cases[] = {
        {"a larger v2", MakeData(900 * 1024, 32)},
        {"a smaller v2", MakeData(1000, 33)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.v2);
        ASSERT_TRUE(send());
        EXPECT_EQ(ReadFile(received), v1); // byte for byte as it was
        EXPECT_EQ(chat.b.window.Log(), (QStringList{offered, different}));
        EXPECT_EQ(chat.a.window.Log().last(), notComplete);
        EXPECT_FALSE(QFile::exists(chat.b.dir.filePath(QStringLiteral(".partial/") + name)));
    }
    // The same file once more ends at once on both sides, as ever. (A v2 of
    // the same length cannot be told apart without comparing contents.)
    WriteFile(path, v1);
    ASSERT_TRUE(send());
    EXPECT_EQ(chat.b.window.Log(),
              (QStringList{offered, QStringLiteral("이미 같은 파일이 받아져 있으므로 해당 클라이언트 접속을 끊습니다\n")}));
    EXPECT_EQ(chat.a.window.Log(), QStringList{QStringLiteral("서버에 이미 파일이 올라가 있습니다.")});
    EXPECT_EQ(ReadFile(received), v1);
    EXPECT_TRUE(boxes->Boxes().empty());
}
