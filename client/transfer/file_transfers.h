#pragma once
// File transfers of one chat window. The window owns one FileTransfers; each
// transfer runs on its own thread and owns its sockets and its file.

#include "lobby_protocol.h"

#include <QString>
#include <cstdint>

// What a transfer needs from its chat window. Called from transfer threads;
// the window carries each call over to its own thread (or locks) as needed.
class TransferHost {
public:
    virtual ~TransferHost() = default;
    virtual void AppendLog(const QString& text) = 0;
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
};

class FileTransfers {
public:
    explicit FileTransfers(TransferHost& host);
    ~FileTransfers(); // StopAll()
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // For an offer: starts the receiver unless one is running; false when the
    // offer is to be ignored. Marks the receive as running before it returns.
    bool StartReceive();
    // For an acceptance: starts a sender.
    void StartSend();
    bool Receiving() const;
    // Cuts every transfer short and waits for its thread; safe on the window's
    // thread while transfers are waiting on it.
    void StopAll();
};
