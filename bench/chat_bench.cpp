// A flood of chat records into one real chat window (offscreen unless a
// display is chosen), next to a plain C++ reader of the same records in the
// same run. Prints records shown per second, CPU microseconds per record of
// the client and of the plain reader, and the client's memory before and after.
//
//   chat_bench [records]   (100000 unless given)

#include "chat_record.h"
#include "chat_start.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "socket.h"
#include "talk_dlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double RssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kib;
            break;
        }
    }
    return static_cast<double>(kib) / 1024.0;
}

// The records of the flood, back to back, as one buffer: "record N", code 0.
Bytes Flood(int first, int count)
{
    Bytes out;
    out.reserve(static_cast<std::size_t>(count) * CHAT_RECORD_BYTES);
    for (int i = first; i < first + count; ++i) {
        const std::string text = "record " + std::to_string(i);
        const ChatRecordBytes b = EncodeChatRecord(std::u16string(text.begin(), text.end()), 0);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Sends records first .. first + count - 1, made piece by piece so that the
// sender holds no more than a piece; returns the sending thread's CPU seconds.
double SendFlood(Socket& socket, int first, int count)
{
    const double cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    constexpr int PIECE = 256;
    for (int at = first; at < first + count; at += PIECE)
        socket.SendAll(Flood(at, std::min(PIECE, first + count - at)));
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
}

bool LastLineIs(const CTalkDlg* panel, const QString& line)
{
    const QString text = panel->LogText();
    return text.endsWith(line + QLatin1Char('\n'));
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
};

// The chat window as the inviter; this program plays the invitee.
Figures FloodWindow(int records, double& rssBefore, double& rssAfter)
{
    Socket probe = Socket::CreateTcp();
    probe.Bind(LoopbackAddress(0));
    const auto chatPort = *probe.LocalPort();
    probe.Close();
    const UserEntry self{u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET};
    CMessengerDlg* dlg = ChatWindowThread(CHAT_ROLE_INVITER, self, {u"", u"", u"127.0.0.1", 1});
    Socket peer = Socket::CreateTcp();
    peer.Connect(LoopbackAddress(chatPort), std::chrono::seconds(5));
    const ChatRecordBytes hello = EncodeChatRecord(u"127.0.0.1", 40000);
    peer.SendAll(hello.data(), hello.size());

    // Warm up past the panel's 200 lines, so that the memory measured next
    // already holds a full log.
    const int warm = 1000;
    peer.SendAll(Flood(-warm, warm));
    while (!LastLineIs(dlg->TalkPanel(), QStringLiteral("record -1")))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    rssBefore = RssMiB();

    const QString last = QStringLiteral("record %1").arg(records - 1);
    double senderCpu = 0;
    const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    std::thread sender([&] { senderCpu = SendFlood(peer, 0, records); });
    while (!LastLineIs(dlg->TalkPanel(), last))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto t1 = Clock::now();
    sender.join();
    const double cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    rssAfter = RssMiB();

    dlg->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {std::chrono::duration<double>(t1 - t0).count(), cpu1 - cpu0 - senderCpu};
}

// A plain reader: recv into a buffer, decode every whole record, count.
Figures FloodPlainReader(int records)
{
    Socket listener = Socket::CreateTcp();
    listener.Bind(LoopbackAddress(0));
    listener.Listen();
    Socket sender = Socket::CreateTcp();
    sender.Connect(LoopbackAddress(*listener.LocalPort()));
    Socket reader = listener.Accept();

    Figures f;
    const auto t0 = Clock::now();
    std::thread sending([&] { SendFlood(sender, 0, records); });
    const double cpu0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<std::uint8_t> buffer(64 * CHAT_RECORD_BYTES);
    std::size_t held = 0;
    int read = 0;
    std::size_t shownLength = 0;
    while (read < records) {
        const long n = reader.RecvSome(buffer.data() + held, buffer.size() - held);
        if (n <= 0)
            break;
        held += static_cast<std::size_t>(n);
        std::size_t at = 0;
        for (; held - at >= CHAT_RECORD_BYTES; at += CHAT_RECORD_BYTES, ++read) {
            ChatRecordBytes bytes;
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), CHAT_RECORD_BYTES, bytes.begin());
            shownLength += DecodeChatRecord(bytes).text.size();
        }
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(held),
                  buffer.begin());
        held -= at;
    }
    f.cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    sending.join();
    if (read != records || shownLength == 0)
        std::printf("plain reader read only %d records\n", read);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and the chat history, which the window keeps as the client
    // does, go to a scratch folder rather than the user's.
    QTemporaryDir scratch;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    SetMessagePresenter(std::make_shared<RecordingPresenter>());
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;

    // The window reads its skins from the working directory.
    QTemporaryDir dir;
    const QString skins = QStringLiteral(SKIN_DIR);
    for (const QString& name : QDir(skins).entryList({QStringLiteral("*.png")}))
        QFile::copy(skins + u'/' + name, dir.filePath(name));
    QDir::setCurrent(dir.path());

    double rssBefore = 0;
    double rssAfter = 0;
    const Figures window = FloodWindow(records, rssBefore, rssAfter);
    const Figures plain = FloodPlainReader(records);

    std::printf("chat flood of %d records (%zu bytes each)\n", records, CHAT_RECORD_BYTES);
    std::printf("  %-22s %12s %14s\n", "", "records/s", "CPU us/record");
    std::printf("  %-22s %12.0f %14.2f\n", "chat window (client)", records / window.seconds,
                window.cpu * 1e6 / records);
    std::printf("  %-22s %12.0f %14.2f\n", "plain C++ reader", records / plain.seconds, plain.cpu * 1e6 / records);
    std::printf("  client memory (RSS): %.1f MiB before, %.1f MiB after (%+.1f MiB)\n", rssBefore, rssAfter,
                rssAfter - rssBefore);
    return 0;
}
