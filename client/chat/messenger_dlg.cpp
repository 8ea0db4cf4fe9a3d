/*
 * Runs one chat window from opening to close. OnInitDialog builds the panel, shows the window and
 * starts the link; from then on the link's signals drive the state, and the state decides whether
 * the input is open. Typed text goes through SendChatText to the link and then to the
 * conversation, while arriving records go to the conversation first and may then change the skin.
 * Every way of closing ends in OnDestroy, which stops the link and the transfers once.
 */
#include "messenger_dlg.h"

#include "chat_controls.h"
#include "chat_lines.h"
#include "chat_screen.h"
#include "message_box.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTime>
#include <QTimer>

CMessengerDlg::CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer, InvitedPlaces places)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_bInviter(bInviter),
      m_places(std::move(places)),
      m_controls(CreateChatControls(this)),
      m_editText(m_controls.editText),
      m_fileChooser([](QWidget* parent) { return QFileDialog::getOpenFileName(parent); }),
      m_input({[this](std::uint16_t code) { SendChatText(code); }, [this](const QStringList& paths) { OnDropFiles(paths); },
               [this] { return InputOpen(); }}),
      m_conversation(this, OwnChatName(self), PeerHistoryName(peer)),
      m_link(bInviter, self, peer),
      m_transfers(m_link)
{
    setWindowTitle(ChatWindowTitle(peer));
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    setAcceptDrops(true);
    // Moves without a button reach the window too: they end a drag whose
    // release went elsewhere.
    setMouseTracking(true);
    installEventFilter(&m_drag);
    // The filter sits on the controls as well as the window, since a key or drop goes to the
    // widget under it and not to the window first.
    for (QWidget* w : std::initializer_list<QWidget*>{this, m_controls.editText, m_controls.btnSend,
                                                       m_controls.btnSendFile, m_controls.btnQuit})
        w->installEventFilter(&m_input);
    connect(m_controls.btnSend, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSend);
    connect(m_controls.btnSendFile, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSendFile);
    connect(m_controls.btnQuit, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedQuit);
    AddHistoryFolderAction(this, [this] { m_conversation.OpenHistoryFolder(); });
}

CMessengerDlg::~CMessengerDlg()
{
    OnDestroy();
}

// The order matters: LoadSkin may write a refusal line to the panel, so the panel exists first,
// and placing needs the size the skin has set. The link starts last, when everything its signals
// touch is ready.
void CMessengerDlg::OnInitDialog()
{
    m_pTalkDlg = new CTalkDlg(this);
    m_conversation.Attach(m_pTalkDlg);
    connect(m_pTalkDlg, &CTalkDlg::historyFolderRequested, this,
            [this] { m_conversation.OpenHistoryFolder(); });
    m_nSkin = 0;
    LoadSkin(0);
    PlaceNewChat(this, m_pTalkDlg, OpenChatCorners(this));
    Enter(State::Waiting); // closes the input
    show();
    m_pTalkDlg->SetStatus(WaitingStatus());
    // The timer is not cancelled when the peer connects; OnNoAnswer checks the state instead.
    QTimer::singleShot(CHAT_ANSWER_LIMIT, this, &CMessengerDlg::OnNoAnswer);
    ConnectLink();
}

