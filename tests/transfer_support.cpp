/*
 * Plays both ends of a file transfer over loopback sockets, so that a test can set a real transfer
 * against a scripted peer and compare what it reported. FakeWindow starts transfers and hands each
 * to the recorder, which turns signals into one ordered list of values. FakeSender and
 * FakeReceiver speak the protocol step by step, and the test must call them in protocol order:
 * name, existing size, remaining size, data. The remaining functions make ports, files, name
 * fields and expected log lines.
 */
#include "transfer_support.h"

#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>

namespace {
// Bounds each blocking read or write of the hand-played peers, so a transfer that hangs fails the
// test instead of stalling it.
constexpr auto PEER_TIMEOUT = std::chrono::seconds(20);
}

// Every signal becomes a value of the same variant, so the order between different kinds of report
// is kept. Watch a transfer once, as a second call would record each signal twice.
void TransferRecorder::Watch(const FileTransfer* transfer)
{
    Record(transfer, &FileTransfer::logLine, [](const QString& text) -> TransferReport { return LogLine{text}; });
    Record(transfer, &FileTransfer::panelShown, [](bool show) -> TransferReport { return PanelShown{show}; });
    Record(transfer, &FileTransfer::progressChanged,
           [](qint64 maximum, qint64 position) -> TransferReport { return Progress{maximum, position}; });
    Record(transfer, &FileTransfer::fileReceived, [](const QString& path) -> TransferReport { return FileArrived{path}; });
    Record(transfer, &FileTransfer::finished, []() -> TransferReport { return Finished{}; });
}

QStringList TransferRecorder::Log() const
{
    QStringList log;
    for (const LogLine& line : All<LogLine>())
        log << line.text;
    return log;
}

std::vector<bool> TransferRecorder::PanelShows() const
{
    std::vector<bool> shows;
    for (const PanelShown& p : All<PanelShown>())
        shows.push_back(p.show);
    return shows;
}

std::pair<std::int64_t, std::int64_t> TransferRecorder::LastProgress() const
{
    const std::vector<Progress> all = All<Progress>();
    if (all.empty())
        return {-1, -1};
    return {all.back().maximum, all.back().position};
}

// The report callback holds its own reference to the shared error lines, so it stays valid on a
// worker thread whatever happens to this window. m_errors is declared before m_transfers and so
// exists when the lambda copies it.
FakeWindow::FakeWindow(std::int32_t ownBase, std::int32_t peerBase, TransferOptions options)
    : m_own{u"", u"", u"127.0.0.1", ownBase},
      m_peer{u"", u"", u"127.0.0.1", peerBase},
      m_transfers([&] {
          options.reportError = [errors = m_errors](const std::string& line) {
              std::lock_guard lock(errors->mutex);
              errors->lines.push_back(line);
          };
          // options is captured by reference, so without the move it would be copied.
          return std::move(options);
      }())
{
}

// A null transfer means that no receive started, and there is nothing to watch then.
bool FakeWindow::StartReceive()
{
    FileTransfer* transfer = m_transfers.StartReceive(m_own, m_peer, [this] { ++m_accepts; });
    if (transfer)
        m_recorder.Watch(transfer);
    return transfer != nullptr;
}

void FakeWindow::StartSend()
{
    if (FileTransfer* transfer = m_transfers.StartSend(m_peer, m_pending))
        m_recorder.Watch(transfer);
}

void FakeWindow::SetPendingFile(const QString& name, const QString& path)
{
    m_pending = {name, path};
}

std::vector<std::string> FakeWindow::Errors() const
{
    std::lock_guard lock(m_errors->mutex);
    return m_errors->lines;
}

// Progress and finish counts are taken from the recorder and so start again at zero, while the
// count of acceptances is kept.
void FakeWindow::ClearLog()
{
    m_recorder.Clear();
    std::lock_guard lock(m_errors->mutex);
    m_errors->lines.clear();
}

