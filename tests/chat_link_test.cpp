// The chat connection alone, without a window: a fake peer on loopback, and
// what the link reports as values.

#include "chat_link.h"
#include "chat_support.h"
#include "signal_recorder.h"
#include "test_support.h"

#include <QCoreApplication>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <variant>
#include <vector>

namespace {

struct Connected {
    UserEntry self;
    UserEntry peer;
};
struct Offered {};
struct Accepted {};
struct Refused {
    int count;
};
// One report of the link, in the order the link gave them.
using Report = std::variant<ChatFailure, Connected, ChatRecords, Offered, Accepted, ChatEnd, Refused>;

class Recorder : public SignalRecorder<Report> {
public:
    explicit Recorder(ChatLink& link)
    {
        Record(&link, &ChatLink::failed, [](ChatFailure f) -> Report { return f; });
        Record(&link, &ChatLink::connected, [](UserEntry s, UserEntry p) -> Report { return Connected{s, p}; });
        Record(&link, &ChatLink::recordsArrived, [](const ChatRecords& r) -> Report { return r; });
        Record(&link, &ChatLink::fileOffered, []() -> Report { return Offered{}; });
        Record(&link, &ChatLink::fileAccepted, []() -> Report { return Accepted{}; });
        Record(&link, &ChatLink::ended, [](ChatEnd e) -> Report { return e; });
        Record(&link, &ChatLink::strangersRefused, [](int n) -> Report { return Refused{n}; });
    }
    std::optional<ChatEnd> End() const { return Last<ChatEnd>(); }
    bool WaitEnd() { return WaitUntil([&] { return End().has_value(); }); }
    // Every record delivered, batches joined.
    std::vector<ChatRecord> Records() const
    {
        std::vector<ChatRecord> all;
        for (const ChatRecords& batch : All<ChatRecords>())
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
};

Bytes Records(std::initializer_list<ChatRecord> records)
{
    Bytes out;
    for (const ChatRecord& r : records) {
        const ChatRecordBytes b = EncodeChatRecord(r.text, r.code);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The link has closed its side, plainly or with a reset.
bool PeerClosedOrReset(const Socket& s)
{
    std::uint8_t byte;
    const ssize_t n = ::recv(s.Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// An inviter played by hand: the invitee link connects to its port + 255.
struct FakeInviter {
    Socket listener = ListenOnLoopback();
    UserEntry Address() const { return {u"", u"", u"127.0.0.1", *listener.LocalPort() - CHAT_PORT_OFFSET}; }
};

const UserEntry INVITEE_SELF{u"", u"", u"127.0.0.1", 65790}; // the hello carries its low 16 bits

} // namespace

TEST(ChatLink, InviteeSendsHelloThenReportsRecordsInOrderUntilQuit)
{
    FakeInviter inviter;
    ChatLink link(false, INVITEE_SELF, inviter.Address());
    Recorder recorder(link);
    ASSERT_FALSE(link.Start());
    Socket peer = inviter.listener.Accept();
    ChatRecordBytes hello{};
    ASSERT_EQ(peer.RecvAll(hello.data(), hello.size()), RecvStatus::Complete);
    EXPECT_EQ(DecodeChatRecord(hello), (ChatRecord{u"127.0.0.1", 65790 & 0xFFFF}));

    ASSERT_TRUE(peer.SendAll(Records({{u"안녕", 0},
                                      {u"", 0}, // carries nothing: never reported
                                      {u"", 4},
                                      {u"", CHAT_FILE_OFFER},
                                      {u"after offer", 7},
                                      {u"", CHAT_FILE_ACCEPT},
                                      {u"", CHAT_QUIT},
                                      {u"never read", 0}})));
    ASSERT_TRUE(recorder.WaitEnd());

    // Texts before a control record arrive before it; nothing after the quit.
    std::vector<std::string> kinds;
    for (const Report& r : recorder.Reports())
        kinds.push_back(std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Connected>)
                    return "connected";
                else if constexpr (std::is_same_v<T, ChatRecords>)
                    return "records";
                else if constexpr (std::is_same_v<T, Offered>)
                    return "offer";
                else if constexpr (std::is_same_v<T, Accepted>)
                    return "accept";
                else if constexpr (std::is_same_v<T, ChatEnd>)
                    return "end";
                else
                    return "failed";
            },
            r));
    EXPECT_EQ(kinds, (std::vector<std::string>{"connected", "records", "offer", "records", "accept", "end"}));
    const auto& connected = std::get<Connected>(recorder.Reports().front());
    EXPECT_EQ(connected.self, INVITEE_SELF);
    EXPECT_EQ(connected.peer, inviter.Address());
    EXPECT_EQ(recorder.Records(), (std::vector<ChatRecord>{{u"안녕", 0}, {u"", 4}, {u"after offer", 7}}));
    EXPECT_EQ(recorder.End(), ChatEnd::PeerQuit);

    // Records go out on the same connection.
    EXPECT_TRUE(link.Send(u"to the peer", 3));
    ChatRecordBytes sent{};
    ASSERT_EQ(peer.RecvAll(sent.data(), sent.size()), RecvStatus::Complete);
    EXPECT_EQ(DecodeChatRecord(sent), (ChatRecord{u"to the peer", 3}));
}

TEST(ChatLink, InviterTakesItsPeerFromTheHelloAndDeliversABurstInBoundedBatches)
{
    const std::uint16_t chatPort = FreeLoopbackPort();
    const UserEntry self{u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET};
    ChatLink link(true, self, {u"", u"", u"127.0.0.9", 1});
    Recorder recorder(link);
    EXPECT_FALSE(link.Send(u"before the peer", 0)); // nobody to send to yet
    ASSERT_FALSE(link.Start());

    constexpr int COUNT = 3000;
    Bytes burst = Records({{u"192.168.0.7", 4000}}); // the hello
    for (int i = 0; i < COUNT; ++i) {
        const std::u16string text = u"text " + QString::number(i).toStdU16String();
        const ChatRecordBytes b = EncodeChatRecord(text, 0);
        burst.insert(burst.end(), b.begin(), b.end());
    }
    Socket peer = ConnectToLoopback(chatPort);
    std::thread sender([&] { peer.SendAll(burst); });
    const bool all = WaitUntil([&] { return recorder.Records().size() == COUNT; });
    sender.join();
    ASSERT_TRUE(all);

    // The port as the hello gives it; the address where the connection came
    // from, since the hello's text names another.
    EXPECT_EQ(link.Peer(), (UserEntry{u"", u"", u"127.0.0.1", 4000}));
    const auto& connected = std::get<Connected>(recorder.Reports().front());
    EXPECT_EQ(connected.peer, link.Peer());
    const std::vector<ChatRecord> records = recorder.Records();
    for (int i = 0; i < COUNT; ++i)
        ASSERT_EQ(records[i].text, u"text " + QString::number(i).toStdU16String());
    std::size_t batches = 0;
    qsizetype largest = 0;
    for (const Report& r : recorder.Reports())
        if (const auto* batch = std::get_if<ChatRecords>(&r)) {
            ++batches;
            largest = std::max(largest, batch->size());
        }
    EXPECT_LE(largest, CHAT_BATCH_RECORDS);
    EXPECT_LT(batches, static_cast<std::size_t>(COUNT) / 4) << "records come in batches";
}

TEST(ChatLink, TheInviterTakesOnlyTheInvitedAddressAndSaysOnceHowManyElseTried)
{
    const std::uint16_t chatPort = FreeLoopbackPort();
    const UserEntry self{u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET};
    ChatLink link(true, self, {u"", u"", u"127.0.0.1", 1});
    Recorder recorder(link);
    ASSERT_FALSE(link.Start());

    // Whoever works the port out from the list and comes first is closed
    // unread, hello and all; the port goes on waiting.
    const ChatRecordBytes hello = EncodeChatRecord(u"127.0.0.1", 4000);
    for (int i = 0; i < 3; ++i) {
        Socket stranger = ConnectToLoopbackFrom(OTHER_MACHINE, chatPort);
        stranger.SendAll(hello.data(), hello.size());
        ASSERT_TRUE(WaitUntil([&] { return PeerClosedOrReset(stranger); }));
    }
    EXPECT_TRUE(recorder.Reports().empty());

    Socket peer = ConnectToLoopback(chatPort);
    ASSERT_TRUE(peer.SendAll(Records({{u"127.0.0.1", 4000}, {u"안녕", 0}})));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Records().size() == 1; }));
    ASSERT_GE(recorder.Reports().size(), 2u);
    // Told once, before the chat starts.
    ASSERT_TRUE(std::holds_alternative<Refused>(recorder.Reports()[0]));
    EXPECT_EQ(std::get<Refused>(recorder.Reports()[0]).count, 3);
    EXPECT_EQ(recorder.All<Refused>().size(), 1u);
    EXPECT_EQ(link.Peer(), (UserEntry{u"", u"", u"127.0.0.1", 4000}));
    EXPECT_TRUE(link.Send(u"only to the peer", 0));
    ChatRecordBytes sent{};
    ASSERT_EQ(peer.RecvAll(sent.data(), sent.size()), RecvStatus::Complete);
    EXPECT_EQ(DecodeChatRecord(sent), (ChatRecord{u"only to the peer", 0}));
}

