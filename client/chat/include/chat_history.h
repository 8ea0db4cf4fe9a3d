#pragma once
// The history of a chat: with "대화 기록 저장" on, every conversation line
// as the panel shows it is appended to a text file per peer and day:
//   <data>/Talvane/history/<peer>/<yyyy-MM-dd>.txt (see app_folders.h)
// The peer's folder name is made from its name as the panel shows it, so a
// peer's text never chooses a path. Writing happens on a thread of its own.

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class HistoryWriter;
class QWidget;

// The folder that holds every peer's history.
QString HistoryRootFolder();
// The name as one safe folder name: no '/', no '\', no control characters,
// no leading '.', at most HISTORY_NAME_MAX UTF-16 units; never empty.
constexpr int HISTORY_NAME_MAX = 64;
QString HistoryFolderName(const QString& peer);
QString HistoryFilePath(const QString& root, const QString& peer, QDate day);

class ChatHistory : public QObject {
public:
    // say: adds a line to the chat's panel (a folder that cannot be written
    // is said there once; the folder cannot be opened).
    explicit ChatHistory(std::function<void(const QString& line)> say, QString root = HistoryRootFolder());
    ~ChatHistory() override;

    // Appends the lines to today's file of this peer, unless history is off.
    void Record(const QString& peer, const QStringList& lines);
    // Opens the peer's folder (or the history folder, when the peer has none
    // yet) with the desktop's file manager, without waiting for it.
    void OpenFolder(const QString& peer);
    const QString& Root() const { return m_strRoot; }

    // The line said when the history cannot be written.
    static QString FailureLine(const QString& what);

private:
    void OnFailed(const QString& what);

    const std::function<void(const QString&)> m_say;
    const QString m_strRoot;
    bool m_bFailureSaid = false;
    std::unique_ptr<HistoryWriter> m_writer; // started by the first line
};

// The window's context menu gets "대화 기록 폴더 열기", which calls open.
void AddHistoryFolderAction(QWidget* window, std::function<void()> open);
