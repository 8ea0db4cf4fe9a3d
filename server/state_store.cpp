/*
 * Keeps the registered users in a JSON file, read on the caller's thread and written on a thread
 * of its own. Save only queues a snapshot; Run takes what has queued, passes the newest to Write
 * and posts the Saved signal, whose reason is empty on success. Load reads and checks the file
 * through ReadFile and DecodeState, and tries to rename one it cannot use. Load should come before
 * the first Save, because a successful Write replaces whatever file has that name. The threads
 * meet in m_saves.
 */
#include "state_store.h"

#include "app_folders.h"
#include "post_to_thread.h"
#include "socket.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFormat = QStringLiteral("Quenrow registry");
// DecodeState accepts this number only. Raising it makes Load treat existing files as foreign and
// move them aside, unless the older version is handled there too.
constexpr int kVersion = 1;
// Far more than any registry needs; a larger file is not ours.
constexpr qint64 kLargestFile = 64 << 20;

QString ErrorText(int error)
{
    return QString::fromStdString(SocketErrorText(error));
}

// Counts UTF-16 units, as the limits do, so a character outside the basic plane takes two. A
// missing key is no string and fails as well.
bool TextFits(const QJsonValue& v, std::size_t maxUnits)
{
    return v.isString() && static_cast<std::size_t>(v.toString().size()) <= maxUnits;
}

// Reads at most kLargestFile + 1 bytes, without following a link.
std::optional<QByteArray> ReadFile(const QString& path, int* error)
{
    // Load has already looked for a link, but one put there since then makes this open fail
    // instead of being followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    Socket owner(fd); // closes it
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return std::nullopt;
        }
        // Stopping only once the limit is passed lets Load tell a file that is too large from one
        // that just fits: 67108864 bytes are accepted, one more is not.
        if (n == 0 || bytes.size() > kLargestFile)
            return bytes;
        bytes.append(chunk, n);
    }
}

// Finds a name not yet taken, because rename would silently replace an existing file. A second
// file in the same second gets "-2", the next "-3". The link test catches dangling links, for
// which exists() is false.
QString AsideName(const QString& path)
{
    const QString base = path + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo(name).exists() || QFileInfo(name).isSymLink(); ++n)
        name = base + u'-' + QString::number(n);
    return name;
}

} // namespace

QString StateFolder()
{
    // A variable that is set but empty counts as unset.
    const QString named = qEnvironmentVariable("QUENROW_STATE_DIR");
    if (!named.isEmpty())
        return named;
    return ProgramDataFolder(QStringLiteral("Quenrow"));
}

// from runs parallel to users and may be shorter. A user without an entry there, or with an empty
// one, gets no "from" key, which DecodeState reads back as an empty string.
QByteArray EncodeState(const std::vector<UserEntry>& users, const std::vector<std::u16string>& from)
{
    QJsonArray list;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const UserEntry& e = users[i];
        QJsonObject o{
            {QStringLiteral("ip"), QString::fromStdU16String(e.ip)},
            {QStringLiteral("port"), e.port},
            {QStringLiteral("id"), QString::fromStdU16String(e.id)},
            {QStringLiteral("nickname"), QString::fromStdU16String(e.nickname)},
        };
        if (i < from.size() && !from[i].empty())
            o.insert(QStringLiteral("from"), QString::fromStdU16String(from[i]));
        list.append(o);
    }
    const QJsonObject root{
        {QStringLiteral("format"), kFormat},
        {QStringLiteral("version"), kVersion},
        {QStringLiteral("users"), list},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Takes all or nothing: one bad user makes the whole file Damaged, so a partial list is never
// returned. Text that is not JSON is Damaged too, while valid JSON with another format or version
// is Foreign. An empty user list is Ok.
DecodedState DecodeState(const QByteArray& bytes)
{
    using Status = DecodedState::Status;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {Status::Damaged, {}, {}};
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("format")).toString() != kFormat
        || root.value(QStringLiteral("version")).toInt(-1) != kVersion)
        return {Status::Foreign, {}, {}};
    const QJsonValue list = root.value(QStringLiteral("users"));
    if (!list.isArray())
        return {Status::Damaged, {}, {}};
    DecodedState state{Status::Ok, {}, {}};
    for (const QJsonValue& v : list.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue port = o.value(QStringLiteral("port"));
        // A port that is missing or not a number becomes -1 and fails the range test. That test
        // comes before the cast, since converting a double too large for int is undefined. 7000
        // passes; 7000.5 differs from its cast, 7000, and is refused.
        const double p = port.toDouble(-1);
        if (!v.isObject() || !TextFits(o.value(QStringLiteral("ip")), SHORT_TEXT_MAX_UNITS) || !port.isDouble()
            || p < 0 || p > 65535 || p != static_cast<int>(p)
            || !TextFits(o.value(QStringLiteral("id")), LONG_TEXT_MAX_UNITS)
            || !TextFits(o.value(QStringLiteral("nickname")), LONG_TEXT_MAX_UNITS)
            || (o.contains(QStringLiteral("from")) && !TextFits(o.value(QStringLiteral("from")), SHORT_TEXT_MAX_UNITS)))
            return {Status::Damaged, {}, {}};
        // Pushed for every user, even when empty, so that from[i] always belongs to users[i].
        state.from.push_back(o.value(QStringLiteral("from")).toString().toStdU16String());
        state.users.push_back(UserEntry{o.value(QStringLiteral("nickname")).toString().toStdU16String(),
                                        o.value(QStringLiteral("id")).toString().toStdU16String(),
                                        o.value(QStringLiteral("ip")).toString().toStdU16String(),
                                        static_cast<std::int32_t>(p)});
    }
    return state;
}

