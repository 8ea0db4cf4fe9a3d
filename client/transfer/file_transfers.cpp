#include "file_transfers.h"

#include "message_box.h"
#include "socket.h"
#include "transfer_threads.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

struct FileTransfers::Transfer {
    std::jthread thread;
    bool finished = false; // under m_mutex
};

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
    if (!context.stop.stop_requested())
        ShowSocketError(caption);
}

std::vector<std::u16string> OwnFileNames()
{
    std::vector<std::u16string> names{(QCoreApplication::applicationName() + QStringLiteral(".conf")).toStdU16String()};
    for (const char* hook : {"TALVANE_TALK_FILE", "TALVANE_ROWS_FILE", "BOX_LOG_FILE"}) {
        const QString path = qEnvironmentVariable(hook);
        if (!path.isEmpty())
            names.push_back(QFileInfo(path).fileName().toStdU16String());
    }
    return names;
}

FileTransfers::FileTransfers(TransferHost& host, TransferOptions options)
    : m_host(host), m_options(std::move(options))
{
}

FileTransfers::~FileTransfers()
{
    StopAll();
}

bool FileTransfers::StartReceive()
{
    bool idle = false;
    if (!m_bReceiving.compare_exchange_strong(idle, true))
        return false;
    const Launched launched = Launch(FileReceiveThread, &m_bReceiving);
    if (launched == Launched::Started)
        return true;
    m_bReceiving = false;
    if (launched == Launched::Failed)
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("파일을 받기위한 작업 실패!"));
    return false;
}

void FileTransfers::StartSend()
{
    if (Launch(FileSendThread, nullptr) == Launched::Failed)
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("파일을 보내기위한 작업 실패!"));
}

bool FileTransfers::Receiving() const
{
    return m_bReceiving;
}

FileTransfers::Launched FileTransfers::Launch(Routine routine, std::atomic<bool>* receiving)
{
    std::lock_guard lock(m_mutex);
    // Checked under the lock: StopAll either waits for this transfer or
    // stopped before it, so no thread outlives StopAll.
    if (m_bStopped)
        return Launched::Stopped;
    JoinFinished();
    Transfer& transfer = m_transfers.emplace_back();
    try {
        transfer.thread = std::jthread([this, routine, receiving, &transfer](std::stop_token stop) {
            TransferContext context{m_host, m_options, stop, receiving};
            routine(&context);
            Finished(transfer);
        });
    } catch (const std::system_error&) {
        m_transfers.pop_back();
        return Launched::Failed;
    }
    return Launched::Started;
}

void FileTransfers::Finished(Transfer& transfer)
{
    std::lock_guard lock(m_mutex);
    transfer.finished = true;
}

void FileTransfers::JoinFinished()
{
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if (it->finished) {
            it->thread.join();
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
}

void FileTransfers::StopAll()
{
    std::list<Transfer> all;
    {
        std::lock_guard lock(m_mutex);
        m_bStopped = true;
        // Spliced, not moved: a thread that finishes marks its own element.
        all.splice(all.end(), m_transfers);
    }
    // Every blocking call of a transfer is a socket shut down on stop or a
    // SleepFor, which the stop wakes; transfers never wait for the window, so
    // joining them (as each thread's destructor does) is short.
    for (Transfer& t : all)
        t.thread.request_stop();
}
