#include "messenger_dlg.h"

#include "chat_start.h"
#include "file_protocol.h"
#include "gui_call.h"
#include "message_box.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

bool g_firstChatWindow = true;

namespace {

// The file connection carries sizes as signed 32-bit numbers.
constexpr qint64 FILE_SIZE_LIMIT = qint64(1) << 31;

// Ports come from the peer: add in unsigned arithmetic so that no value can overflow.
std::int32_t OffsetPort(std::int32_t port, std::int32_t offset)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(port) + static_cast<std::uint32_t>(offset));
}

QString FromU16(const std::u16string& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

// Key mapping of the window and its controls: the code to send, -1 for Esc
// (swallowed), nullopt for keys left to the controls.
std::optional<int> MappedKey(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F10)
        return 0;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F9)
        return key - Qt::Key_F1 + 1;
    if (key == Qt::Key_Escape)
        return -1;
    return std::nullopt;
}

QString DefaultChooser(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent);
}

} // namespace

CMessengerDlg::CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      m_bInviter(bInviter),
      m_self(self),
      m_peer(peer),
      m_fileChooser(DefaultChooser),
      m_transfers(*this)
{
    setWindowTitle(QStringLiteral("대화"));
    setFont(QFont(QStringLiteral("MS Shell Dlg"), 8));
    setAcceptDrops(true);

    m_editText = new QLineEdit(this);
    m_editText->setObjectName(QStringLiteral("edit1005"));
    m_editText->setAcceptDrops(false); // dropped files go to the window
    m_btnSend = new QPushButton(QStringLiteral("보내기"), this);
    m_btnSend->setObjectName(QStringLiteral("button1002"));
    m_btnSendFile = new QPushButton(QStringLiteral("파일 보내기"), this);
    m_btnSendFile->setObjectName(QStringLiteral("button1003"));
    m_btnQuit = new QPushButton(QStringLiteral("종료"), this);
    m_btnQuit->setObjectName(QStringLiteral("button1004"));
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_editText),
                       static_cast<QWidget*>(m_btnSend), static_cast<QWidget*>(m_btnSendFile),
                       static_cast<QWidget*>(m_btnQuit)})
        w->installEventFilter(this);
    for (QPushButton* b : {m_btnSend, m_btnSendFile, m_btnQuit}) {
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }

    setStyleSheet(QStringLiteral(
        "QPushButton { color: #1d2433; border: 1px solid rgba(20, 28, 45, 150); border-radius: 4px;"
        " padding: 0px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #ffffff, stop:1 #dde3ec); }"
        "QPushButton:hover { background: #ffffff; }"
        "QPushButton:pressed { background: #c9d1de; }"
        "QLineEdit { color: #1d2433; background: #ffffff; border: 1px solid rgba(20, 28, 45, 150);"
        " border-radius: 4px; padding: 0px 4px; }"));

    connect(m_btnSend, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSend);
    connect(m_btnSendFile, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedSendFile);
    connect(m_btnQuit, &QPushButton::clicked, this, &CMessengerDlg::OnBnClickedQuit);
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
    ConnectChat();
}

// --- connection --------------------------------------------------------------

void CMessengerDlg::ConnectChat()
{
    m_chatSocket = Socket::CreateTcp();
    if (!m_chatSocket.Valid())
        FatalSocketError("socket()");
    if (m_bInviter) {
        // Two chats with one user in a row use the same port: let the second
        // bind past the first one's closed connections.
        m_chatSocket.SetReuseAddress();
        // The port is taken while a chat with the same user is still open:
        // this window cannot serve, but the process and its other chats go on.
        const char* failed = nullptr;
        if (!m_chatSocket.Bind(MakeAddress(m_self.ip, OffsetPort(m_self.port, CHAT_PORT_OFFSET))))
            failed = "bind()";
        else if (!m_chatSocket.Listen())
            failed = "listen()";
        if (failed) {
            ShowSocketError(failed);
            m_bReceiveEnded = true;
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return;
        }
    }
    // The wait for the peer runs on the worker, so that the window paints and
    // its quit button works meanwhile.
    try {
        m_receiveThread = std::thread(ChatReceiveThread, this);
    } catch (const std::system_error&) {
        m_bReceiveEnded = true;
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("서버 소켓 생성 실패!"));
    }
}

bool CMessengerDlg::WaitForPeer()
{
    if (m_bInviter) {
        Socket accepted = m_chatSocket.Accept();
        if (!accepted.Valid() && !Stopping())
            ShowSocketError("accept()");
        {
            std::lock_guard lock(m_sendMutex);
            if (m_bStopping)
                return false;
            m_chatPeerSocket = std::move(accepted);
            m_bLinkReady = true;
        }
        // A hello that cannot be read whole counts as all zero.
        ChatRecordBytes hello{};
        if (m_chatPeerSocket.Valid() && m_chatPeerSocket.RecvAll(hello.data(), hello.size()) != RecvStatus::Complete)
            hello.fill(0);
        const ChatRecord record = DecodeChatRecord(hello);
        std::lock_guard lock(m_peerMutex);
        m_peer.ip = record.text;
        m_peer.port = record.code;
        return true;
    }

    const bool connected = ConnectToInviter();
    if (!connected && !Stopping())
        ShowSocketError("connect()");
    std::lock_guard lock(m_sendMutex);
    if (m_bStopping)
        return false;
    if (connected) {
        const auto hello = EncodeChatRecord(m_self.ip, static_cast<std::uint16_t>(m_self.port));
        m_chatSocket.SendAll(hello.data(), hello.size());
        m_bLinkReady = true;
    }
    return true;
}

