// File transfer throughput and memory: the real receiver and sender (two
// FileTransfer objects on loopback) side by side with two plain copies that move the
// same file over loopback with fread/send and recv/fwrite, one in 4096-byte
// pieces and one in 256 KiB pieces; and the real receiver alone, fed by a
// plain sender that speaks the file connection and sends 256 KiB at a time,
// so that the receiver's own cost shows apart from our sender's.
//
//   file_bench [MiB ...]      default: 256 1024; files live in a fresh folder under /tmp
//
// Every run is a child process of its own, so that its peak resident memory
// (VmHWM) belongs to that run and size alone; a run that does not end in
// time is killed and reported. Every received file is compared byte for byte
// with the source. The sender's 500 ms pause before connecting is set to 0:
// it is a wait, not work.

#include "file_protocol.h"
#include "file_transfers.h"
#include "message_box.h"
#include "socket.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <csignal>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct RunResult {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

std::int64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool MakeSource(const std::string& path, std::int64_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::mt19937_64 random(42);
    // Static: a heap buffer would stay resident in this process after the
    // first size and show up in the next size's children.
    static std::uint64_t chunk[8192];
    for (std::int64_t left = size; left > 0;) {
        for (auto& v : chunk)
            v = random();
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
        if (std::fwrite(chunk, 1, n, f) != n)
            break;
        left -= static_cast<std::int64_t>(n);
    }
    // On disk before any run, so that its write-back does not slow one of them.
    const bool synced = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    return std::fclose(f) == 0 && synced && FileSize(path) == size;
}

// Says why a run failed, on standard error at once (a run may be killed after).
void Fail(const char* what)
{
    std::fprintf(stderr, "file_bench: %s\n", what);
    std::fflush(stderr);
}

// Any socket call of a run gives up after this; a run that still hangs is killed.
constexpr std::chrono::seconds SOCKET_LIMIT{30};
constexpr std::chrono::seconds RUN_LIMIT{180};

// The received file holds exactly the source's bytes. Mapped, not read into a
// buffer, so that nothing stays resident in the parent after the comparison.
bool SameBytes(const std::string& a, const std::string& b)
{
    const std::int64_t size = FileSize(a);
    if (size < 0 || size != FileSize(b))
        return false;
    if (size == 0)
        return true;
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    void* ma = fa >= 0 ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fa, 0) : MAP_FAILED;
    void* mb = fb >= 0 ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fb, 0) : MAP_FAILED;
    const bool same = ma != MAP_FAILED && mb != MAP_FAILED && std::memcmp(ma, mb, static_cast<std::size_t>(size)) == 0;
    if (ma != MAP_FAILED)
        ::munmap(ma, static_cast<std::size_t>(size));
    if (mb != MAP_FAILED)
        ::munmap(mb, static_cast<std::size_t>(size));
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

// --- the plain copy ------------------------------------------------------------

RunResult PlainCopy(const std::string& source, const std::string& target, std::size_t pieceSize)
{
    Socket listener = Socket::CreateTcp();
    if (!listener.Bind(LoopbackAddress(0)) || !listener.Listen()) {
        Fail("plain copy: cannot listen on loopback");
        return {};
    }
    // accept() gives up too, should the connect below fail.
    listener.SetTimeouts(SOCKET_LIMIT, SOCKET_LIMIT);
    const std::uint16_t port = listener.LocalPort().value_or(0);
    const auto start = Clock::now();
    std::thread receiver([&] {
        Socket s = listener.Accept();
        if (!s.Valid())
            return Fail("plain copy: no connection came");
        s.SetTimeouts(SOCKET_LIMIT, SOCKET_LIMIT);
        std::FILE* out = std::fopen(target.c_str(), "ab");
        std::vector<char> block(pieceSize);
        long n;
        while ((n = s.RecvSome(block.data(), block.size())) > 0)
            std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out);
        std::fclose(out);
    });
    Socket s = Socket::CreateTcp();
    if (s.Connect(LoopbackAddress(port))) {
        s.SetTimeouts(SOCKET_LIMIT, SOCKET_LIMIT);
        std::FILE* in = std::fopen(source.c_str(), "rb");
        std::vector<char> piece(pieceSize);
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
            if (!s.SendAll(piece.data(), n))
                break;
        std::fclose(in);
    } else {
        Fail("plain copy: cannot connect");
    }
    s.Close();
    receiver.join();
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = FileSize(target) == FileSize(source);
    return r;
}

// --- the real transfer -----------------------------------------------------------

