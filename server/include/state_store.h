#pragma once
// The registry kept on disk, so that a restarted server can list again the
// clients that are still running. Saved after each change by a thread of its
// own (write a temporary file, fsync, rename, fsync the folder); a save that
// is still waiting when a newer registry comes is replaced by it.
//
//   file: STATE_FILE_NAME in the state folder, UTF-8 JSON:
//   {"format": "Quenrow registry", "version": 1,
//    "users": [{"ip": "127.0.0.1", "port": 40123, "id": "", "nickname": "", "from": "127.0.0.1"}, ...]}
//   "from" (the address the user's LOGIN came from) may be missing: older
//   files have none.

#include "user_registry.h"
#include "work_queue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

inline const QString STATE_FILE_NAME = QStringLiteral("registry.json");

// The folder named by QUENROW_STATE_DIR, else the server's data folder
// (~/.local/share/Quenrow, see app_folders.h).
QString StateFolder();

// from: where each user's LOGIN came from, as far as known.
QByteArray EncodeState(const std::vector<UserEntry>& users, const std::vector<std::u16string>& from = {});

struct DecodedState {
    enum class Status { Ok, Damaged, Foreign };
    Status status = Status::Damaged;
    std::vector<UserEntry> users;
    std::vector<std::u16string> from; // one per user, empty when not saved
};
DecodedState DecodeState(const QByteArray& bytes);

struct LoadedState {
    enum class Status {
        Missing, // nothing saved yet
        Loaded,
        SetAside, // unusable; renamed to asidePath
        Unusable, // unusable and could not be moved: the server must not save over it
    };
    Status status = Status::Missing;
    std::vector<UserEntry> users;
    std::vector<std::u16string> from; // one per user
    QString asidePath;
    QString reason; // why the file was not used
};

class CStateStore : public QObject {
    Q_OBJECT
public:
    explicit CStateStore(QString folder, QObject* parent = nullptr);
    // Writes a save that is still waiting, then stops the thread.
    ~CStateStore() override;

    QString FilePath() const { return m_strFolder + u'/' + STATE_FILE_NAME; }
    // Reads the saved registry. A file that cannot be used is renamed aside,
    // so that the next save does not destroy what someone may want to look at.
    LoadedState Load() const;
    void Save(std::shared_ptr<const RegistrySnapshot> snapshot);
    // Returns once every save asked for so far has been tried (tests).
    void Flush();

signals:
    // Each save's result, on the window's thread; reason empty when it worked.
    void Saved(const QString& reason);

private:
    void Run(std::stop_token stop);
    QString Write(const RegistrySnapshot& snapshot) const;

    const QString m_strFolder;
    WorkQueue<std::shared_ptr<const RegistrySnapshot>> m_saves;
    std::jthread m_thread; // last: starts when everything above exists
};
