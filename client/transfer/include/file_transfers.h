#pragma once
// File transfers of one chat window. The window owns one FileTransfers; each
// transfer runs on its own thread and owns its sockets and its file.

#include "lobby_protocol.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

// What a transfer needs from its chat window. Called from transfer threads,
// so an implementation never waits for the window: it hands reports over
// (TransferReports does so by queued signals) and answers the rest itself.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    virtual void AppendLog(const QString& text) = 0;
    // Several lines in one go (percentage lines); one AppendLog each unless
    // the window can do better.
    virtual void AppendLogLines(const QStringList& lines)
    {
        for (const QString& line : lines)
            AppendLog(line);
    }
    virtual void ShowPanel(bool show) = 0;
    // The progress bar: range 0..maximum, position. Transfers coalesce updates.
    virtual void SetProgress(std::int64_t maximum, std::int64_t position) = 0;
    // Sends CHAT_FILE_ACCEPT on the window's chat connection.
    virtual void SendFileAccept() = 0;
    // The window's copies of its own and its peer's address and base port.
    virtual UserEntry OwnAddress() const = 0;
    virtual UserEntry PeerAddress() const = 0;
    // Name (no folder) and full path of the file offered last.
    struct PendingFile {
        QString name;
        QString path;
    };
    virtual PendingFile TakePendingFile() const = 0;
    // A file has arrived whole at this full path.
    virtual void FileReceived(const QString& path) { (void)path; }
};

// The settings file of this program (and the test hooks' files when set).
std::vector<std::u16string> OwnFileNames();

struct TransferOptions {
    // Where received files land: the process's working directory unless told.
    QString directory = QStringLiteral(".");
    // How long a receiver waits for its sender to connect, and the time in
    // which a whole block (4096 bytes) must arrive, so that a sender that never
    // comes, stalls or trickles does not keep the window deaf to later offers.
    std::chrono::milliseconds senderTimeout{30000};
    // The sender's pause before it connects.
    std::chrono::milliseconds connectDelay{500};
    // Names the program keeps for itself in the receive folder; a sender may not use them.
    std::vector<std::u16string> ownFiles = OwnFileNames();
    // Takes each file error report ("what: system text"); standard error when empty.
    std::function<void(const std::string&)> reportError;
};

struct TransferContext;

class FileTransfers {
public:
    explicit FileTransfers(TransferHost& host, TransferOptions options = {});
    ~FileTransfers(); // StopAll()
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // For an offer: starts the receiver unless one is running; false when the
    // offer is to be ignored (a receive runs, StopAll has run, or no thread
    // could be started, which shows its box). Marks the receive as running
    // before it returns.
    bool StartReceive();
    // For an acceptance: starts a sender.
    void StartSend();
    bool Receiving() const;
    // Cuts every transfer short and waits for its thread, which ends quickly:
    // transfers never wait for the window. Afterwards nothing starts again.
    void StopAll();

private:
    struct Transfer;
    using Routine = int (*)(TransferContext*);
    enum class Launched { Started, Stopped, Failed };

    Launched Launch(Routine routine, std::atomic<bool>* receiving);
    void Finished(Transfer& transfer);
    void JoinFinished(); // under m_mutex

    TransferHost& m_host;
    const TransferOptions m_options;
    std::atomic<bool> m_bReceiving{false};

    // Guards the list, the finished flags and m_bStopped.
    std::mutex m_mutex;
    bool m_bStopped = false;
    std::list<Transfer> m_transfers;
};