// A chat window that shows nothing; it only tells when the transfer is done
// and what it said last. Transfers report on this thread, so it waits by
// serving this thread's events.
class BenchWindow {
public:
    void Watch(const FileTransfer* transfer)
    {
        QObject::connect(transfer, &FileTransfer::logLine, &m_context, [this](const QString& text) { m_lastLine = text; });
        QObject::connect(transfer, &FileTransfer::panelShown, &m_context, [this](bool show) { m_hidden = m_hidden || !show; });
    }
    // Every transfer that got as far as the data hides its panel at the end.
    bool WaitHidden()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(150);
        while (!m_hidden && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return m_hidden;
    }
    QString LastLine() const { return m_lastLine; }

private:
    QObject m_context;
    bool m_hidden = false;
    QString m_lastLine;
};

UserEntry OnLoopback(std::int32_t base)
{
    return {u"", u"", u"127.0.0.1", base};
}

const QString RECEIVED_LINE = QStringLiteral("bench.bin파일을 모두 다운로드 하였음!");

// A base port whose file port (+256) is free right now.
std::optional<std::int32_t> FreeBasePort()
{
    Socket probe = Socket::CreateTcp();
    if (!probe.Bind(LoopbackAddress(0))) {
        Fail("cannot find a free port");
        return std::nullopt;
    }
    return static_cast<std::int32_t>(probe.LocalPort().value_or(0)) - FILE_PORT_OFFSET;
}

// The receiver ended its transfer with the whole file in place.
bool ReceivedWhole(BenchWindow& receiving, const char* variant)
{
    if (!receiving.WaitHidden()) {
        std::fprintf(stderr, "file_bench: %s: the receiver did not end within 150 s; its last line: %s\n", variant,
                     receiving.LastLine().toStdString().c_str());
        return false;
    }
    if (receiving.LastLine() != RECEIVED_LINE) {
        std::fprintf(stderr, "file_bench: %s: the receiver ended with: %s\n", variant,
                     receiving.LastLine().toStdString().c_str());
        return false;
    }
    return true;
}

RunResult RealTransfer(const std::string& source, const std::string& targetDir)
{
    const auto base = FreeBasePort();
    if (!base)
        return {};
    BenchWindow receiving;
    TransferOptions receiveOptions;
    receiveOptions.directory = QString::fromStdString(targetDir);
    TransferOptions sendOptions;
    sendOptions.connectDelay = std::chrono::milliseconds(0);
    FileTransfers receiver(receiveOptions);
    FileTransfers sender(sendOptions);

    const auto start = Clock::now();
    bool accepted = false;
    const FileTransfer* in = receiver.StartReceive(OnLoopback(*base), OnLoopback(0), [&] { accepted = true; });
    if (!in || !accepted) {
        Fail("our sender -> our receiver: the receiver did not start listening");
        return {};
    }
    receiving.Watch(in);
    sender.StartSend(OnLoopback(*base), {QStringLiteral("bench.bin"), QString::fromStdString(source)});
    if (!ReceivedWhole(receiving, "our sender -> our receiver"))
        return {};
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = FileSize(targetDir + "/bench.bin") == FileSize(source);
    return r;
}

// --- the receiver alone ------------------------------------------------------------