// The thread may enter Run before this constructor ends, so m_strFolder and m_saves must be
// declared ahead of m_thread in the class; members are initialised in that order.
CStateStore::CStateStore(QString folder, QObject* parent)
    : QObject(parent), m_strFolder(std::move(folder)), m_thread([this](std::stop_token stop) { Run(stop); })
{
}

CStateStore::~CStateStore()
{
    // The thread writes a save that is still waiting before it ends.
    m_thread.request_stop();
    m_thread.join();
}

// With no file there, the result keeps its default status. A file that cannot be used is renamed
// and reported as SetAside with its new path, or as Unusable if the rename fails too; reason says
// what was wrong.
LoadedState CStateStore::Load() const
{
    LoadedState loaded;
    const QString path = FilePath();
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test.
    if (!info.exists() && !info.isSymLink())
        return loaded;
    if (info.isSymLink()) {
        loaded.reason = QStringLiteral("심볼릭 링크입니다");
    } else if (!info.isFile()) {
        loaded.reason = QStringLiteral("일반 파일이 아닙니다");
    } else {
        int error = 0;
        const std::optional<QByteArray> bytes = ReadFile(path, &error);
        if (!bytes) {
            loaded.reason = ErrorText(error);
        } else if (bytes->size() > kLargestFile) {
            loaded.reason = QStringLiteral("너무 큽니다");
        } else {
            DecodedState decoded = DecodeState(*bytes);
            if (decoded.status == DecodedState::Status::Ok) {
                loaded.status = LoadedState::Status::Loaded;
                loaded.users = std::move(decoded.users);
                loaded.from = std::move(decoded.from);
                return loaded;
            }
            loaded.reason = decoded.status == DecodedState::Status::Foreign ? QStringLiteral("이 서버의 파일이 아닙니다")
                                                                            : QStringLiteral("손상되었습니다");
        }
    }
    const QString aside = AsideName(path);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0) {
        loaded.status = LoadedState::Status::SetAside;
        loaded.asidePath = aside;
    } else {
        loaded.status = LoadedState::Status::Unusable;
        loaded.reason += QStringLiteral(" (옮기지 못함: ") + ErrorText(errno) + u')';
    }
    return loaded;
}

// The store's thread reads the snapshot later, so its contents must not change after this call.
void CStateStore::Save(std::shared_ptr<const RegistrySnapshot> snapshot)
{
    m_saves.Push(std::move(snapshot));
}

void CStateStore::Flush()
{
    m_saves.WaitDone();
}

void CStateStore::Run(std::stop_token stop)
{
    for (;;) {
        const auto saves = m_saves.TakeAll(stop);
        if (saves.empty())
            return; // stopping, nothing left to write
        // Only the newest registry is worth writing.
        const QString reason = Write(*saves.back());
        PostToWindowThread(this, [this, reason] { emit Saved(reason); });
    }
}

// Returns an empty string on success, otherwise the path and the reason. Every failure before the
// commit leaves the old file in place, since QSaveFile discards a temporary file that was not
// committed.
QString CStateStore::Write(const RegistrySnapshot& snapshot) const
{
    if (!QDir().mkpath(m_strFolder))
        return m_strFolder + QStringLiteral(": 폴더를 만들 수 없습니다");
    const QString path = FilePath();
    // Written to a temporary file that is flushed to disk and renamed over
    // the old copy, so a crash leaves either copy whole. Unbuffered, so that
    // every write's failure is seen here (a full disk) and not lost in the
    // flush on commit: the old copy then stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return path + QStringLiteral(": ") + file.errorString();
    // Addresses of the users: for the owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = EncodeState(snapshot.users, snapshot.loginFrom);
    if (file.write(bytes) != bytes.size()) {
        // Copied first, because cancelWriting puts an error text of its own in place of this one.
        const QString reason = path + QStringLiteral(": ") + file.errorString();
        file.cancelWriting();
        return reason;
    }
    struct stat written{};
    QString failure;
    // The sync must come before the commit, or a crash could leave the new name on a file whose
    // contents never reached the disk. As the file is unbuffered, Qt holds back no bytes that
    // fsync would miss.
    if (::fsync(file.handle()) != 0 || ::fstat(file.handle(), &written) != 0)
        failure = ErrorText(errno);
    else if (written.st_size != bytes.size())
        failure = QStringLiteral("다 쓰지 못했습니다");
    if (!failure.isEmpty()) {
        file.cancelWriting();
        return path + QStringLiteral(": ") + failure;
    }
    if (!file.commit())
        return path + QStringLiteral(": ") + file.errorString();
    // The rename itself lasts only once the folder is on disk too.
    const int dir = ::open(QFile::encodeName(m_strFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}
