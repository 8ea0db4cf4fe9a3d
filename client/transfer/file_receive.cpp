// The receiving side of the file connection: listen, answer the offer, take
// the name, tell the sender how much is here already, receive the rest.
//
// Incomplete files wait in the ".partial" folder of the receive folder under
// their own name and move into place only when whole, so a complete file is
// never appended to and a name never grows. Socket failures are shown only
// after the transfer has let go of its port and said it is done.

#include "file_protocol.h"
#include "local_file.h"
#include "net_address.h"
#include "receive_rules.h"
#include "socket.h"
#include "transfer_progress.h"
#include "transfer_worker.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/socket.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Reads take whatever has arrived, up to this much; the sender's pieces are
// 4096 bytes, so one read usually gathers many of them.
constexpr std::size_t RECEIVE_BLOCK_SIZE = 256 * 1024;

const QString FAILED_LINE = QStringLiteral("파일이 전송 실패됨(중간 페킷 누락)\n");

// A socket failure, shown once the transfer has let go of its port and is done.
struct SocketFailure {
    const char* caption = nullptr;
    int error = 0;
};
using Outcome = std::optional<SocketFailure>;

Outcome LastFailure(const char* caption)
{
    return SocketFailure{caption, LastSocketError()};
}

Outcome RecvFailure(RecvStatus status)
{
    return SocketFailure{"recv()", status == RecvStatus::TimedOut ? ETIMEDOUT : LastSocketError()};
}

bool Failed(RecvStatus status)
{
    return status == RecvStatus::Error || status == RecvStatus::TimedOut;
}

