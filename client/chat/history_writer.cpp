/*
 * Carries text from the caller's thread to history files through a queue. Appending only queues a
 * piece; the worker loop takes everything queued at once and, for each piece, makes the folders,
 * opens the file, appends and closes it again. The first failure is posted to the target's thread,
 * while later pieces are still tried.
 */
#include "history_writer.h"

#include "post_to_thread.h"
#include "unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

QString ErrorText(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// 0, or the errno of the write that failed.
int WriteAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // A write may take only part: of 10 bytes, 6 may go first, then p moves on by 6 and 4 are
    // left. An interrupted call is repeated; a write of 0 bytes counts as EIO, so the loop cannot
    // spin.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        p += n;
        left -= n;
    }
    return 0;
}

} // namespace

// For "/a/b" this tries "/a", then "/a/b". A folder that already exists keeps its mode.
int MakePrivateFolders(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Each prefix ending before a '/', then the whole path.
    for (qsizetype end = 1; end <= native.size(); ++end) {
        if (end < native.size() && native[end] != '/')
            continue;
        const QByteArray prefix = native.left(end);
        if (::mkdir(prefix.constData(), 0700) == 0 || errno == EEXIST)
            continue;
        return errno;
    }
    return 0;
}

HistoryWriter::HistoryWriter(QObject* target, std::function<void(const QString& what)> failed)
    : m_target(target), m_failed(std::move(failed)), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

HistoryWriter::~HistoryWriter()
{
    // Must come before the join: the loop returns only once a stop is requested and the queue is
    // empty.
    m_thread.request_stop();
    // The thread writes what is queued before it ends.
    m_thread.join();
}

void HistoryWriter::Append(const QString& path, QByteArray bytes)
{
    m_queue.Push({path, std::move(bytes)});
}

void HistoryWriter::Run(std::stop_token stop)
{
    for (;;) {
        const std::deque<Piece> work = m_queue.TakeAll(stop);
        if (work.empty())
            return; // stopped, and nothing left to write
        for (const Piece& piece : work)
            Write(piece);
    }
}

void HistoryWriter::Write(const Piece& piece)
{
    const QString folder = QFileInfo(piece.path).path();
    int error = MakePrivateFolders(folder);
    if (error == 0) {
        const UniqueFd fd(::open(QFile::encodeName(piece.path).constData(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        error = fd.Valid() ? WriteAll(fd.Get(), piece.bytes) : errno;
    }
    if (error == 0 || m_bFailureTold)
        return;
    m_bFailureTold = true;
    const QString what = QStringLiteral("%1: %2").arg(piece.path, ErrorText(error));
    // The callback is copied into the lambda, so the posted call does not need the writer to be
    // alive.
    PostToWindowThread(m_target, [failed = m_failed, what] { failed(what); });
}