// All signals are connected before Start, so that no early report from the link is missed.
void CMessengerDlg::ConnectLink()
{
    connect(&m_link, &ChatLink::failed, this, [this](const ChatFailure& f) { ShowSocketError(f.call, f.error); });
    connect(&m_link, &ChatLink::strangersRefused, this,
            [this](int count) { m_pTalkDlg->AppendLog(StrangersRefusedLine(count)); });
    connect(&m_link, &ChatLink::connected, this, &CMessengerDlg::OnConnected);
    connect(&m_link, &ChatLink::recordsArrived, this, &CMessengerDlg::OnRecords);
    connect(&m_link, &ChatLink::ended, this, &CMessengerDlg::OnLinkEnded);
    m_transfers.Connect(
        this, m_pTalkDlg, [this] { PlaceTalkPanel(); }, [this] { return PeerName(); },
        [this](const QString& text) {
            // The line is shown as the user's own only if the link took it.
            if (m_link.Send(text.toStdU16String(), 0))
                m_conversation.OwnText(text);
        });
    // The port is taken while a chat with the same user is still open: this
    // window cannot serve, but the process and its other chats go on.
    if (const auto failure = m_link.Start()) {
        ShowSocketError(failure->call, failure->error);
        m_bLinkEnded = true;
        // Queued, so that OnInitDialog returns to its caller before the window begins to close.
        // Until then the state stays Waiting.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void CMessengerDlg::Enter(State state)
{
    m_state = state;
    // A closed window is hidden; its controls are left as they were.
    if (state != State::Closed)
        SetChatInputEnabled(m_controls, state == State::Chatting);
}

void CMessengerDlg::OnConnected(const UserEntry& self, const UserEntry& peer)
{
    // Given back before the state check: the inviter has been reached even if this window has
    // closed meanwhile, and the place must not stay taken.
    m_places.waiting.Release();
    if (!ChatLive())
        return;
    Enter(State::Chatting);
    m_pTalkDlg->SetStatus(OwnAddressLine(self));
    m_pTalkDlg->AppendLog(PeerAddressLine(peer));
    if (!m_bInviter)
        m_conversation.PeerOpened(PeerName());
}

// The batch must hold at least one record, because back() is called on it. The last record's code
// names the skin: with skin 3 shown, a batch ending in code 0 brings skin 0 back.
void CMessengerDlg::OnRecords(const ChatRecords& records)
{
    // Of the skins the batch names, only the last one is loaded.
    m_conversation.PeerRecords(PeerName(), records);
    const auto skin = static_cast<std::int16_t>(records.back().code);
    if (skin != m_nSkin)
        LoadSkin(skin);
}

void CMessengerDlg::OnLinkEnded(ChatEnd how)
{
    // Assigning empty places releases both slots at once, also when the window is already closed
    // or the chat never connected.
    m_places = {};
    m_bLinkEnded = true;
    // An end that follows this window's own Stop is not news to the user, so it is not shown.
    if (!ChatLive() || how == ChatEnd::Stopped)
        return;
    // Shown once; the window stays open for reading and takes nothing more.
    Enter(State::Ended);
    if (how == ChatEnd::NeverConnected)
        m_pTalkDlg->SetStatus(ChatEndLine(how)); // no longer waiting
    m_pTalkDlg->AppendLog(ChatEndLine(how));
}

// Only the texts change. The state stays Waiting and the link keeps running, so a peer that
// connects later still opens the chat.
void CMessengerDlg::OnNoAnswer()
{
    if (m_state != State::Waiting)
        return;
    m_pTalkDlg->SetStatus(QStringLiteral("상대가 응답하지 않았습니다."));
    m_pTalkDlg->AppendLog(NoAnswerLine());
}

void CMessengerDlg::closeEvent(QCloseEvent* event)
{
    OnDestroy();
    event->accept();
}

// Reached from closeEvent and again from the destructor; the Closed state turns the second call
// into nothing. The state is set before hiding, so that a late paint or move no longer places the
// panel.
void CMessengerDlg::OnDestroy()
{
    if (m_state == State::Closed)
        return;
    Enter(State::Closed);
    hide();
    if (m_pTalkDlg)
        m_pTalkDlg->hide();
    // Both end by themselves once asked; their owners wait for them as they go.
    m_link.Stop();
    m_transfers.StopAll();
}

void CMessengerDlg::SendChatText(std::uint16_t code)
{
    // Waiting or ended: nothing can be sent, and the typed text stays.
    if (!InputOpen())
        return;
    std::u16string text = m_editText->text().toStdU16String();
    // The limit counts UTF-16 units; what lies beyond it is cut off, not sent as a second record.
    if (text.size() > CHAT_TEXT_MAX_UNITS)
        text.resize(CHAT_TEXT_MAX_UNITS);
    const bool sent = m_link.Send(text, code);
    // The edit line is emptied even when the link did not take the text; only a sent text is shown
    // as a line.
    m_editText->clear();
    if (sent && AddsConversationLine(text))
        m_conversation.OwnText(QString::fromStdU16String(text));
}

QString CMessengerDlg::PeerName() const
{
    return PeerChatName(m_link.Peer());
}

void CMessengerDlg::OnBnClickedSend()
{
    SendChatText(0);
}

void CMessengerDlg::OnBnClickedSendFile()
{
    if (!InputOpen())
        return;
    const QString path = m_fileChooser(this);
    if (!path.isEmpty())
        OfferFile(path);
}

void CMessengerDlg::OnBnClickedQuit()
{
    // The quit record is handed to the link before close() stops it. Closing the window by other
    // means sends no such record from here.
    m_link.Send({}, CHAT_QUIT);
    m_pTalkDlg->hide();
    close();
}

void CMessengerDlg::OnDropFiles(const QStringList& paths)
{
    if (!InputOpen())
        return;
    for (const QString& path : paths)
        OfferFile(path);
}

void CMessengerDlg::OfferFile(const QString& path)
{
    const QFileInfo info(path);
    const QString refusal = FileOfferRefusal(info);
    // Each path is judged alone, so one refused file in a drop does not hold back those after it.
    if (!refusal.isEmpty())
        return ShowMessageBox(QStringLiteral("파일 보내기"), refusal);
    m_transfers.Offer(info);
}

void CMessengerDlg::LoadSkin(std::int16_t nSkin)
{
    // A peer must not be able to make the window vanish: keep what is shown.
    QString problem;
    // Without a picture yet, the loader may fall back to skin 0 or a plain one; with one shown, a
    // failed load leaves skin empty and the window unchanged.
    auto skin = LoadChatSkin(nSkin, !m_imgSkin.isNull(), &problem);
    if (const QString line = m_refusedSkins.FirstRefusal(nSkin, problem); !line.isEmpty())
        m_pTalkDlg->AppendLog(line);
    if (!skin)
        return;
    // Taken from the result, not from nSkin, because a fallback can carry another index.
    m_nSkin = skin->index;
    m_imgSkin = skin->image;
    m_rcSkin = m_imgSkin.rect();
    setFixedSize(m_rcSkin.size());
    setMask(SkinMask(m_imgSkin));
    LayoutChatControls(m_controls, m_rcSkin.size());
    // A larger skin must not push the window or its panel off the screen.
    if (isVisible() && m_pTalkDlg)
        KeepChatOnScreen(this, m_pTalkDlg);
    update();
}

void CMessengerDlg::PlaceTalkPanel()
{
    if (m_pTalkDlg && m_state != State::Closed)
        GluePanel(this, m_pTalkDlg);
}

void CMessengerDlg::paintEvent(QPaintEvent*)
{
    QPainter(this).drawImage(0, 0, m_imgSkin);
    PlaceTalkPanel();
}

void CMessengerDlg::moveEvent(QMoveEvent*)
{
    // Moves made before the window is shown are skipped.
    if (isVisible())
        PlaceTalkPanel();
}
