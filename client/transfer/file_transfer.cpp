/*
 * Builds a transfer for one direction, starts its worker thread and carries the worker's reports
 * back to the window's thread. The worker gets a TransferContext holding the transfer, its options
 * and a stop token; calls such as Log or Done become posted calls that emit the transfer's
 * signals. File errors take another way, straight from the worker to a callback or standard error.
 */
#include "file_transfer.h"

#include "file_protocol.h"
#include "message_box.h"
#include "net_address.h"
#include "post_to_thread.h"
#include "transfer_worker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

std::vector<std::u16string> OwnFileNames()
{
    // Only the last part of each hook's path is kept, because an offered name has no folder:
    // BOX_LOG_FILE=/tmp/logs/box.log reserves box.log.
    std::vector<std::u16string> names{(QCoreApplication::applicationName() + QStringLiteral(".conf")).toStdU16String()};
    for (const char* hook : {"TALVANE_TALK_FILE", "TALVANE_ROWS_FILE", "BOX_LOG_FILE"}) {
        const QString path = qEnvironmentVariable(hook);
        if (!path.isEmpty())
            names.push_back(QFileInfo(path).fileName().toStdU16String());
    }
    return names;
}

FileTransfer::FileTransfer(bool bReceive, TransferOptions options)
    : m_bReceive(bReceive), m_options(std::move(options))
{
}

FileTransfer::~FileTransfer() = default;

std::unique_ptr<FileTransfer> FileTransfer::Receive(const UserEntry& own, const UserEntry& peer,
                                                    const std::function<void()>& sendAccept, TransferOptions options)
{
    std::unique_ptr<FileTransfer> transfer(new FileTransfer(true, std::move(options)));
    // Listening here, before the accept leaves, the sender always finds the port open.
    Socket listener = Socket::CreateTcp();
    if (!listener.Valid())
        FatalSocketError("socket()");
    // An earlier transfer's connection may still hold the port in TIME_WAIT.
    listener.SetReuseAddress();
    // Every local address: the peer may be on another machine.
    if (!listener.Bind(AnyAddress(FilePort(own.port)))) {
        // Reported as a worker's failure is: finished first, then the box.
        const int error = LastSocketError();
        // Posted instead of emitted here, because the caller can connect to the signals only once
        // it has the returned pointer. No worker starts and sendAccept is not called, so the peer
        // gets no accept for a port that could not be bound.
        FileTransfer* t = transfer.get();
        PostToWindowThread(t, [t] { t->Finish(); });
        PostToWindowThread(QCoreApplication::instance(), [error] { ShowSocketError("bind()", error); });
        return transfer;
    }
    (void)listener.Listen();
    FileTransfer* t = transfer.get();
    // Only the address is kept, hence port 0: the sender's own port is not known beforehand.
    const in_addr sender = MakeAddress(peer.ip, 0).sin_addr;
    // The lambda is mutable so that the listener can be moved on out of its capture. The raw
    // pointer t holds because the transfer's destructor joins this thread before the options go.
    transfer->m_worker = std::jthread([t, l = std::move(listener), sender](std::stop_token stop) mutable {
        ReceiveThread(TransferContext{*t, t->m_options, stop}, std::move(l), sender);
    });
    // Comes after the thread has started: if jthread throws, the accept has not left and unwinding
    // destroys the transfer.
    sendAccept();
    return transfer;
}

std::unique_ptr<FileTransfer> FileTransfer::Send(const UserEntry& peer, OfferedFile file, TransferOptions options)
{
    std::unique_ptr<FileTransfer> transfer(new FileTransfer(false, std::move(options)));
    FileTransfer* t = transfer.get();
    // The worker has its own copies of peer and file, since the caller's may be gone while
    // connectDelay still runs.
    transfer->m_worker = std::jthread([t, peer, file = std::move(file)](std::stop_token stop) {
        SendThread(TransferContext{*t, t->m_options, stop}, peer, file);
    });
    return transfer;
}

void FileTransfer::Finish()
{
    // Set before the signal, so a slot that asks Finished() gets true.
    m_bFinished = true;
    emit finished();
}

void TransferContext::Log(const QString& text) const
{
    // The posted call takes the transfer's pointer, not this: the context is a temporary of the
    // worker and may be gone when the call runs.
    FileTransfer* t = &transfer;
    PostToWindowThread(t, [t, text] { emit t->logLine(text); });
}

void TransferContext::ShowPanel(bool show) const
{
    FileTransfer* t = &transfer;
    PostToWindowThread(t, [t, show] { emit t->panelShown(show); });
}

void TransferContext::SetProgress(std::int64_t maximum, std::int64_t position) const
{
    FileTransfer* t = &transfer;
    PostToWindowThread(t, [t, maximum, position] { emit t->progressChanged(maximum, position); });
}

void TransferContext::Received(const QString& path) const
{
    FileTransfer* t = &transfer;
    PostToWindowThread(t, [t, path] { emit t->fileReceived(path); });
}

void TransferContext::Done() const
{
    FileTransfer* t = &transfer;
    PostToWindowThread(t, [t] { t->Finish(); });
}

void ReportFileError(const TransferContext& context, const char* what, int error)
{
    const std::string line = std::string(what) + ": " + SocketErrorText(error);
    if (context.options.reportError)
        context.options.reportError(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void ReportSocketError(const TransferContext& context, const char* caption)
{
    // A stop makes blocked socket calls fail, and that failure is no news to the user. The box
    // takes the last socket error, so a caller with an error of its own sets it first, as SendFile
    // does with EPROTO.
    if (!context.stop.stop_requested())
        ShowSocketError(caption);
}