TransferOptions TestOptions(const QString& dir)
{
    TransferOptions options;
    options.directory = dir;
    options.connectDelay = std::chrono::milliseconds(0);
    return options;
}

std::vector<std::uint16_t> FreePorts(int n)
{
    // Held open together, so that no port comes twice.
    std::vector<Socket> probes;
    std::vector<std::uint16_t> ports;
    for (int i = 0; i < n; ++i) {
        probes.push_back(ListenOnLoopback());
        ports.push_back(probes.back().LocalPort().value_or(0));
    }
    return ports;
}

// Inverse of the transfer's own sum: with an offset of 256, file port 40256 gives base 40000.
std::int32_t BaseFor(std::uint16_t filePort)
{
    return static_cast<std::int32_t>(filePort) - FILE_PORT_OFFSET;
}

FakeSender::FakeSender(std::uint16_t port, const char* from)
    : m_socket(from ? ConnectToLoopbackFrom(from, port) : ConnectToLoopback(port))
{
    m_socket.SetTimeouts(PEER_TIMEOUT, PEER_TIMEOUT);
}

std::optional<std::int32_t> FakeSender::Offer(ByteView nameField)
{
    EXPECT_TRUE(m_socket.SendAll(nameField));
    FileSizeField field{};
    std::size_t got = 0;
    m_socket.RecvAll(field.data(), field.size(), &got);
    // A partly received size counts as no answer too.
    if (got < field.size())
        return std::nullopt;
    return DecodeFileSize(field);
}

void FakeSender::SendSize(std::int32_t size)
{
    const FileSizeField field = EncodeFileSize(size);
    EXPECT_TRUE(m_socket.SendAll(field.data(), field.size()));
}

// Sends in blocks, the last one as short as the data left. The assertion leaves only this
// function, so the caller goes on after a failure.
void FakeSender::Send(ByteView data)
{
    for (std::size_t at = 0; at < data.size(); at += FILE_BLOCK_SIZE)
        ASSERT_TRUE(m_socket.SendAll(data.subspan(at, std::min(FILE_BLOCK_SIZE, data.size() - at))));
}

void FakeSender::SendRest(const Bytes& source, std::int32_t existing)
{
    // Computed in 64 bits and signed, so that an existing size above the source's gives a negative
    // number instead of wrapping. With 10000 bytes and 4000 existing, 6000 is announced and
    // sending starts at byte 4000. With -1 existing, 10001 is announced and the whole source is
    // sent.
    const auto remaining = static_cast<std::int64_t>(source.size()) - existing;
    if (remaining != 0)
        SendSize(static_cast<std::int32_t>(remaining));
    // A receiver that refuses the file resets the connection: the outcome
    // shows in what it stored, not here.
    const ByteView rest = ByteView(source).subspan(static_cast<std::size_t>(std::max(existing, 0)));
    for (std::size_t at = 0; remaining > 0 && at < rest.size(); at += FILE_BLOCK_SIZE)
        if (!m_socket.SendAll(rest.subspan(at, std::min(FILE_BLOCK_SIZE, rest.size() - at))))
            break;
    m_socket.Close();
}

// Waits for one byte; an error such as a reset counts as an end as well. A byte that does arrive
// is consumed and gives false.
bool FakeSender::SeesEnd()
{
    std::uint8_t byte;
    return m_socket.RecvSome(&byte, 1) <= 0;
}

FakeReceiver::FakeReceiver() : m_listener(ListenOnLoopback())
{
    m_listener.SetTimeouts(PEER_TIMEOUT, PEER_TIMEOUT);
    m_base = BaseFor(m_listener.LocalPort().value_or(0));
}

bool FakeReceiver::Accept()
{
    m_socket = m_listener.Accept();
    m_socket.SetTimeouts(PEER_TIMEOUT, PEER_TIMEOUT);
    return m_socket.Valid();
}