// A sender as plain as the 256 KiB copy that speaks the file connection as ours
// does: the name, the receiver's existingSize, remainingSize, the data, then
// the end of its side, and it waits for the receiver to close, which it does
// once the file is in place. Only the pieces differ: 256 KiB per send.
bool PlainFileSend(const std::string& source, std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    if (!s.Connect(LoopbackAddress(port), SOCKET_LIMIT)) {
        Fail("plain sender: cannot connect to the receiver");
        return false;
    }
    s.SetTimeouts(SOCKET_LIMIT, SOCKET_LIMIT);
    const auto nameField = EncodeFileName(u"bench.bin");
    if (!s.SendAll(nameField->data(), nameField->size())) {
        Fail("plain sender: cannot send the name");
        return false;
    }
    FileSizeField existingField{};
    if (s.RecvAll(existingField.data(), existingField.size()) != RecvStatus::Complete) {
        Fail("plain sender: no existingSize came");
        return false;
    }
    // A fresh folder holds nothing: a resume here would measure less than the file.
    if (const std::int32_t existing = DecodeFileSize(existingField); existing != 0) {
        std::fprintf(stderr, "file_bench: plain sender: the receiver already holds %d bytes\n", existing);
        return false;
    }
    const FileSizeField remainingField = EncodeFileSize(static_cast<std::int32_t>(FileSize(source)));
    if (!s.SendAll(remainingField.data(), remainingField.size())) {
        Fail("plain sender: cannot send remainingSize");
        return false;
    }
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) {
        Fail("plain sender: cannot open the source");
        return false;
    }
    std::vector<char> piece(256 * 1024);
    bool sent = true;
    std::size_t n;
    while (sent && (n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
        sent = s.SendAll(piece.data(), n);
    std::fclose(in);
    if (!sent) {
        Fail("plain sender: a send failed");
        return false;
    }
    ::shutdown(s.Fd(), SHUT_WR);
    char byte;
    long end;
    while ((end = s.RecvSome(&byte, 1)) > 0) {
    }
    if (end != 0)
        Fail("plain sender: the receiver did not close its end after the data");
    return end == 0;
}

RunResult ReceiverAlone(const std::string& source, const std::string& targetDir)
{
    constexpr const char* VARIANT = "plain 256 KiB sender -> our receiver";
    const auto base = FreeBasePort();
    if (!base)
        return {};
    BenchWindow receiving;
    TransferOptions options;
    options.directory = QString::fromStdString(targetDir);
    FileTransfers receiver(options);

    const auto start = Clock::now();
    bool accepted = false;
    const FileTransfer* in = receiver.StartReceive(OnLoopback(*base), OnLoopback(0), [&] { accepted = true; });
    if (!in || !accepted) {
        std::fprintf(stderr, "file_bench: %s: the receiver did not start listening\n", VARIANT);
        return {};
    }
    receiving.Watch(in);
    // A sender that failed leaves the receiver waiting: the stop at the end cuts it short.
    if (!PlainFileSend(source, FilePort(*base)) || !ReceivedWhole(receiving, VARIANT))
        return {};
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = FileSize(targetDir + "/bench.bin") == FileSize(source);
    return r;
}

// --- runs in child processes ---------------------------------------------------------

// Waits for the child's result for at most RUN_LIMIT; a child that does not
// answer by then is killed, so that no run can hold the bench.
bool ReadResult(int fd, pid_t pid, RunResult& r)
{
    const auto deadline = Clock::now() + RUN_LIMIT;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0)
            return ::read(fd, &r, sizeof r) == sizeof r;
        std::fprintf(stderr, "file_bench: a run did not end within %lld s; killed\n",
                     static_cast<long long>(RUN_LIMIT.count()));
        ::kill(pid, SIGKILL);
        return false;
    }
}

template <class Fn>
RunResult InChild(Fn fn)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The transfers' reports reach this thread through its event loop.
        char name[] = "file_bench";
        char* args[] = {name, nullptr};
        int count = 1;
        const QCoreApplication app(count, args);
        // No box may ever wait for a person here.
        auto boxes = std::make_shared<RecordingPresenter>();
        SetMessagePresenter(boxes);
        RunResult r = fn();
        if (!boxes->Boxes().empty())
            Fail("a box came up during the run");
        r.ok = r.ok && boxes->Boxes().empty();
        r.peakKiB = PeakResidentKiB();
        const ssize_t written = ::write(fds[1], &r, sizeof r);
        ::_exit(written == sizeof r ? 0 : 1);
    }
    ::close(fds[1]);
    RunResult r;
    if (pid < 0 || !ReadResult(fds[0], pid, r))
        r = {};
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return r;
}

// Runs one kind in a child, checks its file byte for byte, and leaves the
// folder as it was for the next run.
RunResult Measured(const std::string& source, const std::string& target, const std::string& dir,
                   const std::function<RunResult()>& run)
{
    RunResult r = InChild(run);
    if (r.ok && !SameBytes(source, target)) {
        std::fprintf(stderr, "file_bench: %s differs from the source\n", target.c_str());
        r.ok = false;
    }
    ::unlink(target.c_str());
    ::unlink((dir + "/.partial/bench.bin").c_str()); // what a failed run left for a resume
    return r;
}

struct Figures {
    double bestSeconds = 0;
    long peakKiB = 0;
    bool ok = true;
    void Add(const RunResult& r)
    {
        ok = ok && r.ok;
        peakKiB = std::max(peakKiB, r.peakKiB);
        if (!r.ok)
            return; // a failed run's time says nothing
        if (bestSeconds == 0 || r.seconds < bestSeconds)
            bestSeconds = r.seconds;
    }
    double MiBps(std::int64_t mib) const { return bestSeconds > 0 ? static_cast<double>(mib) / bestSeconds : 0; }
};

// Memory flat: the peak of the largest file is within this of the smallest's.
constexpr long MEMORY_SPREAD_GOAL_KIB = 2048;

long Spread(const std::vector<long>& peaks)
{
    const auto [low, high] = std::minmax_element(peaks.begin(), peaks.end());
    return peaks.empty() ? 0 : *high - *low;
}

} // namespace

