/*
 * Tests the client's ground layer: address text, dialog units, message boxes, sockets, waits that
 * can be stopped, and the work queue. The socket tests use real loopback connections, often with
 * both ends held by one thread. Workers write their results to variables of the test, which reads
 * them after a join or, for the queue, after WaitDone(). Waits that a stop should end get far
 * longer limits of their own, so the elapsed time shows what ended them.
 */
#include "dialog_units.h"
#include "message_box.h"
#include "socket.h"
#include "test_support.h"
#include "work_queue.h"

#include <QStringList>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <vector>

TEST(NarrowAddress, TakesLowBytesUpTo17UnitsOrFirstZero)
{
    struct Case {
        std::u16string in;
        std::string out;
    };
    // Each unit keeps its low byte: 0x0131 gives 0x31, the digit 1. The 21 digits are cut to 17.
    // The explicit length 4 keeps the zero and the x in the string, where a plain literal would
    // stop at the zero. In the last row the escape takes exactly four digits, so the units are 1,
    // U+0100 and 2.
    const Case cases[] = {
        {u"127.0.0.1", "127.0.0.1"},
        {u"", ""},
        {std::u16string(u"12\0x", 4), "12"},
        {u"\u0131\u0132", "12"}, // high bytes dropped
        {u"123456789012345678901", "12345678901234567"},
        {u"1\u01002", "1"}, // a unit whose low byte is zero ends the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(NarrowAddress(c.in), c.out);
}

TEST(DialogUnits, ConvertAtDialogFontScale)
{
    // One unit is 1.5 pixels across and 1.625 down, rounded to the nearest with halves up: 210
    // down gives 341.25 and so 341, 1 across gives 1.5 and so 2.
    EXPECT_EQ(DluToPixelsX(186), 279);
    EXPECT_EQ(DluToPixelsY(210), 341);
    EXPECT_EQ(DluToPixelsX(1), 2);
    EXPECT_EQ(DluToPixelsY(8), 13);
    EXPECT_EQ(DluRect(7, 7, 172, 181), QRect(11, 11, 258, 294));
}

TEST(MessageBox, AWorkerHandsItsBoxToTheGuiThreadAndGoesOn)
{
    // A presenter that shows widgets, as the real one does, recording where it ran.
    class GuiPresenter : public MessagePresenter {
    public:
        void Present(const BoxRequest& box) override
        {
            captions << box.caption;
            ranOn = QThread::currentThreadId();
        }
        bool ShowsWidgets() const override { return true; }
        QStringList captions;
        Qt::HANDLE ranOn = nullptr;
    };
    auto presenter = std::make_shared<GuiPresenter>();
    const auto previous = CurrentMessagePresenter();
    SetMessagePresenter(presenter);
    std::thread worker([] { ShowMessageBox(QStringLiteral("caption"), QStringLiteral("text")); });
    // If ShowMessageBox() waited for its box, this join would never end: the thread that should
    // show the box is the one waiting here.
    worker.join(); // returns although nothing has served this thread yet
    EXPECT_TRUE(presenter->captions.isEmpty());
    // The box is shown only when this thread handles its events, which has to happen inside the
    // wait.
    EXPECT_TRUE(WaitUntil([&] { return !presenter->captions.isEmpty(); }));
    EXPECT_EQ(presenter->captions, QStringList{QStringLiteral("caption")});
    EXPECT_EQ(presenter->ranOn, QThread::currentThreadId());
    SetMessagePresenter(previous);
}

TEST(SocketErrorBox, ShowsSystemTextWithCallAsCaption)
{
    ScopedBoxRecorder boxes;
    // Nothing listens on a port we just released.
    const std::uint16_t port = FreePort();
    // The last error belongs to the thread that failed, as the box reports it.
    std::thread worker([port] {
        Socket s = Socket::CreateTcp();
        if (!s.Connect(LoopbackAddress(port)))
            ShowSocketError("connect()");
    });
    worker.join();
    const auto shown = boxes->Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "connect()");
    EXPECT_EQ(shown[0].text, QString::fromStdString(SocketErrorText(ECONNREFUSED)));
    EXPECT_EQ(shown[0].icon, BoxIcon::Error);
}