bool CMessengerDlg::ConnectToInviter()
{
    using Clock = std::chrono::steady_clock;
    const UserEntry peer = PeerAddress();
    const sockaddr_in address = MakeAddress(peer.ip, OffsetPort(peer.port, CHAT_PORT_OFFSET));
    // The inviter opens its chat port only after its invitation has gone out,
    // so the first tries can be refused; the peer is on this machine, so a
    // connect that takes longer than the limit is not coming.
    const auto deadline = Clock::now() + CHAT_CONNECT_LIMIT;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (Stopping() || left.count() <= 0)
            return false;
        if (m_chatSocket.Connect(address, left))
            return true;
        if (LastSocketError() != ECONNREFUSED)
            return false;
        for (int i = 0; i < 5 && !Stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(m_sendMutex);
        if (m_bStopping)
            return false;
        // A socket whose connect failed is not used again.
        m_chatSocket = Socket::CreateTcp();
        if (!m_chatSocket.Valid())
            return false;
        if (Clock::now() >= deadline) {
            SetLastSocketError(ECONNREFUSED);
            return false;
        }
    }
}

void CMessengerDlg::ShowAddresses()
{
    const UserEntry peer = PeerAddress();
    m_pTalkDlg->SetStatus(QStringLiteral("나의 IP : %1, Port : %2")
                              .arg(FromU16(m_self.ip))
                              .arg(OffsetPort(m_self.port, FILE_PORT_OFFSET)));
    m_pTalkDlg->AppendLog(QStringLiteral("접속한쪽 IP : %1, Port : %2")
                              .arg(FromU16(peer.ip))
                              .arg(OffsetPort(peer.port, FILE_PORT_OFFSET)));
}

void ChatReceiveThread(CMessengerDlg* dlg)
{
    if (dlg->WaitForPeer() && !dlg->Stopping()) {
        dlg->ShowAddresses();
        dlg->ReceiveLoop();
    }
    dlg->m_bReceiveEnded = true;
    // Wakes the window's thread if its teardown waits for this thread.
    QMetaObject::invokeMethod(dlg, [] {}, Qt::QueuedConnection);
}

void CMessengerDlg::ReceiveLoop()
{
    // The socket of this side, chosen once: it no longer changes.
    Socket& socket = m_bInviter ? m_chatPeerSocket : m_chatSocket;
    for (;;) {
        ChatRecordBytes bytes{};
        if (socket.RecvAll(bytes.data(), bytes.size()) != RecvStatus::Complete || Stopping())
            return;
        const ChatRecord record = DecodeChatRecord(bytes);
        if (IsEmptyChatRecord(record))
            continue;
        if (record.code == CHAT_QUIT) {
            m_pTalkDlg->AppendLog(QStringLiteral("상대방이 연결을 끊었습니다."));
            return;
        }
        HandleRecord(record);
    }
}

void CMessengerDlg::HandleRecord(const ChatRecord& record)
{
    switch (record.code) {
    case CHAT_FILE_OFFER:
        // An offer while a receive runs gets no answer.
        if (m_transfers.StartReceive())
            m_pTalkDlg->AppendLog(QStringLiteral("파일 전송 요청이 왔습니다"));
        break;
    case CHAT_FILE_ACCEPT:
        m_pTalkDlg->AppendLog(QStringLiteral("파일을 전송합니다"));
        m_transfers.StartSend();
        break;
    default: {
        // The text first, then the skin the code names.
        const QString text = FromU16(record.text);
        const auto skin = static_cast<std::int16_t>(record.code);
        CallOnThreadOf(this, [&] {
            m_pTalkDlg->AppendLog(text);
            if (skin != m_nSkin)
                LoadSkin(skin);
        });
    }
    }
}

bool CMessengerDlg::SendRecord(const ChatRecordBytes& record)
{
    std::lock_guard lock(m_sendMutex);
    if (m_bStopping || !m_bLinkReady)
        return false;
    Socket& socket = m_bInviter ? m_chatPeerSocket : m_chatSocket;
    return socket.SendAll(record.data(), record.size());
}

// --- teardown ----------------------------------------------------------------

void CMessengerDlg::closeEvent(QCloseEvent* event)
{
    if (m_bTeardownStarted && !m_bTeardownDone) {
        // A second close while the first one still waits for its threads.
        event->ignore();
        return;
    }
    OnDestroy();
    event->accept();
}