TEST(ChatLink, EveryWayToEndIsReportedAsAValue)
{
    struct Case {
        const char* name;
        std::function<void(Socket& peer, ChatLink& link)> end;
        ChatEnd expected;
    };
    const Case cases[] = {
        {"peer closes without quit", [](Socket& peer, ChatLink&) { peer.Close(); }, ChatEnd::Closed},
        {"peer resets the connection",
         [](Socket& peer, ChatLink&) {
             const linger abort{1, 0};
             ::setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             peer.Close();
         },
         ChatEnd::ReadFailed},
        {"this side stops", [](Socket&, ChatLink& link) { link.Stop(); }, ChatEnd::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInviter inviter;
        ChatLink link(false, INVITEE_SELF, inviter.Address());
        Recorder recorder(link);
        ASSERT_FALSE(link.Start());
        Socket peer = inviter.listener.Accept();
        ChatRecordBytes hello{}; // read, so that a plain close is no reset
        ASSERT_EQ(peer.RecvAll(hello.data(), hello.size()), RecvStatus::Complete);
        ASSERT_TRUE(WaitUntil([&] { return !recorder.Reports().empty(); }));
        c.end(peer, link);
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(recorder.End(), c.expected);
        if (c.expected == ChatEnd::Stopped) {
            EXPECT_FALSE(link.Send(u"late", 0)); // a stopped link sends nothing
        }
    }
}

TEST(ChatLink, SetupFailuresAreValuesWithTheFailedCallAndTheSystemError)
{
    // Bind: the chat port is taken.
    Socket taken = ListenOnLoopback();
    const UserEntry self{u"", u"", u"127.0.0.1", *taken.LocalPort() - CHAT_PORT_OFFSET};
    ChatLink inviter(true, self, {});
    const auto bindFailure = inviter.Start();
    ASSERT_TRUE(bindFailure);
    EXPECT_STREQ(bindFailure->call, "bind()");
    EXPECT_EQ(bindFailure->error, EADDRINUSE);

    // Connect: an address that refuses at once with something other than a
    // refusal (which is tried again). Whatever the system says is what counts.
    const UserEntry unreachable{u"", u"", u"255.255.255.255", 1000};
    Socket probe = Socket::CreateTcp();
    ASSERT_FALSE(probe.Connect(MakeAddress(unreachable.ip, 1000 + CHAT_PORT_OFFSET), std::chrono::seconds(5)));
    const int expected = LastSocketError();
    ChatLink invitee(false, INVITEE_SELF, unreachable);
    Recorder recorder(invitee);
    ASSERT_FALSE(invitee.Start());
    ASSERT_TRUE(recorder.WaitEnd());
    const auto& failure = std::get<ChatFailure>(recorder.Reports().front());
    EXPECT_STREQ(failure.call, "connect()");
    EXPECT_EQ(failure.error, expected);
    // No addresses to show: the failure, then an end that says the peer was never reached.
    EXPECT_EQ(recorder.Reports().size(), 2u);
    EXPECT_EQ(recorder.End(), ChatEnd::NeverConnected);
    EXPECT_FALSE(invitee.Send(u"nobody", 0));
}

TEST(ChatLink, StoppingWhileWaitingForThePeerOrForTheWindowEndsTheWorker)
{
    // Waiting in accept: Stop ends it without a failure to show.
    {
        const std::uint16_t chatPort = FreeLoopbackPort();
        ChatLink link(true, {u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET}, {});
        Recorder recorder(link);
        ASSERT_FALSE(link.Start());
        link.Stop();
        ASSERT_TRUE(recorder.WaitEnd());
        EXPECT_EQ(recorder.Reports().size(), 1u);
        EXPECT_EQ(recorder.End(), ChatEnd::Stopped);
    }
    // A flood while this thread serves nothing: the worker stops reading once
    // enough batches wait for the window, and the link still goes at once.
    FakeInviter inviter;
    Socket peer;
    std::thread sender;
    {
        ChatLink link(false, INVITEE_SELF, inviter.Address());
        ASSERT_FALSE(link.Start());
        peer = inviter.listener.Accept();
        sender = std::thread([&] {
            const ChatRecordBytes record = EncodeChatRecord(u"flood", 0);
            while (peer.SendAll(record.data(), record.size())) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // let the window fall behind
    } // the destructor stops and waits for the worker
    peer.Shutdown();
    sender.join();
}
