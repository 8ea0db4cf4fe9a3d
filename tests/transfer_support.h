#pragma once
// Shared by the transfer tests: a chat window stand-in that records what a
// transfer shows, the peers of the file connection played by hand, and files.

#include "file_protocol.h"
#include "file_transfers.h"
#include "signal_recorder.h"
#include "socket.h"
#include "test_support.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What a transfer said, one value per signal.
struct LogLine {
    QString text;
    bool operator==(const LogLine&) const = default;
};
struct PanelShown {
    bool show;
    bool operator==(const PanelShown&) const = default;
};
struct Progress {
    qint64 maximum;
    qint64 position;
    bool operator==(const Progress&) const = default;
};
struct FileArrived {
    QString path;
    bool operator==(const FileArrived&) const = default;
};
struct Finished {
    bool operator==(const Finished&) const = default;
};
using TransferReport = std::variant<LogLine, PanelShown, Progress, FileArrived, Finished>;

// Records what transfers say, on this thread, with the recorder the chat link tests use.
class TransferRecorder : public SignalRecorder<TransferReport> {
public:
    void Watch(const FileTransfer* transfer);
    QStringList Log() const;
    std::vector<bool> PanelShows() const;
    // The last position shown, {-1, -1} before any.
    std::pair<std::int64_t, std::int64_t> LastProgress() const;
};

// A chat window stand-in: its transfers, what they said, the acceptances
// they sent and the error reports they wrote.
class FakeWindow {
public:
    // The window's own base port and its peer's; options as TestOptions gives
    // them, or changed, with their error reports taken here.
    FakeWindow(std::int32_t ownBase, std::int32_t peerBase, TransferOptions options);

    // An offer as the chat window takes it: true when a receive started.
    bool StartReceive();
    // An acceptance: sends the file offered last.
    void StartSend();
    void SetPendingFile(const QString& name, const QString& path);
    bool Receiving() const { return m_transfers.Receiving(); }
    void StopAll() { m_transfers.StopAll(); }

    QStringList Log() const { return m_recorder.Log(); }
    std::vector<bool> PanelShows() const { return m_recorder.PanelShows(); }
    std::pair<std::int64_t, std::int64_t> Progress() const { return m_recorder.LastProgress(); }
    int ProgressCalls() const { return static_cast<int>(m_recorder.All<::Progress>().size()); }
    int Accepts() const { return m_accepts; }
    // Transfers of this window that have said they are finished.
    int FinishedTransfers() const { return static_cast<int>(m_recorder.All<Finished>().size()); }
    std::vector<std::string> Errors() const;
    void ClearLog();

private:
    // Written on the transfers' workers.
    struct ErrorLines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<ErrorLines> m_errors = std::make_shared<ErrorLines>();
    UserEntry m_own;
    UserEntry m_peer;
    OfferedFile m_pending;
    int m_accepts = 0;
    TransferRecorder m_recorder;
    FileTransfers m_transfers; // last: its transfers report to the members above
};

// Options for tests: files in dir, no pause before connecting.
TransferOptions TestOptions(const QString& dir);

// n different loopback ports nobody listens on right now (FreePort gives
// one), and the base port that a transfer adds 256 to in order to reach one;
// ephemeral ports lie far above 256, so the base stays a valid port.
std::vector<std::uint16_t> FreePorts(int n);
std::int32_t BaseFor(std::uint16_t filePort);

// The sending peer, played against a receiver listening on port.
class FakeSender {
public:
    // from: the address it connects from (ConnectToLoopbackFrom), or 127.0.0.1.
    explicit FakeSender(std::uint16_t port, const char* from = nullptr);
    // Sends the name field, returns the existing size (nullopt when the
    // receiver closed instead of answering).
    std::optional<std::int32_t> Offer(ByteView nameField);
    void SendSize(std::int32_t size);
    void Send(ByteView data);
    // What an honest sender does after Offer: the rest of source, or nothing
    // when nothing is left; it stops quietly where the receiver cuts it off.
    void SendRest(const Bytes& source, std::int32_t existing);
    // True once the receiver has closed its side.
    bool SeesEnd();
    Socket& Connection() { return m_socket; }

private:
    Socket m_socket;
};

// The receiving peer, played against a sender whose peer base is Base().
class FakeReceiver {
public:
    FakeReceiver();
    std::int32_t Base() const { return m_base; }
    // Waits for the sender's connection.
    bool Accept();
    bool Pending(); // a connection waits to be accepted
    FileNameField ReadName();
    void SendSize(std::int32_t size);
    // The remaining size, nullopt when the sender closed instead.
    std::optional<std::int32_t> ReadSize();
    // Everything up to the end of the connection.
    Bytes ReadToEnd();
    Socket& Connection() { return m_socket; }

private:
    Socket m_listener;
    Socket m_socket;
    std::int32_t m_base = 0;
};

Bytes MakeData(std::size_t size, unsigned seed);
void WriteFile(const QString& path, const Bytes& data);
std::optional<Bytes> ReadFile(const QString& path);
FileNameField NameField(std::u16string_view name);

// "전송률 = %3d%%" lines for these percentages.
QStringList Percents(std::initializer_list<int> percents);

// A receiver takes what has arrived, so where its percentage lines fall
// depends on how the bytes came. Each run of them is checked (one line per new
// quarter, rising, within 0..100) and folded into QuartersUpTo(last quarter).
QStringList FoldQuarterLines(const QStringList& log);
QStringList QuartersUpTo(int quarter);
