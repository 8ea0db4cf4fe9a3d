#pragma once
// The chat window's side of its transfers, without the window: what the
// transfer threads report leaves as queued signals, which the window (living
// on the GUI thread) receives in order; what they ask for is answered here.

#include "file_transfers.h"

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>

class TransferReports : public QObject, public TransferHost {
    Q_OBJECT
public:
    struct Link {
        std::function<void()> sendFileAccept; // callable from any thread
        std::function<UserEntry()> ownAddress;
        std::function<UserEntry()> peerAddress;
    };
    explicit TransferReports(Link link, QObject* parent = nullptr);

    // The file offered last; the sender takes it when the peer accepts.
    void SetPendingFile(const QString& name, const QString& path);

    void AppendLog(const QString& text) override { emit logLine(text); }
    void ShowPanel(bool show) override { emit panelShown(show); }
    void SetProgress(std::int64_t maximum, std::int64_t position) override
    {
        emit progressChanged(maximum, position);
    }
    void SendFileAccept() override { m_link.sendFileAccept(); }
    UserEntry OwnAddress() const override { return m_link.ownAddress(); }
    UserEntry PeerAddress() const override { return m_link.peerAddress(); }
    PendingFile TakePendingFile() const override;
    void FileReceived(const QString& path) override { emit fileReceived(path); }

signals:
    void fileReceived(const QString& path);
    void logLine(const QString& text);
    void panelShown(bool show);
    void progressChanged(qint64 maximum, qint64 position);

private:
    const Link m_link;
    mutable std::mutex m_fileMutex; // the window writes, a sender reads
    PendingFile m_pending;
};
