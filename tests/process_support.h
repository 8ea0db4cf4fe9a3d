#pragma once
// Helpers of the tests that run the real programs as processes: a program
// started and ended by PID, the rows a client shows (TALVANE_ROWS_FILE), and
// a client of the real server played by the test.

#include "lobby_protocol.h"
#include "socket.h"
#include "test_support.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

constexpr int PROCESS_WAIT_MS = 60000;

QStringList FileLines(const QString& path);
bool LobbyPortAnswers();

// One program started by this test; ended by PID (through QProcess) if still running.
class Program {
public:
    // childSetup runs in the child between fork and exec (limits, for one).
    Program(const QString& path, const QString& dir, const QStringList& env, const QStringList& arguments = {},
            const std::function<void()>& childSetup = {});
    ~Program();
    QProcess& operator*() { return m_process; }
    QProcess* operator->() { return &m_process; }
    bool Started() { return m_process.waitForStarted(PROCESS_WAIT_MS); }
    // SIGTERM, then the exit code (-2 when it did not end normally in time).
    int Terminate();
    int Finish();

private:
    QProcess m_process;
};

struct Row {
    QString ip;
    int port;
    bool operator==(const Row&) const = default;
};

// The rows a client last showed; nullopt before its first list.
std::optional<std::vector<Row>> ReadRows(const QString& path);

// A client of the real server played by the test: it listens first and sends
// LOGIN from its listener's port, then reads the pushed registry as the server
// holds it.
class ObserverClient {
public:
    bool Login();
    // The next list pushed to this client.
    std::optional<std::vector<UserEntry>> NextList(int waitMs = 15000);
    bool Logout();
    // Leaves without LOGOUT, as a killed client does.
    void StopListening() { m_listen.Close(); }
    std::int32_t Port() const { return m_port; }

private:
    std::int32_t m_port = 0;
    Socket m_listen;
};

#ifdef QUENROW_PATH
// Quenrow serving the lobby port, its boxes recorded in the file and its
// registry saved in dir's "quenrow-state" folder (started again on the same
// dir, it finds what it saved); null when the port is held by something else
// or the server does not come up.
std::unique_ptr<Program> StartQuenrow(const QString& dir, const QString& boxes,
                                      const std::function<void()>& childSetup = {});
#endif

// Bytes that a broken or hostile peer might send; each goes on a connection of its own.
struct BadInput {
    const char* what;
    Bytes bytes;
};

// n bytes: the code (one that asks for nothing, so that random text registers
// nobody), then pseudo-random bytes from the seed.
Bytes RandomBytes(std::size_t n, std::uint32_t seed, std::int32_t code);
// Sends each input on its own connection and closes it.
void SendEach(std::uint16_t port, const std::vector<BadInput>& inputs);
// 200 connections at once; those that were made, in order. None sends a
// byte, and each ends with a reset when it is closed.
std::vector<Socket> Flood(std::uint16_t port);
