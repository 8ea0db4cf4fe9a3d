/*
 * Runs real programs as child processes for tests and talks to the lobby port over loopback.
 * StartQuenrow waits for that port to fall silent, launches a Program and hands it over once the
 * port answers; destroying the Program ends its process. ObserverClient plays a client: Login
 * opens the listener that NextList accepts on and whose port Logout names, so Login has to come
 * first. The other helpers read a client's rows from disk and make awkward traffic for a port.
 */
#include "process_support.h"

#include "lobby_listener.h"
#include "lobby_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

// A file that cannot be opened gives the same empty list as an empty file, and blank lines are
// dropped.
QStringList FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool LobbyPortAnswers()
{
    Socket s = Socket::CreateTcp();
    return s.Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(1));
}

Program::Program(const QString& path, const QString& dir, const QStringList& env, const QStringList& arguments,
                 const std::function<void()>& childSetup)
{
    // Set before start(), because the modifier has to be in place when the child is forked.
    if (childSetup)
        m_process.setChildProcessModifier(childSetup);
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("QT_QPA_PLATFORM", "offscreen");
    // Splits at the first '=' only, so "A=b=c" sets A to "b=c". These entries come after the
    // system's and replace any of the same name.
    for (const QString& kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    m_process.setProcessEnvironment(e);
    m_process.setWorkingDirectory(dir);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(path, arguments);
}

Program::~Program()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // kill() only sends the signal; the wait lets the child be gone before the next test
        // starts.
        m_process.waitForFinished(PROCESS_WAIT_MS);
    }
}

int Program::Terminate()
{
    m_process.terminate();
    return Finish();
}

int Program::Finish()
{
    if (!m_process.waitForFinished(PROCESS_WAIT_MS) || m_process.exitStatus() != QProcess::NormalExit)
        return -2;
    return m_process.exitCode();
}

std::optional<std::vector<Row>> ReadRows(const QString& path)
{
    // Tells "no file yet" from "an empty list", which FileLines alone cannot do.
    if (!QFile::exists(path))
        return std::nullopt;
    std::vector<Row> rows;
    for (const QString& line : FileLines(path))
        rows.push_back({line.section('\t', 0, 0), line.section('\t', 1, 1).toInt()});
    return rows;
}

bool ObserverClient::Login()
{
    m_listen = Socket::CreateTcp();
    Socket server = Socket::CreateTcp();
    // Port 0 lets the system choose. Both sockets ask for a shared port before binding, since the
    // second one binds to the port the first is listening on.
    if (!m_listen.SetSharedPort() || !m_listen.Bind(LoopbackAddress(0)) || !m_listen.Listen())
        return false;
    m_port = *m_listen.LocalPort();
    if (!server.SetSharedPort() || !server.Bind(LoopbackAddress(static_cast<std::uint16_t>(m_port)))
        || !server.Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(5)))
        return false;
    std::uint8_t reply[4];
    server.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
    return server.SendAll(EncodeLogin(u"127.0.0.1")) && server.RecvAll(reply, 4) == RecvStatus::Complete
        && GetInt32(reply) == m_port;
}

std::optional<std::vector<UserEntry>> ObserverClient::NextList(int waitMs)
{
    pollfd p{m_listen.Fd(), POLLIN, 0};
    // A timeout (0) and an error (-1) both count as no list. The five seconds for reading the
    // message come on top of waitMs.
    if (::poll(&p, 1, waitMs) != 1)
        return std::nullopt;
    Socket push = m_listen.Accept();
    const auto message = ReadListenerMessage(push, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (!message || message->code != LOBBY_USER_LIST)
        return std::nullopt;
    return message->users;
}

bool ObserverClient::Logout()
{
    Socket server = ConnectToLoopback(LOBBY_PORT);
    return server.SendAll(EncodeLogout(u"127.0.0.1", m_port));
}

#ifdef QUENROW_PATH
std::unique_ptr<Program> StartQuenrow(const QString& dir, const QString& boxes,
                                      const std::function<void()>& childSetup)
{
    // Without this wait, a server left over from elsewhere would satisfy the check after the
    // start, and the test would talk to the wrong process.
    if (!WaitUntil([] { return !LobbyPortAnswers(); }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "something else serves port 8300";
        return nullptr;
    }
    // Never a saved registry of another run: each test's own folder.
    const QStringList env = {"BOX_LOG_FILE=" + boxes, "QUENROW_STATE_DIR=" + dir + "/quenrow-state"};
    auto quenrow = std::make_unique<Program>(QUENROW_PATH, dir, env, QStringList{}, childSetup);
    if (!quenrow->Started() || !WaitUntil(LobbyPortAnswers, std::chrono::seconds(30)))
        return nullptr;
    return quenrow;
}
#endif

Bytes RandomBytes(std::size_t n, std::uint32_t seed, std::int32_t code)
{
    Bytes b(4);
    PutInt32(b.data(), code);
    std::uint32_t x = seed;
    while (b.size() < n) {
        // A linear congruential step modulo 2^32. The top byte is taken because the low bits of
        // such a generator repeat after short periods. The same seed gives the same bytes, and n
        // below 4 still gives the four code bytes.
        x = x * 1664525u + 1013904223u;
        b.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return b;
}

void SendEach(std::uint16_t port, const std::vector<BadInput>& inputs)
{
    for (const BadInput& in : inputs) {
        Socket s = ConnectToLoopback(port);
        EXPECT_TRUE(s.SendAll(in.bytes)) << in.what;
    }
}

std::vector<Socket> Flood(std::uint16_t port)
{
    std::vector<Socket> flood;
    for (int i = 0; i < 200; ++i) {
        Socket s = Socket::CreateTcp();
        if (!s.Connect(LoopbackAddress(port), std::chrono::seconds(2)))
            continue;
        // Closed with a reset: 200 TIME_WAITs on ephemeral ports would make
        // later binds on this machine fail now and then.
        const linger abortive{1, 0};
        ::setsockopt(s.Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        flood.push_back(std::move(s));
    }
    return flood;
}
