#include "chat_transfers.h"

#include "client_settings.h"
#include "talk_dlg.h"

ChatTransfers::ChatTransfers(ChatLink& link)
    : m_link(link),
      m_reports({[this] { m_link.Send({}, CHAT_FILE_ACCEPT); }, [this] { return m_link.Self(); },
                 [this] { return m_link.Peer(); }}),
      m_transfers(m_reports)
{
}

void ChatTransfers::Connect(QObject* context, CTalkDlg* panel, std::function<void()> placePanel,
                            std::function<QString()> peerName, std::function<void(const QString&)> say)
{
    const auto receive = [this, panel] {
        // An offer while a receive runs gets no answer.
        if (m_transfers.StartReceive())
            panel->AppendLog(QStringLiteral("파일 전송 요청이 왔습니다"));
    };
    m_prompt = std::make_unique<FileOfferPrompt>(panel, FileOfferPrompt::Actions{receive, std::move(say), std::move(peerName)});
    QObject::connect(&m_link, &ChatLink::fileOffered, context, [this, receive] {
        if (!ClientSettings::AskBeforeReceiving())
            return receive();
        // Asked only when it could be taken; one waiting offer at a time.
        if (!m_transfers.Receiving())
            m_prompt->Offer();
    });
    QObject::connect(&m_link, &ChatLink::ended, m_prompt.get(), &FileOfferPrompt::Drop);
    QObject::connect(&m_reports, &TransferReports::fileReceived, m_prompt.get(), &FileOfferPrompt::ShowReceived);
    QObject::connect(&m_link, &ChatLink::fileAccepted, context, [this, panel] {
        panel->AppendLog(QStringLiteral("파일을 전송합니다"));
        m_transfers.StartSend();
    });
    QObject::connect(&m_reports, &TransferReports::logLine, panel, &CTalkDlg::AppendLog);
    QObject::connect(&m_reports, &TransferReports::progressChanged, panel, &CTalkDlg::SetProgress);
    // The panel stays with the conversation; only the progress bar comes and goes.
    QObject::connect(&m_reports, &TransferReports::panelShown, context,
                     [panel, placePanel = std::move(placePanel)](bool show) {
                         if (show)
                             placePanel();
                         panel->ShowProgress(show);
                     });
}

void ChatTransfers::StopAll()
{
    if (m_prompt)
        m_prompt->Drop();
    m_transfers.StopAll();
}

void ChatTransfers::Offer(const QFileInfo& file)
{
    m_reports.SetPendingFile(file.fileName(), file.absoluteFilePath());
    m_link.Send({}, CHAT_FILE_OFFER);
}
