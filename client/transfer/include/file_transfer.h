#pragma once
// One file transfer of a chat window. The object lives on the window's
// thread; its worker (a std::jthread) owns the sockets and the file. It is
// given everything it needs when it is made, and everything it has to say
// leaves as its own signals, emitted on the window's thread in the order the
// worker saw it: the worker never waits for the window. Destroying it stops
// the worker, which ends quickly, and waits for it.

#include "lobby_protocol.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    // Takes each file error report ("what: system text") on the worker;
    // standard error when empty.
    std::function<void(const std::string&)> reportError;
};

// A file offered to the peer: its name (no folder) and its full path.
struct OfferedFile {
    QString name;
    QString path;
};

struct TransferContext;

class FileTransfer : public QObject {
    Q_OBJECT
public:
    // Listens on own's base port + 256 at once and, listening, answers the
    // offer through sendAccept before it returns; the worker then waits for
    // the sender at peer's address (IsFromAddress; others are closed unread
    // and counted in one line) and takes one file into the options'
    // directory. A port that cannot be had ends the transfer as a failure
    // would: finished, then its box. Throws std::system_error when no thread
    // can be started.
    static std::unique_ptr<FileTransfer> Receive(const UserEntry& own, const UserEntry& peer,
                                                 const std::function<void()>& sendAccept, TransferOptions options);
    // After the options' pause, connects to peer's base port + 256 and sends
    // file from where the peer's copy ends. Throws as Receive does.
    static std::unique_ptr<FileTransfer> Send(const UserEntry& peer, OfferedFile file, TransferOptions options);
    ~FileTransfer() override;

    bool Receives() const { return m_bReceive; }
    // finished() has been emitted.
    bool Finished() const { return m_bFinished; }
    // Cuts the transfer short; it ends by itself and shows no box.
    void Stop() { m_worker.request_stop(); }

signals:
    void logLine(const QString& text);
    // The progress bar comes (true) and goes.
    void panelShown(bool show);
    // The progress bar: range 0..maximum, position. The worker coalesces updates.
    void progressChanged(qint64 maximum, qint64 position);
    // A file has arrived whole at this full path.
    void fileReceived(const QString& path);
    // The last signal. A receiver gives it before it closes the sender's
    // connection: the next offer, which may follow at once, finds it done.
    void finished();

private:
    friend struct TransferContext;
    FileTransfer(bool bReceive, TransferOptions options);
    void Finish();

    const bool m_bReceive;
    const TransferOptions m_options;
    bool m_bFinished = false;
    std::jthread m_worker; // last: it ends before the members it uses
};
