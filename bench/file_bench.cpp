// File transfer throughput and memory: the real receiver and sender (two
// FileTransfers on loopback) side by side with two plain copies that move the
// same file over loopback with fread/send and recv/fwrite, one in 4096-byte
// pieces and one in 256 KiB pieces.
//
//   file_bench [MiB ...]      default: 256 1024; files live in a fresh folder under /tmp
//
// Every run is a child process of its own, so that its peak resident memory
// (VmHWM) belongs to that run and size alone. The sender's 500 ms pause before
// connecting is set to 0: it is a wait, not work.

#include "file_protocol.h"
#include "file_transfers.h"
#include "message_box.h"
#include "socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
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

// --- the plain copy ------------------------------------------------------------

RunResult PlainCopy(const std::string& source, const std::string& target, std::size_t pieceSize)
{
    Socket listener = Socket::CreateTcp();
    if (!listener.Bind(LoopbackAddress(0)) || !listener.Listen())
        return {};
    const std::uint16_t port = listener.LocalPort().value_or(0);
    const auto start = Clock::now();
    std::thread receiver([&] {
        Socket s = listener.Accept();
        std::FILE* out = std::fopen(target.c_str(), "ab");
        std::vector<char> block(pieceSize);
        long n;
        while ((n = s.RecvSome(block.data(), block.size())) > 0)
            std::fwrite(block.data(), 1, static_cast<std::size_t>(n), out);
        std::fclose(out);
    });
    Socket s = Socket::CreateTcp();
    if (s.Connect(LoopbackAddress(port))) {
        std::FILE* in = std::fopen(source.c_str(), "rb");
        std::vector<char> piece(pieceSize);
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), in)) > 0)
            if (!s.SendAll(piece.data(), n))
                break;
        std::fclose(in);
    }
    s.Close();
    receiver.join();
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = FileSize(target) == FileSize(source);
    return r;
}

// --- the real transfer -----------------------------------------------------------

// A chat window that shows nothing; it only tells when the transfer is answered and done.
class BenchHost : public TransferHost {
public:
    BenchHost(std::int32_t ownBase, std::int32_t peerBase, QString path)
    {
        m_own.ip = m_peer.ip = u"127.0.0.1";
        m_own.port = ownBase;
        m_peer.port = peerBase;
        m_pending.path = path;
        m_pending.name = QStringLiteral("bench.bin");
    }
    void AppendLog(const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        m_lastLine = text;
    }
    void ShowPanel(bool show) override
    {
        std::lock_guard lock(m_mutex);
        if (!show)
            m_hidden = true;
        m_changed.notify_all();
    }
    void SetProgress(std::int64_t, std::int64_t) override {}
    void SendFileAccept() override
    {
        std::lock_guard lock(m_mutex);
        m_accepted = true;
        m_changed.notify_all();
    }
    UserEntry OwnAddress() const override { return m_own; }
    UserEntry PeerAddress() const override { return m_peer; }
    PendingFile TakePendingFile() const override { return m_pending; }

    bool WaitAccepted() { return Wait([this] { return m_accepted; }); }
    bool WaitHidden() { return Wait([this] { return m_hidden; }); }
    QString LastLine()
    {
        std::lock_guard lock(m_mutex);
        return m_lastLine;
    }

private:
    template <class Pred>
    bool Wait(Pred pred)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(5), pred);
    }

    UserEntry m_own;
    UserEntry m_peer;
    PendingFile m_pending;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_accepted = false;
    bool m_hidden = false;
    QString m_lastLine;
};

RunResult RealTransfer(const std::string& source, const std::string& targetDir)
{
    std::uint16_t port;
    {
        Socket probe = Socket::CreateTcp();
        if (!probe.Bind(LoopbackAddress(0)))
            return {};
        port = probe.LocalPort().value_or(0);
    }
    const std::int32_t base = static_cast<std::int32_t>(port) - FILE_PORT_OFFSET;
    BenchHost receiving(base, 0, {});
    BenchHost sending(0, base, QString::fromStdString(source));
    TransferOptions receiveOptions;
    receiveOptions.directory = QString::fromStdString(targetDir);
    TransferOptions sendOptions;
    sendOptions.connectDelay = std::chrono::milliseconds(0);
    FileTransfers receiver(receiving, receiveOptions);
    FileTransfers sender(sending, sendOptions);

    const auto start = Clock::now();
    if (!receiver.StartReceive() || !receiving.WaitAccepted())
        return {};
    sender.StartSend();
    if (!receiving.WaitHidden())
        return {};
    RunResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.ok = FileSize(targetDir + "/bench.bin") == FileSize(source)
        && receiving.LastLine() == QStringLiteral("bench.bin파일을 모두 다운로드 하였음!");
    return r;
}