int main(int argc, char** argv)
{
    // Each line as soon as it is written, even into a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {256, 1024};
    // Loopback speed on a shared machine is noisy: the best of several
    // rounds, the kinds taking turns, is what gets compared.
    constexpr int ROUNDS = 5;

    char dirTemplate[] = "/tmp/file_bench.XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;
    const std::string source = dir + "/source.bin";
    const std::string plainTarget = dir + "/plain.bin";
    const std::string transferTarget = dir + "/bench.bin";

    std::printf("%8s  %12s  %12s  %14s  %9s  %9s  %12s  %14s\n", "size", "4K MiB/s", "256K MiB/s",
                "transfer MiB/s", "vs 256K", "vs 4K", "plain VmHWM", "transfer VmHWM");
    std::fflush(stdout);
    bool allOk = true;
    bool fastEnough = true;
    bool receiverFastEnough = true;
    std::vector<long> transferPeaks;
    std::vector<long> receiverPeaks;
    for (const std::int64_t mib : sizes) {
        if (!MakeSource(source, mib << 20)) {
            std::fprintf(stderr, "cannot write %s\n", source.c_str());
            allOk = false;
            break;
        }
        Figures plain4k;
        Figures plain256k;
        Figures transfer;
        Figures receiverAlone;
        for (int round = 0; round < ROUNDS; ++round) {
            plain4k.Add(Measured(source, plainTarget, dir, [&] { return PlainCopy(source, plainTarget, FILE_BLOCK_SIZE); }));
            plain256k.Add(Measured(source, plainTarget, dir, [&] { return PlainCopy(source, plainTarget, 256 * 1024); }));
            transfer.Add(Measured(source, transferTarget, dir, [&] { return RealTransfer(source, dir); }));
            receiverAlone.Add(Measured(source, transferTarget, dir, [&] { return ReceiverAlone(source, dir); }));
        }
        const auto ratio = [&](const Figures& ours, const Figures& plain) {
            return plain.MiBps(mib) > 0 ? ours.MiBps(mib) / plain.MiBps(mib) : 0;
        };
        const bool ok = plain4k.ok && plain256k.ok && transfer.ok;
        std::printf("%5lld MiB  %12.0f  %12.0f  %14.0f  %9.2f  %9.2f  %8ld KiB  %10ld KiB%s\n",
                    static_cast<long long>(mib), plain4k.MiBps(mib), plain256k.MiBps(mib), transfer.MiBps(mib),
                    ratio(transfer, plain256k), ratio(transfer, plain4k), std::max(plain4k.peakKiB, plain256k.peakKiB),
                    transfer.peakKiB, ok ? "" : "  (a run FAILED)");
        std::printf("%5lld MiB  plain 256 KiB sender -> our receiver: %.0f MiB/s, %.2f x the 256 KiB copy, "
                    "VmHWM %ld KiB%s\n",
                    static_cast<long long>(mib), receiverAlone.MiBps(mib), ratio(receiverAlone, plain256k),
                    receiverAlone.peakKiB, receiverAlone.ok ? "" : "  (a run FAILED)");
        std::fflush(stdout);
        allOk = allOk && ok && receiverAlone.ok;
        fastEnough = fastEnough && ratio(transfer, plain256k) >= 0.9;
        receiverFastEnough = receiverFastEnough && ratio(receiverAlone, plain256k) >= 0.85;
        transferPeaks.push_back(transfer.peakKiB);
        receiverPeaks.push_back(receiverAlone.peakKiB);
        ::unlink(source.c_str());
    }
    ::rmdir((dir + "/.partial").c_str()); // where the receiver kept incomplete files
    ::rmdir(dir.c_str());

    const long spread = Spread(transferPeaks);
    const long receiverSpread = Spread(receiverPeaks);
    std::printf("best of %d rounds each; every received file compared byte for byte with its source\n", ROUNDS);
    std::printf("transfer >= 0.9 x plain 256 KiB copy: %s\n", fastEnough ? "met" : "MISSED");
    std::printf("receiver alone >= 0.85 x plain 256 KiB copy: %s\n", receiverFastEnough ? "met" : "MISSED");
    std::printf("transfer peak memory spread across sizes: %ld KiB (goal <= %ld KiB): %s\n", spread,
                MEMORY_SPREAD_GOAL_KIB, spread <= MEMORY_SPREAD_GOAL_KIB ? "met" : "MISSED");
    std::printf("receiver alone peak memory spread across sizes: %ld KiB (goal <= %ld KiB): %s\n", receiverSpread,
                MEMORY_SPREAD_GOAL_KIB, receiverSpread <= MEMORY_SPREAD_GOAL_KIB ? "met" : "MISSED");
    return allOk ? 0 : 1;
}