// A listening socket polls as readable when a connection is queued. The zero timeout makes this
// return at once, and the connection stays queued for Accept.
bool FakeReceiver::Pending()
{
    pollfd p{m_listener.Fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

FileNameField FakeReceiver::ReadName()
{
    FileNameField field{};
    EXPECT_EQ(m_socket.RecvAll(field.data(), field.size()), RecvStatus::Complete);
    return field;
}

void FakeReceiver::SendSize(std::int32_t size)
{
    const FileSizeField field = EncodeFileSize(size);
    EXPECT_TRUE(m_socket.SendAll(field.data(), field.size()));
}

std::optional<std::int32_t> FakeReceiver::ReadSize()
{
    FileSizeField field{};
    std::size_t got = 0;
    m_socket.RecvAll(field.data(), field.size(), &got);
    // Only a close before the first byte is a valid way to send no size; a size cut off midway
    // fails the test.
    if (got == 0)
        return std::nullopt;
    EXPECT_EQ(got, field.size());
    return DecodeFileSize(field);
}

Bytes FakeReceiver::ReadToEnd()
{
    Bytes all;
    std::uint8_t buffer[65536];
    for (;;) {
        const long n = m_socket.RecvSome(buffer, sizeof buffer);
        // A read error fails the test but still ends the loop, returning the bytes that came
        // before it.
        EXPECT_GE(n, 0) << SocketErrorText(LastSocketError());
        if (n <= 0)
            return all;
        all.insert(all.end(), buffer, buffer + n);
    }
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
Bytes MakeData(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes b(size);
    for (auto& byte : b)
        byte = static_cast<std::uint8_t>(random());
    return b;
}

void WriteFile(const QString& path, const Bytes& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size())),
              static_cast<qint64>(data.size()));
}

std::optional<Bytes> ReadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = f.readAll();
    return Bytes(all.begin(), all.end());
}

FileNameField NameField(std::u16string_view name)
{
    FileNameField field{};
    // Low byte first: U+C804 becomes 04 C8. A name too long for the field is cut at a whole code
    // unit, and a shorter one leaves zeros behind it.
    for (std::size_t i = 0; i < name.size() && 2 * i + 1 < field.size(); ++i) {
        field[2 * i] = static_cast<std::uint8_t>(name[i] & 0xFF);
        field[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
    }
    return field;
}

QStringList QuartersUpTo(int quarter)
{
    return {QStringLiteral("<quarter lines up to %1>").arg(quarter)};
}

// Percentages 30 and 80 followed by another line fold into one marker for quarter 3 and then that
// line, since 30 / 25 is 1 and 80 / 25 is 3. A percentage below 25 fails, as quarter 0 is not
// above the starting value.
QStringList FoldQuarterLines(const QStringList& log)
{
    static const QRegularExpression line(QStringLiteral("^전송률 = +(\\d+)%$"));
    QStringList folded;
    int lastQuarter = 0;
    bool inRun = false;
    for (const QString& text : log) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            if (inRun)
                folded << QuartersUpTo(lastQuarter);
            inRun = false;
            folded << text;
            continue;
        }
        const int percent = m.captured(1).toInt();
        // Each run starts again from quarter 0, so a second transfer in the same log may begin at
        // 25% once more.
        if (!inRun)
            lastQuarter = 0;
        inRun = true;
        EXPECT_LE(percent, 100) << qPrintable(text);
        EXPECT_GT(percent / 25, lastQuarter) << "no new quarter: " << qPrintable(text);
        lastQuarter = percent / 25;
    }
    // A run that reaches the end of the log has no later line to close it.
    if (inRun)
        folded << QuartersUpTo(lastQuarter);
    return folded;
}

// The width of three pads 25 to " 25", while 100 fills it, matching the padding FoldQuarterLines
// accepts.
QStringList Percents(std::initializer_list<int> percents)
{
    QStringList lines;
    for (int p : percents)
        lines << QString::asprintf("전송률 = %3d%%", p);
    return lines;
}
