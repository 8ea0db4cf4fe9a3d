#pragma once
// What a transfer's worker runs on: its options, its stop, and the transfer
// it speaks for. Every report is posted to the window's thread, where the
// transfer emits it, in the order the worker made it.

#include "file_transfer.h"
#include "socket.h"

#include <QString>
#include <cstdint>
#include <stop_token>

struct TransferContext {
    FileTransfer& transfer;
    const TransferOptions& options;
    // The worker's stop: it shuts down the socket the worker blocks on (ShutdownOnStop).
    std::stop_token stop;

    void Log(const QString& text) const;
    void ShowPanel(bool show) const;
    void SetProgress(std::int64_t maximum, std::int64_t position) const;
    void Received(const QString& path) const;
    // The last report: the transfer is finished.
    void Done() const;
};

// Waits on listener, which listens already, for the sender at its address
// and receives one file into the options' directory.
void ReceiveThread(const TransferContext& ctx, Socket listener, in_addr sender);
// Connects to the peer's base port + 256 and sends file from where the
// peer's copy ends.
void SendThread(const TransferContext& ctx, const UserEntry& peer, const OfferedFile& file);

// "what: system text" for the error number, to the context's report sink.
void ReportFileError(const TransferContext& context, const char* what, int error);
// The error box for this thread's last socket error; none for a transfer
// that is being cut short, whose failures are expected.
void ReportSocketError(const TransferContext& context, const char* caption);