void CMessengerDlg::OnDestroy()
{
    if (m_bTeardownStarted)
        return;
    m_bTeardownStarted = true;
    hide();
    if (m_pTalkDlg)
        m_pTalkDlg->hide();
    {
        std::lock_guard lock(m_sendMutex);
        m_bStopping = true;
        // Wakes the worker from accept, connect or recv.
        m_chatSocket.Shutdown();
        m_chatPeerSocket.Shutdown();
    }
    if (m_receiveThread.joinable()) {
        // The worker may be waiting on this thread: serve it until it ends.
        while (!m_bReceiveEnded)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        m_receiveThread.join();
    }
    m_transfers.StopAll();
    m_chatSocket.Close();
    m_chatPeerSocket.Close();
    m_bTeardownDone = true;
}

// --- commands ----------------------------------------------------------------

void CMessengerDlg::SendChatText(std::uint16_t code)
{
    SendRecord(EncodeChatRecord(ToU16(m_editText->text()), code));
    m_editText->clear();
}

void CMessengerDlg::SendFileOffer()
{
    SendRecord(EncodeChatRecord({}, CHAT_FILE_OFFER));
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
    SendRecord(EncodeChatRecord({}, CHAT_QUIT));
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
    const QString name = info.fileName();
    const QString caption = QStringLiteral("파일 보내기");
    if (info.size() >= FILE_SIZE_LIMIT) {
        ShowMessageBox(caption, QStringLiteral("2GB 이상인 파일은 보낼 수 없습니다."));
        return;
    }
    if (static_cast<std::size_t>(name.size()) > FILE_NAME_MAX_UNITS) {
        ShowMessageBox(caption, QStringLiteral("파일 이름이 너무 깁니다."));
        return;
    }
    {
        std::lock_guard lock(m_fileMutex);
        m_strFileName = name;
        m_strFilePath = info.absoluteFilePath();
    }
    SendFileOffer();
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
    const auto urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); }))
        event->acceptProposedAction();
}

void CMessengerDlg::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    OnDropFiles(paths);
    event->acceptProposedAction();
}

// --- skin, painting, dragging -------------------------------------------------

void CMessengerDlg::LoadSkin(std::int16_t nSkin)
{
    QImage image(SkinFileName(nSkin));
    if (image.isNull()) {
        // A peer must not be able to make the window vanish: keep what is shown.
        if (!m_imgSkin.isNull())
            return;
        nSkin = 0;
        image = QImage(SkinFileName(0));
        if (image.isNull())
            image = PlainChatSkin();
    }
    m_nSkin = nSkin;
    m_imgSkin = image;
    m_rcSkin = QRect(0, 0, image.width(), image.height());
    if (g_firstChatWindow) {
        g_firstChatWindow = false;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        move(area.x() + area.width() / 2, area.y() + area.height() / 2);
    }
    setFixedSize(m_rcSkin.size());
    setMask(SkinMask(m_imgSkin));
    LayoutControls();
    update();
}

void CMessengerDlg::LayoutControls()
{
    const int w = m_rcSkin.width();
    const int h = m_rcSkin.height();
    m_editText->setGeometry(10, h - 50, w - 10, 20);
    m_btnSend->setGeometry(10, h - 20, w / 4 - 10, 20);
    m_btnSendFile->setGeometry(w / 4 + 10, h - 20, w / 4 - 10, 20);
    m_btnQuit->setGeometry(w / 2 + w / 4 + 10, h - 20, w / 4 - 10, 20);
}

void CMessengerDlg::PlaceTalkPanel()
{
    if (!m_pTalkDlg || m_bTeardownStarted)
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

void CMessengerDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The window manager moves the window where there is one; else by hand.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_bMoving = true;
    m_ptDragOffset = event->globalPosition().toPoint() - pos();
}

void CMessengerDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bMoving && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_ptDragOffset);
}

void CMessengerDlg::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bMoving = false;
}

// --- TransferHost --------------------------------------------------------------

void CMessengerDlg::AppendLog(const QString& text)
{
    m_pTalkDlg->AppendLog(text);
}

void CMessengerDlg::ShowPanel(bool show)
{
    CallOnThreadOf(this, [&] {
        if (show)
            PlaceTalkPanel();
        else
            m_pTalkDlg->hide();
    });
}

void CMessengerDlg::SetProgress(std::int64_t maximum, std::int64_t position)
{
    m_pTalkDlg->SetProgress(maximum, position);
}

void CMessengerDlg::SendFileAccept()
{
    SendRecord(EncodeChatRecord({}, CHAT_FILE_ACCEPT));
}

UserEntry CMessengerDlg::PeerAddress() const
{
    std::lock_guard lock(m_peerMutex);
    return m_peer;
}

TransferHost::PendingFile CMessengerDlg::TakePendingFile() const
{
    std::lock_guard lock(m_fileMutex);
    return {m_strFileName, m_strFilePath};
}

// --- opening -------------------------------------------------------------------

CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer)
{
    auto* dlg = new CMessengerDlg(role == CHAT_ROLE_INVITER, self, peer);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->OnInitDialog();
    return dlg;
}
