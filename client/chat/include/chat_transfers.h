#pragma once
// The file side of one chat: an offer or acceptance that arrives on the link
// starts a transfer, and what the transfers report goes to the talk panel.

#include "chat_link.h"
#include "file_transfers.h"
#include "transfer_reports.h"

#include <QFileInfo>
#include <functional>

class CTalkDlg;

class ChatTransfers {
public:
    explicit ChatTransfers(ChatLink& link);

    // context: the chat window; placePanel glues the panel beside it before
    // the progress bar shows.
    void Connect(QObject* context, CTalkDlg* panel, std::function<void()> placePanel);
    // Offers a file the user picked or dropped (already checked).
    void Offer(const QFileInfo& file);
    // Asks every transfer to stop; each ends by itself.
    void StopAll() { m_transfers.StopAll(); }
    TransferHost::PendingFile TakePendingFile() const { return m_reports.TakePendingFile(); }

private:
    ChatLink& m_link;
    // In this order: the transfers use the reports, which use the link.
    TransferReports m_reports;
    FileTransfers m_transfers;
};
