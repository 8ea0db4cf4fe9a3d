#pragma once
// The file transfers of one chat window, on the window's thread: at most one
// receive at a time, any number of sends, and a stop for all of them.

#include "file_transfer.h"

#include <functional>
#include <memory>
#include <vector>

class FileTransfers {
public:
    explicit FileTransfers(TransferOptions options = {});
    ~FileTransfers(); // StopAll()
    FileTransfers(const FileTransfers&) = delete;
    FileTransfers& operator=(const FileTransfers&) = delete;

    // For an offer: a receive on own's file port, from peer's address only,
    // that answers through sendAccept. Null when the offer is to be ignored:
    // a receive runs, StopAll has run, or no thread could be started, which
    // shows its box. The transfer stays this object's; its signals are the
    // caller's to connect.
    FileTransfer* StartReceive(const UserEntry& own, const UserEntry& peer, const std::function<void()>& sendAccept);
    // For an acceptance: sends file to peer. Null as above.
    FileTransfer* StartSend(const UserEntry& peer, const OfferedFile& file);
    bool Receiving() const;
    // Cuts every transfer short and waits for its thread, which ends quickly:
    // transfers never wait for the window. Afterwards nothing starts again.
    void StopAll();

private:
    FileTransfer* Keep(std::unique_ptr<FileTransfer> transfer);
    void DropFinished();

    const TransferOptions m_options;
    bool m_bStopped = false;
    std::vector<std::unique_ptr<FileTransfer>> m_transfers;
};