// --- runs in child processes ---------------------------------------------------------

template <class Fn>
RunResult InChild(Fn fn)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // No box may ever wait for a person here.
        auto boxes = std::make_shared<RecordingPresenter>();
        SetMessagePresenter(boxes);
        RunResult r = fn();
        r.ok = r.ok && boxes->Boxes().empty();
        r.peakKiB = PeakResidentKiB();
        const ssize_t written = ::write(fds[1], &r, sizeof r);
        ::_exit(written == sizeof r ? 0 : 1);
    }
    ::close(fds[1]);
    RunResult r;
    if (pid < 0 || ::read(fds[0], &r, sizeof r) != sizeof r)
        r = {};
    ::close(fds[0]);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return r;
}

struct Figures {
    double bestSeconds = 0;
    long peakKiB = 0;
    bool ok = true;
    void Add(const RunResult& r)
    {
        ok = ok && r.ok;
        if (bestSeconds == 0 || r.seconds < bestSeconds)
            bestSeconds = r.seconds;
        peakKiB = std::max(peakKiB, r.peakKiB);
    }
    double MiBps(std::int64_t mib) const { return bestSeconds > 0 ? static_cast<double>(mib) / bestSeconds : 0; }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::int64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty())
        sizes = {256, 1024};
    // Loopback speed on a shared machine is noisy: the best of several
    // rounds, the two kinds taking turns, is what gets compared.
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
    bool allOk = true;
    bool fastEnough = true;
    std::vector<long> transferPeaks;
    for (const std::int64_t mib : sizes) {
        if (!MakeSource(source, mib << 20)) {
            std::fprintf(stderr, "cannot write %s\n", source.c_str());
            allOk = false;
            break;
        }
        Figures plain4k;
        Figures plain256k;
        Figures transfer;
        for (int round = 0; round < ROUNDS; ++round) {
            plain4k.Add(InChild([&] { return PlainCopy(source, plainTarget, FILE_BLOCK_SIZE); }));
            ::unlink(plainTarget.c_str());
            plain256k.Add(InChild([&] { return PlainCopy(source, plainTarget, 256 * 1024); }));
            ::unlink(plainTarget.c_str());
            transfer.Add(InChild([&] { return RealTransfer(source, dir); }));
            ::unlink(transferTarget.c_str());
        }
        const auto ratioTo = [&](const Figures& plain) {
            return plain.MiBps(mib) > 0 ? transfer.MiBps(mib) / plain.MiBps(mib) : 0;
        };
        const double ratio = ratioTo(plain256k);
        const bool ok = plain4k.ok && plain256k.ok && transfer.ok;
        std::printf("%5lld MiB  %12.0f  %12.0f  %14.0f  %9.2f  %9.2f  %8ld KiB  %10ld KiB%s\n",
                    static_cast<long long>(mib), plain4k.MiBps(mib), plain256k.MiBps(mib), transfer.MiBps(mib), ratio,
                    ratioTo(plain4k), std::max(plain4k.peakKiB, plain256k.peakKiB), transfer.peakKiB,
                    ok ? "" : "  (a run FAILED)");
        std::fflush(stdout);
        allOk = allOk && ok;
        fastEnough = fastEnough && ratio >= 0.85;
        transferPeaks.push_back(transfer.peakKiB);
        ::unlink(source.c_str());
    }
    ::rmdir((dir + "/.partial").c_str()); // where the receiver kept incomplete files
    ::rmdir(dir.c_str());

    const auto [low, high] = std::minmax_element(transferPeaks.begin(), transferPeaks.end());
    const long spread = transferPeaks.empty() ? 0 : *high - *low;
    std::printf("best of %d rounds each\n", ROUNDS);
    std::printf("transfer >= 0.85 x plain 256 KiB copy: %s\n", fastEnough ? "met" : "MISSED");
    std::printf("transfer peak memory spread across sizes: %ld KiB (goal <= 2048 KiB): %s\n", spread,
                spread <= 2048 ? "met" : "MISSED");
    return allOk ? 0 : 1;
}
