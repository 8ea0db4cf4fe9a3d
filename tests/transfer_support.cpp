#include "transfer_support.h"

#include "test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>

namespace {
constexpr auto PEER_TIMEOUT = std::chrono::seconds(20);
}

FakeHost::FakeHost(std::int32_t ownBase, std::int32_t peerBase)
{
    m_own.ip = u"127.0.0.1";
    m_own.port = ownBase;
    m_peer.ip = u"127.0.0.1";
    m_peer.port = peerBase;
}

void FakeHost::AppendLog(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_log.push_back(text);
}

void FakeHost::ShowPanel(bool show)
{
    std::lock_guard lock(m_mutex);
    m_panel.push_back(show);
}

void FakeHost::SetProgress(std::int64_t maximum, std::int64_t position)
{
    std::lock_guard lock(m_mutex);
    m_progress = {maximum, position};
    ++m_progressCalls;
}

void FakeHost::SendFileAccept()
{
    std::lock_guard lock(m_mutex);
    ++m_accepts;
}

UserEntry FakeHost::OwnAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_own;
}

UserEntry FakeHost::PeerAddress() const
{
    std::lock_guard lock(m_mutex);
    return m_peer;
}

TransferHost::PendingFile FakeHost::TakePendingFile() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

void FakeHost::SetPendingFile(const QString& name, const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_pending = {name, path};
}

void FakeHost::AddError(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    m_errors.push_back(line);
}

QStringList FakeHost::Log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<bool> FakeHost::PanelShows() const
{
    std::lock_guard lock(m_mutex);
    return m_panel;
}

std::pair<std::int64_t, std::int64_t> FakeHost::Progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}

int FakeHost::ProgressCalls() const
{
    std::lock_guard lock(m_mutex);
    return m_progressCalls;
}

int FakeHost::Accepts() const
{
    std::lock_guard lock(m_mutex);
    return m_accepts;
}

std::vector<std::string> FakeHost::Errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void FakeHost::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
    m_panel.clear();
    m_errors.clear();
}

TransferOptions TestOptions(FakeHost& host, const QString& dir)
{
    TransferOptions options;
    options.directory = dir;
    options.connectDelay = std::chrono::milliseconds(0);
    options.reportError = [&host](const std::string& line) { host.AddError(line); };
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

std::int32_t BaseFor(std::uint16_t filePort)
{
    return static_cast<std::int32_t>(filePort) - FILE_PORT_OFFSET;
}

FakeSender::FakeSender(std::uint16_t port) : m_socket(ConnectToLoopback(port))
{
    m_socket.SetTimeouts(PEER_TIMEOUT, PEER_TIMEOUT);
}

std::optional<std::int32_t> FakeSender::Offer(ByteView nameField)
{
    EXPECT_TRUE(m_socket.SendAll(nameField));
    FileSizeField field{};
    std::size_t got = 0;
    m_socket.RecvAll(field.data(), field.size(), &got);
    if (got < field.size())
        return std::nullopt;
    return DecodeFileSize(field);
}

void FakeSender::SendSize(std::int32_t size)
{
    const FileSizeField field = EncodeFileSize(size);
    EXPECT_TRUE(m_socket.SendAll(field.data(), field.size()));
}

void FakeSender::Send(ByteView data)
{
    for (std::size_t at = 0; at < data.size(); at += FILE_BLOCK_SIZE)
        ASSERT_TRUE(m_socket.SendAll(data.subspan(at, std::min(FILE_BLOCK_SIZE, data.size() - at))));
}

void FakeSender::SendRest(const Bytes& source, std::int32_t existing)
{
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
        EXPECT_GE(n, 0) << SocketErrorText(LastSocketError());
        if (n <= 0)
            return all;
        all.insert(all.end(), buffer, buffer + n);
    }
}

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
        if (!inRun)
            lastQuarter = 0;
        inRun = true;
        EXPECT_LE(percent, 100) << qPrintable(text);
        EXPECT_GT(percent / 25, lastQuarter) << "no new quarter: " << qPrintable(text);
        lastQuarter = percent / 25;
    }
    if (inRun)
        folded << QuartersUpTo(lastQuarter);
    return folded;
}

QStringList Percents(std::initializer_list<int> percents)
{
    QStringList lines;
    for (int p : percents)
        lines << QString::asprintf("전송률 = %3d%%", p);
    return lines;
}