TEST(SocketIo, RecvAllReportsEndAndCount)
{
    Socket listener = ListenOnLoopback();
    Socket client = ConnectToLoopback(*listener.LocalPort());
    Socket server = listener.Accept();
    ASSERT_TRUE(client.SendAll(Bytes{1, 2, 3}));
    // Closing still delivers the 3 bytes already sent. The read wants 8, so it meets the end after
    // them.
    client.Close();
    std::uint8_t buffer[8] = {};
    std::size_t got = 0;
    EXPECT_EQ(server.RecvAll(buffer, sizeof buffer, &got), RecvStatus::Closed);
    EXPECT_EQ(got, 3u);
}

TEST(SocketIo, ConnectWithTimeoutFailsOnRefusal)
{
    const std::uint16_t port = FreePort();
    Socket s = Socket::CreateTcp();
    EXPECT_FALSE(s.Connect(LoopbackAddress(port), std::chrono::seconds(2)));
    EXPECT_EQ(LastSocketError(), ECONNREFUSED);
}

TEST(SocketIo, WaitReadableIsFalseOnlyWhenTheDeadlineComesFirst)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* what;
        std::function<void(Socket& peer, Socket& waiter)> before;
        std::chrono::milliseconds deadline; // from now
        bool ready;
    };
    // Readable means that a receive would not block, so the end of the stream counts just as a
    // byte does. The row at -10 ms asks for one look at the socket even when no time is left.
    const Case cases[] = {
        {"nothing arrives", [](Socket&, Socket&) {}, std::chrono::milliseconds(50), false},
        {"a byte waits", [](Socket& peer, Socket&) { peer.SendAll(Bytes{7}); }, std::chrono::milliseconds(50), true},
        {"a byte waits at a deadline already past", [](Socket& peer, Socket&) { peer.SendAll(Bytes{7}); },
         std::chrono::milliseconds(-10), true},
        {"the peer closed", [](Socket& peer, Socket&) { peer.Close(); }, std::chrono::milliseconds(50), true},
        {"this side was shut down", [](Socket&, Socket& waiter) { waiter.Shutdown(); }, std::chrono::milliseconds(50),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket listener = ListenOnLoopback();
        Socket peer = ConnectToLoopback(*listener.LocalPort());
        Socket waiter = listener.Accept();
        c.before(peer, waiter);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // what was sent has arrived
        const auto start = Clock::now();
        // Cleared first, because the rows that are ready expect the wait to leave the error alone.
        SetLastSocketError(0);
        EXPECT_EQ(waiter.WaitReadable(start + c.deadline), c.ready);
        EXPECT_EQ(LastSocketError(), c.ready ? 0 : ETIMEDOUT);
        if (!c.ready) {
            EXPECT_GE(Clock::now() - start, c.deadline);
        }
    }
    // A listener is readable once a connection waits to be accepted.
    Socket listener = ListenOnLoopback();
    EXPECT_FALSE(listener.WaitReadable(Clock::now()));
    Socket caller = ConnectToLoopback(*listener.LocalPort());
    EXPECT_TRUE(listener.WaitReadable(Clock::now() + std::chrono::seconds(5)));
}

