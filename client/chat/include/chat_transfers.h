#pragma once
// The file side of one chat: an offer or acceptance that arrives on the link
// starts a transfer, and what each transfer says goes to the talk panel.

#include "chat_link.h"
#include "file_offer.h"
#include "file_transfers.h"

#include <QFileInfo>
#include <functional>
#include <memory>

class CTalkDlg;

class ChatTransfers {
public:
    explicit ChatTransfers(ChatLink& link);

    // context: the chat window; placePanel glues the panel beside it before
    // the progress bar shows. With "파일 받기 전에 묻기" on, an offer waits for
    // the user; peerName and say (send a chat text, show it as the own line)
    // serve its row.
    void Connect(QObject* context, CTalkDlg* panel, std::function<void()> placePanel,
                 std::function<QString()> peerName, std::function<void(const QString&)> say);
    // Offers a file the user picked or dropped (already checked); an
    // acceptance sends the file offered last.
    void Offer(const QFileInfo& file);
    // Asks every transfer to stop; each ends by itself.
    void StopAll();
    // The offer waiting for the user, from Connect on.
    FileOfferPrompt* OfferPrompt() const { return m_prompt.get(); }
    OfferedFile PendingFile() const { return m_pending; }

private:
    void Receive();
    void Send();
    // The transfer's lines, bar and received file go to the panel.
    void Show(FileTransfer* transfer);

    ChatLink& m_link;
    CTalkDlg* m_panel = nullptr;
    std::function<void()> m_placePanel;
    OfferedFile m_pending;
    std::unique_ptr<FileOfferPrompt> m_prompt;
    FileTransfers m_transfers; // last: its transfers report to the members above
};
