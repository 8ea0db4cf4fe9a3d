// The sending side of the file connection: connect, send the name, learn how
// much the receiver holds, send the rest of the file.

#include "file_protocol.h"
#include "local_file.h"
#include "message_box.h"
#include "socket.h"
#include "transfer_progress.h"
#include "transfer_worker.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace {

// The pending file, opened; an invalid handle with the reason when it cannot
// go: unreadable, not a regular file, 2 GiB or more, or a name the field cannot hold.
struct Outgoing {
    FileNameField nameField{};
    QString name;
    OpenedFile opened;
};

Outgoing OpenOfferedFile(const OfferedFile& pending)
{
    Outgoing out;
    out.name = pending.name;
    const std::u16string name = pending.name.toStdU16String();
    if (const auto field = EncodeFileName(name)) {
        out.nameField = *field;
        out.opened = OpenForSending(pending.path);
    } else {
        out.opened.error = name.size() > FILE_NAME_MAX_UNITS ? ENAMETOOLONG : EINVAL;
    }
    return out;
}

struct Counts {
    std::int64_t total = 0;
    std::int64_t sent = 0;
};

enum class PiecesEnd { EndOfFile, SendFailed, PeerGone, Stopped };

bool PeerEnded(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

QString NotCompleteLine(const QString& name)
{
    return name + QStringLiteral("파일 전송이 완료되지 않았습니다.");
}

// After the last byte: the receiver closes its end once it has the whole file
// in place; a reset (or silence) means it did not take it.
bool ReceiverTookAll(Socket& socket, std::chrono::milliseconds limit)
{
    ::shutdown(socket.Fd(), SHUT_WR);
    socket.SetTimeouts(limit, limit);
    std::uint8_t byte;
    for (;;) {
        const long n = socket.RecvSome(&byte, 1);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        // After existingSize a receiver sends nothing; stray bytes are read past.
    }
}

// sendfile() takes no MSG_NOSIGNAL: a receiver that went away would raise
// SIGPIPE and end the program. The signal is held for this thread while the
// file goes out, and one that came is taken before it is let through again.
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        m_restore = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before) == 0 && !sigismember(&m_before, SIGPIPE);
    }
    ~SigpipeHeld()
    {
        if (!m_restore)
            return;
        const int savedErrno = errno;
        const timespec none{};
        while (::sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
        errno = savedErrno;
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_pipe{};
    sigset_t m_before{};
    bool m_restore = false;
};

// The kernel moves each piece from the file to the socket (sendfile), so no
// byte of the file passes through a buffer of ours. Between pieces the
// progress is shown and a stop is seen.
constexpr std::int64_t PIECE_SIZE = 256 * 1024;

// The percentage lines are taken at the ends of the connection's blocks of
// FILE_BLOCK_SIZE counted from the peer's copy, not wherever a sendfile()
// happened to stop, so a file shows the same lines on every run.
class BlockLines {
public:
    BlockLines(const TransferContext& ctx, const Counts& counts)
        : m_ctx(ctx), m_start(counts.sent), m_total(counts.total)
    {
    }
    // The bytes from..to have gone out.
    void Sent(std::int64_t from, std::int64_t to)
    {
        constexpr auto BLOCK = static_cast<std::int64_t>(FILE_BLOCK_SIZE);
        while (from < to) {
            const std::int64_t blockEnd = std::min(m_start + ((from - m_start) / BLOCK + 1) * BLOCK, m_total);
            if (blockEnd > to)
                return;
            if (const int p = m_lines.Next(TransferPercentage(blockEnd, m_total)))
                m_ctx.Log(PercentageLine(p));
            from = blockEnd;
        }
    }

private:
    const TransferContext& m_ctx;
    const std::int64_t m_start;
    const std::int64_t m_total;
    ProgressLines m_lines;
};

// Sends the file from its current offset until counts.sent reaches counts.total;
// EndOfFile short of that means the file got shorter meanwhile.
PiecesEnd SendPieces(const TransferContext& ctx, Socket& socket, FileHandle& file, Counts& counts, ProgressBar& bar)
{
    const SigpipeHeld held;
    BlockLines lines(ctx, counts);
    while (counts.sent < counts.total) {
        if (ctx.stop.stop_requested())
            return PiecesEnd::Stopped;
        const auto piece = static_cast<std::size_t>(std::min(PIECE_SIZE, counts.total - counts.sent));
        ssize_t n;
        do
            n = ::sendfile(socket.Fd(), file.Fd(), nullptr, piece);
        while (n < 0 && errno == EINTR);
        if (n == 0)
            return PiecesEnd::EndOfFile;
        if (n < 0) {
            SetLastSocketError(errno);
            if (ctx.stop.stop_requested())
                return PiecesEnd::Stopped;
            // A receiver that refuses the file ends the connection: that is
            // told in the panel, not in a box.
            if (PeerEnded(LastSocketError()))
                return PiecesEnd::PeerGone;
            ShowSocketError("send()");
            return PiecesEnd::SendFailed;
        }
        const std::int64_t from = counts.sent;
        counts.sent += n;
        lines.Sent(from, counts.sent);
        bar.Advance(n);
    }
    return PiecesEnd::EndOfFile;
}

void SendFile(const TransferContext& ctx, Socket& socket, const OfferedFile& offered)
{
    Outgoing out = OpenOfferedFile(offered);
    if (!out.opened.file.Valid()) {
        ReportFileError(ctx, "파일 읽기 실패", out.opened.error);
        ctx.Log(QStringLiteral("파일읽기 실패 파일이 이상해요."));
        return;
    }
    FileHandle& file = out.opened.file;
    // Its result is not looked at: a broken connection shows at the next step.
    (void)socket.SendAll(out.nameField.data(), out.nameField.size());

    FileSizeField existingField{};
    const RecvStatus status = socket.RecvAll(existingField.data(), existingField.size());
    if (status == RecvStatus::Error || status == RecvStatus::TimedOut)
        return ReportSocketError(ctx, "recv()");
    if (ctx.stop.stop_requested())
        return;
    const std::int32_t existing = DecodeFileSize(existingField);
    if (existing < 0) {
        // No copy has a negative length; resuming from there would send garbage.
        SetLastSocketError(EPROTO);
        return ReportSocketError(ctx, "recv()");
    }
    const std::int64_t length = file.Length();
    if (length < 0 || length > MAX_TRANSFER_SIZE)
        return ReportFileError(ctx, "파일 입출력 오류", length < 0 ? errno : EFBIG);
    const std::int64_t remaining = length - existing;
    if (remaining == 0)
        return ctx.Log(QStringLiteral("서버에 이미 파일이 올라가 있습니다."));

    const FileSizeField remainingField = EncodeFileSize(static_cast<std::int32_t>(remaining));
    // On failure the steps go on: the first piece then fails and reports too.
    if (!socket.SendAll(remainingField.data(), remainingField.size()))
        ReportSocketError(ctx, "send()");
    if (ctx.stop.stop_requested())
        return;
    if (!file.Seek(existing))
        return ReportFileError(ctx, "파일 입출력 오류", errno);

    Counts counts{length, existing};
    ctx.ShowPanel(true);
    ProgressBar bar(ctx, counts.total);
    const PiecesEnd end = SendPieces(ctx, socket, file, counts, bar);
    if (end == PiecesEnd::Stopped)
        return;
    bar.Finish();
    file.Close();
    bool complete = false;
    if (end == PiecesEnd::EndOfFile) {
        if (counts.sent != counts.total)
            ReportFileError(ctx, "파일 입출력 오류", EIO);
        else
            complete = ReceiverTookAll(socket, ctx.options.senderTimeout);
        if (ctx.stop.stop_requested())
            return;
    }
    if (complete)
        ctx.Log(out.name + QStringLiteral("파일 전송 완료!: %1 바이트").arg(counts.sent));
    else
        ctx.Log(NotCompleteLine(out.name));
    ctx.ShowPanel(false);
}

void ConnectAndSend(const TransferContext& ctx, const UserEntry& peer, const OfferedFile& file)
{
    Socket socket = Socket::CreateTcp();
    if (!socket.Valid()) {
        PostFatalSocketError("socket()");
        return;
    }
    const sockaddr_in address = MakeAddress(peer.ip, FilePort(peer.port));
    if (!SleepFor(ctx.stop, ctx.options.connectDelay))
        return;
    const ShutdownOnStop wake(ctx.stop, socket);
    // As long as the system tries, unless stopped.
    if (!socket.Connect(address, std::chrono::milliseconds(-1), ctx.stop)) {
        ReportSocketError(ctx, "connect()");
        return;
    }
    if (ctx.stop.stop_requested())
        return;
    SendFile(ctx, socket, file);
}

} // namespace

void SendThread(const TransferContext& ctx, const UserEntry& peer, const OfferedFile& file)
{
    ConnectAndSend(ctx, peer, file);
    ctx.Done();
}