TEST(WorkerStop, AStopRequestWakesABlockedReceiveAndASleepAtOnce)
{
    using Clock = std::chrono::steady_clock;
    Socket listener = ListenOnLoopback();
    Socket peer = ConnectToLoopback(*listener.LocalPort());
    // Both start as the opposite of what is expected, so a thread that never wrote its result
    // fails the test.
    long received = 1;
    bool slept = true;
    std::jthread receiver([&](std::stop_token stop) {
        Socket connection = listener.Accept();
        // Declared after the connection and so destroyed before it: the guard never outlives the
        // socket it shuts down.
        const ShutdownOnStop wake(stop, connection);
        std::uint8_t byte;
        received = connection.RecvSome(&byte, 1); // nothing ever comes
    });
    std::jthread sleeper([&](std::stop_token stop) { slept = SleepFor(stop, std::chrono::hours(1)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // both are blocked by now
    const auto start = Clock::now();
    receiver.request_stop();
    sleeper.request_stop();
    receiver.join();
    sleeper.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(received, 0); // a shut-down socket reads as its end
    EXPECT_FALSE(slept);

    // Requested before: the socket is shut down as the guard is made, and a sleep does not begin.
    std::stop_source stopped;
    stopped.request_stop();
    Socket again = ConnectToLoopback(*listener.LocalPort());
    Socket accepted = listener.Accept();
    const ShutdownOnStop wake(stopped.get_token(), accepted);
    std::uint8_t byte;
    EXPECT_EQ(accepted.RecvSome(&byte, 1), 0);
    EXPECT_FALSE(SleepFor(stopped.get_token(), std::chrono::hours(1)));
    // Without a stop a sleep lasts its time.
    const auto before = Clock::now();
    // A default stop_token has no source, so it can never be stopped.
    EXPECT_TRUE(SleepFor(std::stop_token{}, std::chrono::milliseconds(30)));
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(30));
}

TEST(WorkerStop, AStopEndsAConnectWhetherItCameBeforeOrDuringTheAttempt)
{
    using Clock = std::chrono::steady_clock;
    // A listener whose queue is full drops further connection requests, so
    // that a connect to it stays under way.
    Socket listener = ListenOnLoopback();
    ASSERT_TRUE(listener.Listen(0));
    std::vector<Socket> queued;
    // Some of these attempts may hang, so each gets 200 ms and its outcome is ignored. The vector
    // keeps the sockets alive through both cases below.
    for (int i = 0; i < 4; ++i) {
        queued.push_back(Socket::CreateTcp());
        queued.back().Connect(LoopbackAddress(*listener.LocalPort()), std::chrono::milliseconds(200));
    }
    const sockaddr_in address = LoopbackAddress(*listener.LocalPort());
    struct Case {
        const char* what;
        bool stopFirst; // requested before the worker begins to connect
    };
    for (const Case c : {Case{"stop requested before", true}, Case{"stop requested during", false}}) {
        SCOPED_TRACE(c.what);
        bool connected = true;
        int error = 0;
        std::stop_source source;
        if (c.stopFirst)
            source.request_stop();
        const auto start = Clock::now();
        std::thread worker([&, stop = source.get_token()] {
            Socket socket = Socket::CreateTcp();
            const ShutdownOnStop wake(stop, socket);
            connected = socket.Connect(address, std::chrono::seconds(30), stop);
            error = LastSocketError();
        });
        if (!c.stopFirst) {
            // Gives the worker time to be inside the connect; a stop sent sooner would only repeat
            // the first case.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            source.request_stop();
        }
        worker.join();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_FALSE(connected);
        // ETIMEDOUT would mean that the attempt ran out of time rather than being stopped.
        EXPECT_NE(error, ETIMEDOUT);
    }
}

TEST(WorkQueue, TheWorkerGetsEveryItemInOrderEvenWhenStoppedAndWaitDoneWaitsForItsBatch)
{
    WorkQueue<int> queue;
    std::vector<int> done; // the worker's; read after WaitDone() or join()
    std::jthread worker([&](std::stop_token stop) {
        for (;;) {
            // Blocks until there are items or a stop. An empty batch comes only when stopped with
            // nothing left, which makes it the sign to end.
            const std::deque<int> batch = queue.TakeAll(stop);
            if (batch.empty())
                return;
            // Holds the batch a while before it is stored. A WaitDone() that waited only for an
            // empty queue would return during this sleep, and the count below would fall short of
            // 100.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done.insert(done.end(), batch.begin(), batch.end());
        }
    });
    for (int i = 0; i < 100; ++i)
        queue.Push(i);
    // The worker's return to TakeAll() is its only sign that a batch is finished. With nothing
    // pushed since, it leaves the vector alone, so the test can read it here.
    queue.WaitDone();
    EXPECT_EQ(done.size(), 100u);
    for (int i = 100; i < 200; ++i)
        queue.Push(i);
    // Stopped at once: what was pushed before is still handed over.
    worker.request_stop();
    worker.join();
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(done, expected);
}
