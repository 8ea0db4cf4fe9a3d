#pragma once
// The two transfer threads. FileTransfers starts each with a context that
// outlives the thread.

#include "file_transfers.h"

#include <atomic>
#include <stop_token>

struct TransferContext {
    TransferHost& host;
    const TransferOptions& options;
    // The thread's stop: it shuts down the socket the transfer blocks on (ShutdownOnStop).
    std::stop_token stop;
    // The receiver clears it as its very last step.
    std::atomic<bool>* receiving = nullptr;
};

// Listens on the own base port + 256, answers the offer and receives one file
// into the options' directory. Returns 0 at every end.
int FileReceiveThread(TransferContext* context);
// Connects to the peer's base port + 256 and sends the pending file from where
// the peer's copy ends. Returns 0 at every end.
int FileSendThread(TransferContext* context);

// "what: system text" for the error number, to the context's report sink.
void ReportFileError(const TransferContext& context, const char* what, int error);
// The error box for this thread's last socket error; none for a transfer
// that is being cut short, whose failures are expected.
void ReportSocketError(const TransferContext& context, const char* caption);
