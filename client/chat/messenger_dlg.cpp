#include "messenger_dlg.h"

#include "chat_controls.h"
#include "message_box.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

bool g_firstChatWindow = true;

CMessengerDlg::CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_bInviter(bInviter),
      m_controls(CreateChatControls(this)),
      m_editText(m_controls.editText),
      m_fileChooser([](QWidget* parent) { return QFileDialog::getOpenFileName(parent); }),
      m_link(bInviter, self, peer),
      m_reports({[this] { m_link.Send({}, CHAT_FILE_ACCEPT); }, [this] { return m_link.Self(); },
                 [this] { return m_link.Peer(); }}),
      m_transfers(m_reports)
{
    setWindowTitle(QStringLiteral("대화"));
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    setAcceptDrops(true);
    installEventFilter(&m_drag);
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_controls.editText, m_controls.btnSend,
                                                       m_controls.btnSendFile, m_controls.btnQuit})
        w->installEventFilter(this);
    connect(m_controls.btnSend, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSend);
    connect(m_controls.btnSendFile, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSendFile);
    connect(m_controls.btnQuit, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedQuit);
}

CMessengerDlg::~CMessengerDlg()
{
    OnDestroy();
}

void CMessengerDlg::OnInitDialog()
{
    m_pTalkDlg = new CTalkDlg(this);
    m_nSkin = 0;
    LoadSkin(0);
    show();
    m_editText->setFocus();
    ConnectLink();
}

void CMessengerDlg::ConnectLink()
{
    connect(&m_link, &ChatLink::failed, this, [this](const ChatFailure& f) { ShowSocketError(f.call, f.error); });
    connect(&m_link, &ChatLink::connected, this, &CMessengerDlg::ShowAddresses);
    connect(&m_link, &ChatLink::recordsArrived, this, &CMessengerDlg::OnRecords);
    connect(&m_link, &ChatLink::fileOffered, this, &CMessengerDlg::OnFileOffered);
    connect(&m_link, &ChatLink::fileAccepted, this, &CMessengerDlg::OnFileAccepted);
    connect(&m_link, &ChatLink::ended, this, &CMessengerDlg::OnLinkEnded);
    connect(&m_reports, &TransferReports::logLine, m_pTalkDlg, &CTalkDlg::AppendLog);
    connect(&m_reports, &TransferReports::progressChanged, m_pTalkDlg, &CTalkDlg::SetProgress);
    connect(&m_reports, &TransferReports::panelShown, this, [this](bool show) {
        if (show)
            PlaceTalkPanel();
        else
            m_pTalkDlg->hide();
    });
    // The port is taken while a chat with the same user is still open: this
    // window cannot serve, but the process and its other chats go on.
    if (const auto failure = m_link.Start()) {
        ShowSocketError(failure->call, failure->error);
        m_bLinkEnded = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void CMessengerDlg::ShowAddresses(const UserEntry& self, const UserEntry& peer)
{
    m_pTalkDlg->SetStatus(OwnAddressLine(self));
    m_pTalkDlg->AppendLog(PeerAddressLine(peer));
}

void CMessengerDlg::OnRecords(const ChatRecords& records)
{
    // Every text shows; of the skins the batch names, only the last one is loaded.
    QStringList lines;
    lines.reserve(records.size());
    for (const ChatRecord& record : records)
        lines << QString::fromStdU16String(record.text);
    m_pTalkDlg->AppendLines(lines);
    const auto skin = static_cast<std::int16_t>(records.back().code);
    if (skin != m_nSkin)
        LoadSkin(skin);
}

void CMessengerDlg::OnFileOffered()
{
    // An offer while a receive runs gets no answer.
    if (m_transfers.StartReceive())
        m_pTalkDlg->AppendLog(QStringLiteral("파일 전송 요청이 왔습니다"));
}

void CMessengerDlg::OnFileAccepted()
{
    m_pTalkDlg->AppendLog(QStringLiteral("파일을 전송합니다"));
    m_transfers.StartSend();
}

void CMessengerDlg::OnLinkEnded(ChatEnd how)
{
    m_bLinkEnded = true;
    if (how == ChatEnd::PeerQuit)
        m_pTalkDlg->AppendLog(QStringLiteral("상대방이 연결을 끊었습니다."));
}

void CMessengerDlg::closeEvent(QCloseEvent* event)
{
    OnDestroy();
    event->accept();
}

void CMessengerDlg::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    hide();
    if (m_pTalkDlg)
        m_pTalkDlg->hide();
    // Both end by themselves once asked; their owners wait for them as they go.
    m_link.Stop();
    m_transfers.StopAll();
}

void CMessengerDlg::SendChatText(std::uint16_t code)
{
    m_link.Send(m_editText->text().toStdU16String(), code);
    m_editText->clear();
}

void CMessengerDlg::OnBnClickedSend()
{
    SendChatText(0);
}

void CMessengerDlg::OnBnClickedSendFile()
{
    const QString path = m_fileChooser(this);
    if (!path.isEmpty())
        OfferFile(path);
}

void CMessengerDlg::OnBnClickedQuit()
{
    m_link.Send({}, CHAT_QUIT);
    m_pTalkDlg->hide();
    close();
}

void CMessengerDlg::OnDropFiles(const QStringList& paths)
{
    for (const QString& path : paths)
        OfferFile(path);
}

void CMessengerDlg::OfferFile(const QString& path)
{
    const QFileInfo info(path);
    const QString refusal = FileOfferRefusal(info);
    if (!refusal.isEmpty())
        return ShowMessageBox(QStringLiteral("파일 보내기"), refusal);
    m_reports.SetPendingFile(info.fileName(), info.absoluteFilePath());
    m_link.Send({}, CHAT_FILE_OFFER);
}

bool CMessengerDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        if (const auto code = MappedKey(static_cast<QKeyEvent*>(event)->key())) {
            if (*code >= 0)
                SendChatText(static_cast<std::uint16_t>(*code));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CMessengerDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMessengerDlg::dropEvent(QDropEvent* event)
{
    OnDropFiles(LocalFiles(event->mimeData()));
    event->acceptProposedAction();
}

void CMessengerDlg::LoadSkin(std::int16_t nSkin)
{
    // A peer must not be able to make the window vanish: keep what is shown.
    auto skin = LoadChatSkin(nSkin, !m_imgSkin.isNull());
    if (!skin)
        return;
    m_nSkin = skin->index;
    m_imgSkin = skin->image;
    m_rcSkin = m_imgSkin.rect();
    if (g_firstChatWindow) {
        g_firstChatWindow = false;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        move(area.x() + area.width() / 2, area.y() + area.height() / 2);
    }
    setFixedSize(m_rcSkin.size());
    setMask(SkinMask(m_imgSkin));
    LayoutChatControls(m_controls, m_rcSkin.size());
    update();
}

void CMessengerDlg::PlaceTalkPanel()
{
    if (!m_pTalkDlg || m_bDestroyed)
        return;
    const QSize size = m_pTalkDlg->SkinSize();
    m_pTalkDlg->setGeometry(x() - size.width(), y(), size.width(), size.height());
    if (!m_pTalkDlg->isVisible())
        m_pTalkDlg->show();
}

void CMessengerDlg::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_imgSkin);
    PlaceTalkPanel();
}

void CMessengerDlg::moveEvent(QMoveEvent*)
{
    if (isVisible())
        PlaceTalkPanel();
}
