#pragma once
// Appends text to history files on a thread of its own, so that a slow or
// stuck disk never holds up a chat window. Folders it makes are the user's
// only (0700), and so are files it creates (0600); links are not followed.
//
// The owner posts and forgets; the writer tells it, once, on the GUI thread,
// when a file could not be written. Destroying the writer writes what is
// still queued and waits for the thread.

#include "work_queue.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <stop_token>
#include <thread>

class HistoryWriter {
public:
    // failed: called on target's (the GUI) thread with a line that says what
    // failed, at most once; dropped when target is gone.
    HistoryWriter(QObject* target, std::function<void(const QString& what)> failed);
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Appends bytes to the file at path, making its missing folders.
    void Append(const QString& path, QByteArray bytes);

private:
    struct Piece {
        QString path;
        QByteArray bytes;
    };
    void Run(std::stop_token stop);
    void Write(const Piece& piece);

    QObject* const m_target;
    const std::function<void(const QString&)> m_failed;
    bool m_bFailureTold = false; // writer thread only

    WorkQueue<Piece> m_queue;
    std::jthread m_thread; // last: starts when everything above exists
};

// Makes every missing folder of path (an absolute folder path) with mode 0700.
// Returns 0 or the errno of the call that failed.
int MakePrivateFolders(const QString& path);
