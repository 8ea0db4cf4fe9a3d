/*
 * Backs the tests with bounded waiting, loopback sockets, port choice, a look at the fonts behind
 * a text, and two guards that change process-wide state and put it back. The helpers that listen
 * or connect report trouble through EXPECT and still return their socket, so the caller goes on
 * with a recorded failure. TryListen answers with an empty optional instead, which lets
 * FreeLoopbackPort use it as a probe. Both port finders close their probe before returning, so a
 * port is known to have been free just at that moment. Nested guards must end in reverse order,
 * because each restores what it found.
 */
#include "test_support.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QRandomGenerator>
#include <QThread>
#include <QDir>
#include <gtest/gtest.h>
#include <sys/resource.h>

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // The condition gets a last look at the deadline, so a change that landed just after the
        // loop's own check still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return pred();
        // Queued calls to this thread run here, so a condition may depend on them. The short sleep
        // afterwards keeps an idle wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

ScopedBoxRecorder::ScopedBoxRecorder()
    : m_previous(CurrentMessagePresenter()), m_recorder(std::make_shared<RecordingPresenter>())
{
    SetMessagePresenter(m_recorder);
}

ScopedBoxRecorder::~ScopedBoxRecorder()
{
    SetMessagePresenter(m_previous);
}

Socket ListenOnLoopback(std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    s.SetReuseAddress();
    EXPECT_TRUE(s.Bind(LoopbackAddress(port))) << SocketErrorText(LastSocketError());
    EXPECT_TRUE(s.Listen());
    return s;
}

Socket ConnectToLoopback(std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    EXPECT_TRUE(s.Connect(LoopbackAddress(port), std::chrono::seconds(2)))
        << SocketErrorText(LastSocketError());
    return s;
}

Socket ConnectToLoopbackFrom(const char* source, std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    // Widens byte by byte, which is right for ASCII text such as a dotted address.
    const std::string text(source);
    // Binding before connecting fixes the source address; port 0 leaves the source port to the
    // system.
    EXPECT_TRUE(s.Bind(MakeAddress(std::u16string(text.begin(), text.end()), 0)))
        << SocketErrorText(LastSocketError());
    EXPECT_TRUE(s.Connect(LoopbackAddress(port), std::chrono::seconds(2)))
        << SocketErrorText(LastSocketError());
    return s;
}

QStringList FamiliesDrawing(const QFont& font, const QString& text)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        if (const QString family = run.rawFont().familyName(); !families.contains(family))
            families << family;
    return families;
}

std::uint16_t FreePort()
{
    Socket probe = ListenOnLoopback();
    return probe.LocalPort().value_or(0);
}

std::optional<Socket> TryListen(std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    if (!s.Valid() || !s.Bind(LoopbackAddress(port)) || !s.Listen())
        return std::nullopt;
    return s;
}

std::uint16_t FreeLoopbackPort()
{
    // Above the ephemeral range (32768-60999), where the many connections of
    // this machine do not take ports away between this probe and the bind.
    constexpr int FIRST = 61000;
    constexpr int COUNT = 3000;
    const int start = QRandomGenerator::global()->bounded(COUNT);
    for (int i = 0; i < COUNT; ++i) {
        // Wraps within 61000 to 63999: with start 2999, the second try is 61000 + 3000 % 3000 =
        // 61000.
        const auto port = static_cast<std::uint16_t>(FIRST + (start + i) % COUNT);
        if (TryListen(port))
            return port;
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

int OpenDescriptors()
{
    // The listing's own descriptor is one of them.
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()) - 1;
}

ScopedDescriptorLimit::ScopedDescriptorLimit(std::size_t soft)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    m_before = limit.rlim_cur;
    m_hard = limit.rlim_max;
    // A soft limit above the hard one would make setrlimit fail.
    limit.rlim_cur = std::min<rlim_t>(soft, limit.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

ScopedDescriptorLimit::~ScopedDescriptorLimit()
{
    // Reads the limits afresh so that just the soft one is put back.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = m_before;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

Bytes Prefix(const Bytes& bytes, std::size_t n)
{
    // n must not exceed the size; nothing clamps it.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t n)
{
    // at + n must stay within the size.
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n));
}
