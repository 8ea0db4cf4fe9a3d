/*
 * Owns the window's transfers in one list and decides when a new one may start. Finished transfers
 * stay in the list until the next start sweeps them out, and StopAll empties it for good. The list
 * and the stopped flag have no lock, so all calls belong on the window's thread.
 */
#include "file_transfers.h"

#include "message_box.h"

#include <QCoreApplication>
#include <algorithm>
#include <system_error>

FileTransfers::FileTransfers(TransferOptions options) : m_options(std::move(options)) {}

FileTransfers::~FileTransfers()
{
    StopAll();
}

FileTransfer* FileTransfers::StartReceive(const UserEntry& own, const UserEntry& peer,
                                          const std::function<void()>& sendAccept)
{
    if (m_bStopped || Receiving())
        return nullptr;
    // Destroys the finished transfers, so pointers returned for them earlier end here. Each
    // destructor joins its worker, so an old receiver's sockets are closed before the new one
    // binds.
    DropFinished();
    try {
        return Keep(FileTransfer::Receive(own, peer, sendAccept, m_options));
    } catch (const std::system_error&) {
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("파일을 받기위한 작업 실패!"));
        return nullptr;
    }
}

FileTransfer* FileTransfers::StartSend(const UserEntry& peer, const OfferedFile& file)
{
    if (m_bStopped)
        return nullptr;
    DropFinished();
    try {
        return Keep(FileTransfer::Send(peer, file, m_options));
    } catch (const std::system_error&) {
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("파일을 보내기위한 작업 실패!"));
        return nullptr;
    }
}

FileTransfer* FileTransfers::Keep(std::unique_ptr<FileTransfer> transfer)
{
    // The list holds pointers, so the returned address stays good when the vector grows.
    return m_transfers.emplace_back(std::move(transfer)).get();
}

void FileTransfers::DropFinished()
{
    // A finished transfer's worker has nothing left but to close its sockets.
    std::erase_if(m_transfers, [](const auto& t) { return t->Finished(); });
}

bool FileTransfers::Receiving() const
{
    // A receive whose bind failed still counts until its posted Finish() has run.
    return std::any_of(m_transfers.begin(), m_transfers.end(),
                       [](const auto& t) { return t->Receives() && !t->Finished(); });
}

void FileTransfers::StopAll()
{
    m_bStopped = true;
    // All asked first, so that they stop side by side; each destructor then
    // waits for its worker, which the stop has woken.
    for (const auto& t : m_transfers)
        t->Stop();
    // A second call, such as the destructor's after an explicit stop, finds the list empty.
    m_transfers.clear();
}
