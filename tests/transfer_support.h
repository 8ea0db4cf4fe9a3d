#pragma once
// Shared by the transfer tests: a chat window stand-in that records what a
// transfer shows, the peers of the file connection played by hand, and files.

#include "file_protocol.h"
#include "file_transfers.h"
#include "socket.h"
#include "test_support.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Records every call; thread-safe. Calls run on the transfer's thread.
class FakeHost : public TransferHost {
public:
    FakeHost(std::int32_t ownBase, std::int32_t peerBase);

    void AppendLog(const QString& text) override;
    void ShowPanel(bool show) override;
    void SetProgress(std::int64_t maximum, std::int64_t position) override;
    void SendFileAccept() override;
    UserEntry OwnAddress() const override;
    UserEntry PeerAddress() const override;
    PendingFile TakePendingFile() const override;

    void SetPendingFile(const QString& name, const QString& path);
    void AddError(const std::string& line);

    QStringList Log() const;
    std::vector<bool> PanelShows() const;
    std::pair<std::int64_t, std::int64_t> Progress() const;
    int ProgressCalls() const;
    int Accepts() const;
    std::vector<std::string> Errors() const;
    void ClearLog();

private:
    mutable std::mutex m_mutex;
    UserEntry m_own;
    UserEntry m_peer;
    PendingFile m_pending;
    QStringList m_log;
    std::vector<bool> m_panel;
    std::pair<std::int64_t, std::int64_t> m_progress{-1, -1};
    int m_progressCalls = 0;
    int m_accepts = 0;
    std::vector<std::string> m_errors;
};

// Options for tests: files in dir, no pause before connecting, error reports
// recorded by host.
TransferOptions TestOptions(FakeHost& host, const QString& dir);

// n different loopback ports nobody listens on right now (FreePort gives
// one), and the base port that a transfer adds 256 to in order to reach one;
// ephemeral ports lie far above 256, so the base stays a valid port.
std::vector<std::uint16_t> FreePorts(int n);
std::int32_t BaseFor(std::uint16_t filePort);

// The sending peer, played against a receiver listening on port.
class FakeSender {
public:
    explicit FakeSender(std::uint16_t port);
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