// One receive of what is there, without waiting: bytes, 0 at the end, -1 with errno.
long ReceiveWaiting(Socket& socket, void* data, std::size_t size)
{
    ssize_t n;
    do
        n = ::recv(socket.Fd(), data, size, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// Receives size bytes, each arrival counted by the watch, which also bounds the wait.
RecvStatus RecvWatched(Socket& socket, void* data, std::size_t size, TrickleWatch& watch)
{
    auto* p = static_cast<std::uint8_t*>(data);
    for (std::size_t got = 0; got < size;) {
        if (!socket.WaitReadable(watch.Deadline()))
            return LastSocketError() == ETIMEDOUT ? RecvStatus::TimedOut : RecvStatus::Error;
        const long n = socket.RecvSome(p + got, size - got);
        if (n == 0)
            return RecvStatus::Closed;
        if (n < 0)
            return RecvStatus::Error;
        got += static_cast<std::size_t>(n);
        watch.Arrived(static_cast<std::size_t>(n), Clock::now());
    }
    return RecvStatus::Complete;
}

// Closing with a reset tells a sender still sending that its file was not taken.
void ResetOnClose(Socket& socket)
{
    const linger abortive{1, 0};
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

struct Accepted {
    Socket connection;
    Outcome failure;
};

// The sender's connection; the listening socket is closed when this returns.
// The file port can be worked out from the list: a connection from any other
// address than the chat peer's is closed unread, and the wait goes on within
// its limit. The panel counts them once.
Accepted AcceptSender(const TransferContext& ctx, Socket listener, in_addr sender)
{
    const ShutdownOnStop wake(ctx.stop, listener);
    const Clock::time_point deadline = Clock::now() + ctx.options.senderTimeout;
    // A connection that vanishes between the wake-up and accept() must not block it.
    listener.SetNonBlocking();
    int refused = 0;
    Accepted accepted;
    for (;;) {
        if (!listener.WaitReadable(deadline)) {
            accepted.failure = LastFailure("accept()");
            break;
        }
        Socket connection = listener.Accept();
        if (!connection.Valid()) {
            const int error = LastSocketError();
            if (ctx.stop.stop_requested() || (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED)) {
                accepted.failure = LastFailure("accept()");
                break;
            }
            continue;
        }
        const auto source = PeerAddressOf(connection);
        if (source && IsFromAddress(*source, sender)) {
            accepted.connection = std::move(connection);
            break;
        }
        ++refused;
    }
    if (refused > 0)
        ctx.Log(QStringLiteral("다른 주소에서 온 파일 연결 %1건을 끊었습니다.").arg(refused));
    return accepted;
}

// A file that cannot be looked at, created, written or moved: the panel says
// why in Korean with the system's reason, and standard error has the report.
void ShowFileFailure(const TransferContext& ctx, int error)
{
    ReportFileError(ctx, "파일 입출력 오류", error);
    ctx.Log(QStringLiteral("파일을 저장할 수 없습니다: %1").arg(QString::fromStdString(SocketErrorText(error))));
}

QString DifferentFileLine(std::u16string_view name)
{
    return QStringLiteral("같은 이름의 다른 파일이 이미 있어서 받지 않았습니다: %1").arg(DisplayName(name));
}

// The two folders a name lives in: the receive folder and, when it exists
// (or was just made), its folder of incomplete files.
struct Folders {
    FileHandle receive;
    FileHandle partial;
};

struct Counts {
    std::int64_t total = 0;
    std::int64_t received = 0;
};

enum class BlocksEnd { Closed, TooMuch, TimedOut, RecvFailed, WriteFailed, Stopped };

// Takes what has arrived, up to a block at a time, until the sender closes;
// each block goes to the file at once. Never writes past total.
BlocksEnd ReceiveBlocks(const TransferContext& ctx, Socket& socket, FileHandle& file, Counts& counts,
                        TrickleWatch& watch, int& error)
{
    std::vector<std::uint8_t> block(RECEIVE_BLOCK_SIZE);
    ProgressBar bar(ctx, counts.total - counts.received);
    ProgressLines lines;
    const auto end = [&](BlocksEnd how) {
        bar.Finish();
        return how;
    };
    for (;;) {
        // What has arrived is taken at once; only an empty socket is waited on.
        const long n = ReceiveWaiting(socket, block.data(), block.size());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const bool ready = socket.WaitReadable(watch.Deadline());
            if (ctx.stop.stop_requested())
                return BlocksEnd::Stopped;
            if (!ready) {
                error = LastSocketError();
                return end(error == ETIMEDOUT ? BlocksEnd::TimedOut : BlocksEnd::RecvFailed);
            }
            continue;
        }
        if (ctx.stop.stop_requested())
            return BlocksEnd::Stopped;
        if (n < 0) {
            error = errno;
            return end(BlocksEnd::RecvFailed);
        }
        if (n == 0)
            return end(BlocksEnd::Closed);
        const Clock::time_point now = Clock::now();
        watch.Arrived(static_cast<std::size_t>(n), now);
        const bool late = now >= watch.Deadline(); // a trickle ends even while bytes keep coming
        const std::int64_t room = std::max<std::int64_t>(counts.total - counts.received, 0);
        const auto kept = static_cast<std::size_t>(std::min<std::int64_t>(n, room));
        if (kept > 0 && !file.WriteAll(block.data(), kept)) {
            error = errno;
            return end(BlocksEnd::WriteFailed);
        }
        counts.received += static_cast<std::int64_t>(kept);
        if (const int p = lines.Next(TransferPercentage(counts.received, counts.total)))
            ctx.Log(PercentageLine(p));
        bar.Advance(static_cast<std::int64_t>(kept));
        if (static_cast<std::size_t>(n) > kept)
            return end(BlocksEnd::TooMuch);
        if (late)
            return end(BlocksEnd::TimedOut);
    }
}

// The whole file is in the folder of incomplete files: move it into place.
void FinishFile(const TransferContext& ctx, Socket& socket, const Folders& folders, std::u16string_view name)
{
    const std::u16string stored(name);
    const int moved = MoveIntoPlace(folders.partial.Fd(), folders.receive.Fd(), stored);
    if (moved == 0) {
        ctx.Log(DisplayName(name) + QStringLiteral("파일을 모두 다운로드 하였음!"));
        ctx.Received(QDir(ctx.options.directory).absoluteFilePath(QString::fromStdU16String(stored)));
        return;
    }
    // The incomplete copy stays where it is for a later offer.
    ResetOnClose(socket);
    if (moved == EEXIST)
        ctx.Log(DifferentFileLine(name));
    else
        ShowFileFailure(ctx, moved);
}

// Appends the data to our incomplete copy; moves it into place when whole.
Outcome ReceiveData(const TransferContext& ctx, Socket& socket, Folders& folders, std::u16string_view name,
                    Counts counts, TrickleWatch& watch)
{
    const std::u16string stored(name);
    if (!folders.partial.Valid()) {
        OpenedFile made = OpenPartialFolder(folders.receive.Fd(), true);
        if (!made.file.Valid()) {
            ResetOnClose(socket);
            ShowFileFailure(ctx, made.error);
            return {};
        }
        folders.partial = std::move(made.file);
    }
    OpenedFile file = OpenForAppending(folders.partial.Fd(), stored);
    if (!file.file.Valid()) {
        ResetOnClose(socket);
        ShowFileFailure(ctx, file.error);
        return {};
    }
    int error = 0;
    const BlocksEnd end = ReceiveBlocks(ctx, socket, file.file, counts, watch, error);
    file.file.Close();
    switch (end) {
    case BlocksEnd::Stopped:
        return {};
    case BlocksEnd::TimedOut:
        return SocketFailure{"recv()", ETIMEDOUT};
    case BlocksEnd::RecvFailed:
        return SocketFailure{"recv()", error};
    case BlocksEnd::WriteFailed:
        // What was written stays for a later resume, once there is room.
        ResetOnClose(socket);
        ShowFileFailure(ctx, error);
        ctx.Log(FAILED_LINE);
        break;
    case BlocksEnd::TooMuch:
        ResetOnClose(socket);
        ctx.Log(FAILED_LINE);
        break;
    case BlocksEnd::Closed:
        if (counts.received == counts.total) {
            FinishFile(ctx, socket, folders, name);
        } else {
            ResetOnClose(socket);
            ctx.Log(FAILED_LINE);
        }
        break;
    }
    ctx.ShowPanel(false);
    return {};
}

Outcome ReceiveFile(const TransferContext& ctx, Socket& socket)
{
    // The name and the sizes are far below a block: they must all come within one limit.
    TrickleWatch watch(Clock::now(), ctx.options.senderTimeout);
    FileNameField nameField{};
    RecvStatus status = RecvWatched(socket, nameField.data(), nameField.size(), watch);
    if (Failed(status))
        return RecvFailure(status);
    if (ctx.stop.stop_requested())
        return {};
    // Only the part after the last separator counts: the file stays in the folder.
    const std::u16string name = FileNamePart(DecodeFileName(nameField));
    ctx.Log(QStringLiteral("상대가 보내려는 파일 : ") + DisplayName(name) + u'\n');
    const NameRefusal refusal = RefusalOfReceivedName(name, ctx.options.ownFiles);
    if (refusal != NameRefusal::None) {
        ctx.Log(RefusalLine(refusal, name));
        return {};
    }

    Folders folders;
    OpenedFile receive = OpenReceiveDirectory(ctx.options.directory);
    if (!receive.file.Valid()) {
        ShowFileFailure(ctx, receive.error);
        return {};
    }
    folders.receive = std::move(receive.file);
    OpenedFile partialFolder = OpenPartialFolder(folders.receive.Fd(), false);
    if (!partialFolder.file.Valid() && partialFolder.error != ENOENT) {
        ShowFileFailure(ctx, partialFolder.error);
        return {};
    }
    folders.partial = std::move(partialFolder.file);
    const ExistingCopy complete = CheckReceivedFile(folders.receive.Fd(), name);
    const ExistingCopy partial
        = folders.partial.Valid() ? CheckReceivedFile(folders.partial.Fd(), name) : ExistingCopy{};
    if (complete.error || partial.error) {
        ShowFileFailure(ctx, complete.error ? complete.error : partial.error);
        return {};
    }
    const ResumePlan plan = PlanResume(partial.present ? std::optional(partial.size) : std::nullopt,
                                       complete.present ? std::optional(complete.size) : std::nullopt);

    const FileSizeField existingField = EncodeFileSize(static_cast<std::int32_t>(plan.existingSize));
    if (!socket.SendAll(existingField.data(), existingField.size()))
        return LastFailure("send()");
    FileSizeField remainingField{};
    status = RecvWatched(socket, remainingField.data(), remainingField.size(), watch);
    if (Failed(status))
        return RecvFailure(status);
    if (ctx.stop.stop_requested())
        return {};
    const std::int32_t remaining = DecodeFileSize(remainingField);

    ctx.ShowPanel(true);
    switch (StepFor(plan.held, remaining)) {
    case ReceiveStep::AlreadyHere:
        ProgressBar(ctx, 0).Finish();
        ctx.Log(QStringLiteral("이미 같은 파일이 받아져 있으므로 해당 클라이언트 접속을 끊습니다\n"));
        return {};
    case ReceiveStep::DifferentFileHere:
        ResetOnClose(socket);
        ctx.Log(DifferentFileLine(name));
        return {};
    case ReceiveStep::FinishPartial:
        FinishFile(ctx, socket, folders, name);
        ctx.ShowPanel(false);
        return {};
    case ReceiveStep::Mismatch:
        ResetOnClose(socket);
        ctx.Log(QStringLiteral("-> 받을 데이터 크기: %1\n").arg(remaining));
        if (partial.present)
            (void)RemoveFile(folders.partial.Fd(), name);
        ctx.Log(FAILED_LINE);
        ctx.ShowPanel(false);
        return {};
    case ReceiveStep::Receive:
        break;
    }
    ctx.Log(QStringLiteral("-> 받을 데이터 크기: %1\n").arg(remaining));
    return ReceiveData(ctx, socket, folders, name, Counts{remaining + plan.existingSize, plan.existingSize}, watch);
}

} // namespace

void ReceiveThread(const TransferContext& ctx, Socket listener, in_addr sender)
{
    Outcome failure;
    {
        // Done is said before the connection closes: a sender that sees the
        // end may offer its next file at once, and that offer must be answered.
        Socket socket;
        Accepted accepted = AcceptSender(ctx, std::move(listener), sender);
        socket = std::move(accepted.connection);
        failure = accepted.failure;
        if (socket.Valid()) {
            const ShutdownOnStop wake(ctx.stop, socket);
            // Sends to a sender that stopped reading must not hang either.
            socket.SetTimeouts(ctx.options.senderTimeout, ctx.options.senderTimeout);
            if (!ctx.stop.stop_requested())
                failure = ReceiveFile(ctx, socket);
        }
        ctx.Done();
    }
    // Nothing is held any more: the box waits for nobody but the user.
    if (failure) {
        SetLastSocketError(failure->error);
        ReportSocketError(ctx, failure->caption);
    }
}
