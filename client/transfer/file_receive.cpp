// The receiving side of the file connection: listen, answer the offer, take
// the name, tell the sender how much is here already, append the rest.

#include "file_protocol.h"
#include "local_file.h"
#include "message_box.h"
#include "net_address.h"
#include "transfer_progress.h"
#include "transfer_threads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <poll.h>

namespace {

// Set by StartReceive before the thread starts; cleared however the thread ends.
class ReceivingFlag {
public:
    explicit ReceivingFlag(std::atomic<bool>* flag) : m_flag(flag) {}
    ~ReceivingFlag()
    {
        if (m_flag)
            m_flag->store(false);
    }
    ReceivingFlag(const ReceivingFlag&) = delete;
    ReceivingFlag& operator=(const ReceivingFlag&) = delete;

private:
    std::atomic<bool>* m_flag;
};

void ReportSocketFailure(const TransferContext& ctx, RecvStatus status, const char* caption)
{
    if (status == RecvStatus::TimedOut)
        SetLastSocketError(ETIMEDOUT);
    ReportSocketError(ctx, caption);
}

bool Failed(RecvStatus status)
{
    return status == RecvStatus::Error || status == RecvStatus::TimedOut;
}

// False when nothing came within the timeout. A listener that is shut down
// reads as ready, and its accept() then fails.
bool WaitForConnection(const Socket& listener, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{listener.Fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
        if (ready == 0)
            return false;
    }
}

// The sender's connection, or an invalid socket when the transfer ends here.
Socket AcceptSender(const TransferContext& ctx)
{
    Socket listener = Socket::CreateTcp();
    if (!listener.Valid()) {
        PostFatalSocketError("socket()");
        return Socket();
    }
    const UserEntry own = ctx.host.OwnAddress();
    // An earlier transfer's connection may still hold the port in TIME_WAIT.
    listener.SetReuseAddress();
    // Every local address: the peer may be on another machine.
    if (!listener.Bind(AnyAddress(FilePort(own.port)))) {
        ReportSocketError(ctx, "bind()");
        return Socket();
    }
    (void)listener.Listen();
    const SocketWatch watch(ctx.stop, listener);
    if (!watch)
        return Socket();
    ctx.host.SendFileAccept();
    if (!WaitForConnection(listener, ctx.options.senderTimeout)) {
        SetLastSocketError(ETIMEDOUT);
        ReportSocketError(ctx, "accept()");
        return Socket();
    }
    Socket connection = listener.Accept();
    if (!connection.Valid())
        ReportSocketError(ctx, "accept()");
    return connection;
}

struct Counts {
    std::int64_t total = 0;
    std::int64_t received = 0;
};

enum class BlocksEnd { Done, Abandoned };

// Gathers whole blocks until the sender closes; each block goes to the file at once.
BlocksEnd ReceiveBlocks(const TransferContext& ctx, Socket& socket, FileHandle& file, Counts& counts,
                        ProgressBar& bar)
{
    std::array<std::uint8_t, FILE_BLOCK_SIZE> block;
    ProgressLines lines;
    for (;;) {
        std::size_t got = 0;
        const RecvStatus status = socket.RecvAll(block.data(), block.size(), &got);
        if (ctx.stop.Stopped())
            return BlocksEnd::Abandoned;
        if (Failed(status)) {
            bar.Finish();
            ReportSocketFailure(ctx, status, "recv()");
            return BlocksEnd::Abandoned;
        }
        if (got == 0)
            return BlocksEnd::Done;
        if (!file.WriteAll(block.data(), got)) {
            ReportFileError(ctx, "파일 입출력 오류", errno);
            return BlocksEnd::Done;
        }
        counts.received += static_cast<std::int64_t>(got);
        if (const int p = lines.Next(TransferPercentage(counts.received, counts.total)))
            ctx.host.AppendLog(PercentageLine(p));
        bar.Advance(static_cast<std::int64_t>(got));
    }
}

void ReceiveFile(const TransferContext& ctx, Socket& socket)
{
    FileNameField nameField{};
    RecvStatus status = socket.RecvAll(nameField.data(), nameField.size());
    if (Failed(status))
        return ReportSocketFailure(ctx, status, "recv()");
    if (ctx.stop.Stopped())
        return;
    // Only the part after the last separator counts: the file stays in the directory.
    const std::u16string name = FileNamePart(DecodeFileName(nameField));
    const QString shownName = QString::fromStdU16String(name);
    ctx.host.AppendLog(QStringLiteral("상대가 보내려는 파일 : ") + shownName + u'\n');

    const OpenedFile directory = OpenReceiveDirectory(ctx.options.directory);
    const ExistingCopy existing
        = directory.error ? ExistingCopy{0, directory.error} : CheckReceivedFile(directory.file.Fd(), name);
    if (existing.error)
        return ReportFileError(ctx, "파일 입출력 오류", existing.error);

    const FileSizeField existingField = EncodeFileSize(static_cast<std::int32_t>(existing.size));
    if (!socket.SendAll(existingField.data(), existingField.size()))
        return ReportSocketError(ctx, "send()");
    FileSizeField remainingField{};
    status = socket.RecvAll(remainingField.data(), remainingField.size());
    if (Failed(status))
        return ReportSocketFailure(ctx, status, "recv()");
    if (ctx.stop.Stopped())
        return;
    const std::int32_t remaining = DecodeFileSize(remainingField);

    ctx.host.ShowPanel(true);
    ProgressBar bar(ctx.host, remaining);
    if (remaining == 0)
        return ctx.host.AppendLog(QStringLiteral("이미 같은 파일이 받아져 있으므로 해당 클라이언트 접속을 끊습니다\n"));
    ctx.host.AppendLog(QStringLiteral("-> 받을 데이터 크기: %1\n").arg(remaining));

    OpenedFile file = OpenForAppending(directory.file.Fd(), name);
    if (!file.file.Valid())
        return ReportFileError(ctx, "파일 입출력 오류", file.error);

    Counts counts{remaining + existing.size, existing.size};
    if (ReceiveBlocks(ctx, socket, file.file, counts, bar) == BlocksEnd::Abandoned)
        return;
    file.file.Close();
    bar.Finish();
    if (counts.received == counts.total)
        ctx.host.AppendLog(shownName + QStringLiteral("파일을 모두 다운로드 하였음!"));
    else
        ctx.host.AppendLog(QStringLiteral("파일이 전송 실패됨(중간 페킷 누락)\n"));
    ctx.host.ShowPanel(false);
}

} // namespace

int FileReceiveThread(TransferContext* context)
{
    const TransferContext& ctx = *context;
    // The flag is cleared before the connection closes: a sender that sees the
    // end may offer its next file at once, and that offer must be answered.
    Socket socket;
    const ReceivingFlag receiving(ctx.receiving);
    socket = AcceptSender(ctx);
    if (!socket.Valid())
        return 0;
    const SocketWatch watch(ctx.stop, socket);
    if (!watch)
        return 0;
    // A sender that stalls must not keep the window deaf either.
    socket.SetTimeouts(ctx.options.senderTimeout, ctx.options.senderTimeout);
    ReceiveFile(ctx, socket);
    return 0;
}
