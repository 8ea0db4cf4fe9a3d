#include "chat_transfers.h"

#include "client_settings.h"
#include "talk_dlg.h"

ChatTransfers::ChatTransfers(ChatLink& link) : m_link(link) {}

void ChatTransfers::Connect(QObject* context, CTalkDlg* panel, std::function<void()> placePanel,
                            std::function<QString()> peerName, std::function<void(const QString&)> say)
{
    m_panel = panel;
    m_placePanel = std::move(placePanel);
    m_prompt = std::make_unique<FileOfferPrompt>(
        panel, FileOfferPrompt::Actions{[this] { Receive(); }, std::move(say), std::move(peerName)});
    QObject::connect(&m_link, &ChatLink::fileOffered, context, [this] {
        if (!ClientSettings::AskBeforeReceiving())
            return Receive();
        // Asked only when it could be taken; one waiting offer at a time.
        if (!m_transfers.Receiving())
            m_prompt->Offer();
    });
    QObject::connect(&m_link, &ChatLink::ended, m_prompt.get(), &FileOfferPrompt::Drop);
    QObject::connect(&m_link, &ChatLink::fileAccepted, context, [this] { Send(); });
}

void ChatTransfers::Receive()
{
    // An offer while a receive runs gets no answer. The accept leaves at
    // once, on this thread, once the file port listens.
    FileTransfer* transfer
        = m_transfers.StartReceive(m_link.Self(), m_link.Peer(), [this] { m_link.Send({}, CHAT_FILE_ACCEPT); });
    if (!transfer)
        return;
    m_panel->AppendLog(QStringLiteral("파일 전송 요청이 왔습니다"));
    Show(transfer);
}

void ChatTransfers::Send()
{
    m_panel->AppendLog(QStringLiteral("파일을 전송합니다"));
    Show(m_transfers.StartSend(m_link.Peer(), m_pending));
}

void ChatTransfers::Show(FileTransfer* transfer)
{
    if (!transfer)
        return;
    QObject::connect(transfer, &FileTransfer::logLine, m_panel, &CTalkDlg::AppendLog);
    QObject::connect(transfer, &FileTransfer::progressChanged, m_panel, &CTalkDlg::SetProgress);
    // The panel stays with the conversation; only the progress bar comes and goes.
    QObject::connect(transfer, &FileTransfer::panelShown, m_panel, [this](bool show) {
        if (show)
            m_placePanel();
        m_panel->ShowProgress(show);
    });
    QObject::connect(transfer, &FileTransfer::fileReceived, m_prompt.get(), &FileOfferPrompt::ShowReceived);
}

void ChatTransfers::StopAll()
{
    if (m_prompt)
        m_prompt->Drop();
    m_transfers.StopAll();
}

void ChatTransfers::Offer(const QFileInfo& file)
{
    m_pending = {file.fileName(), file.absoluteFilePath()};
    m_link.Send({}, CHAT_FILE_OFFER);
}
