#include "list_dlg.h"

#include "app_icon.h"
#include "chat_invitation.h"
#include "lobby_listener.h"
#include "lobby_state.h"
#include "lobby_templates.h"
#include "list_position.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "net_address.h"
#include "settings_dlg.h"
#include "tray_notifier.h"
#include "user_rows_model.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <cerrno>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int STATUS_HEIGHT_DLU = 12;

constexpr const char* SERVER_UNREACHABLE = "서버연결과 실패";
// Connect, send and the LOGIN reply each get this long before the server counts as unreachable.
constexpr std::chrono::seconds SERVER_TIMEOUT{5};

// The 4-byte reply to LOGIN; a reply that does not arrive whole, or names no
// port, means the server cannot be reached (0, the last socket error says why).
std::int32_t ReceiveAssignedPort(Socket& server)
{
    std::uint8_t reply[LOGIN_REPLY_BYTES] = {};
    const RecvStatus status = server.RecvAll(reply, sizeof reply);
    if (status == RecvStatus::Closed)
        SetLastSocketError(ECONNRESET);
    else if (status == RecvStatus::TimedOut)
        SetLastSocketError(ETIMEDOUT);
    if (status != RecvStatus::Complete)
        return 0;
    const std::int32_t port = GetInt32(reply);
    if (port < 1 || port > 65535) {
        SetLastSocketError(EPROTO);
        return 0;
    }
    return port;
}

// A listening socket on every local address, or an invalid one (the last
// socket error says why): peers on other machines reach it too.
Socket OpenListenSocket(std::int32_t port, const char** failedCall)
{
    Socket s = Socket::CreateTcp();
    *failedCall = "socket()";
    if (!s.Valid())
        return s;
    // The LOGIN connection is then sent from this listener's port.
    s.SetSharedPort();
    *failedCall = "bind()";
    if (!s.Bind(AnyAddress(port)))
        return Socket();
    *failedCall = "listen()";
    if (!s.Listen(SOMAXCONN))
        return Socket();
    return s;
}

} // namespace

CListDlg::CListDlg(const ServerEndpoint& server, QWidget* parent)
    : QDialog(parent), m_server(server), m_strRowsFile(qEnvironmentVariable("TALVANE_ROWS_FILE"))
{
    setWindowTitle(QString::fromUtf8(LIST_DIALOG.caption));
    setWindowIcon(AppIcon());
    // The template's size and a status line below it.
    setFixedSize(DluSize(LIST_DIALOG) + QSize(0, DluToPixelsY(STATUS_HEIGHT_DLU)));
    setFont(DialogFont(LIST_DIALOG));

    m_rows = new CUserRowsModel(this);
    m_listCtrl = new QTableView(this);
    m_listCtrl->setObjectName(ControlName(IDC_USER_LIST));
    m_listCtrl->setGeometry(DluRect(LIST_USER_LIST));
    m_listCtrl->setModel(m_rows);
    m_listCtrl->setFrameShape(QFrame::StyledPanel);

    auto* exitButton = new QPushButton(QString::fromUtf8(LIST_EXIT.text), this);
    exitButton->setObjectName(ControlName(IDCANCEL));
    exitButton->setGeometry(DluRect(LIST_EXIT));
    // Enter opens a chat with the selected user; it never presses "종료".
    exitButton->setAutoDefault(false);
    connect(exitButton, &QPushButton::clicked, this, &CListDlg::OnBnClickedCancel);
    auto* settingsButton = new QPushButton(QString::fromUtf8(LIST_SETTINGS.text), this);
    settingsButton->setObjectName(ControlName(IDC_SETTINGS_BUTTON));
    settingsButton->setGeometry(DluRect(LIST_SETTINGS));
    settingsButton->setAutoDefault(false);
    connect(settingsButton, &QPushButton::clicked, this, &CListDlg::OnBnClickedSettings);

    m_staticStatus = new QLabel(this);
    m_staticStatus->setObjectName(QStringLiteral("status"));
    m_staticStatus->setTextFormat(Qt::PlainText);
    m_staticStatus->setGeometry(DluRect(7, LIST_DIALOG.height, 172, STATUS_HEIGHT_DLU - 2));
    connect(m_listCtrl, &QTableView::doubleClicked, this, &CListDlg::OnNMDblclkUserList);
}

CListDlg::~CListDlg()
{
    StopLobbyListener();
}

void CListDlg::OnInitDialog()
{
    for (int i = 0; i < LIST_COLUMN_COUNT; ++i)
        m_listCtrl->setColumnWidth(i, LIST_COLUMNS[i].width);
    // Report view: one line per user, whole rows selected, grid lines.
    m_listCtrl->verticalHeader()->hide();
    m_listCtrl->verticalHeader()->setDefaultSectionSize(m_listCtrl->fontMetrics().height() + 4);
    m_listCtrl->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listCtrl->horizontalHeader()->setHighlightSections(false);
    m_listCtrl->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listCtrl->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listCtrl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listCtrl->setShowGrid(true);
    m_listCtrl->setWordWrap(false);

    RegisterWithServer(true);
}

int CListDlg::DoModal()
{
    OnInitDialog();
    if (!m_bLoggedIn)
        return SERVER_NOT_REACHED;
    RestoreListPosition(this);
    m_pTray = std::make_unique<CTrayNotifier>(CTrayNotifier::Actions{
        [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            RaiseChatWindow(this);
        },
        [this] { OnBnClickedSettings(); }, [this] { done(QDialog::Rejected); }});
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    show();
    loop.exec();
    return result();
}

bool CListDlg::RegisterWithServer(bool login)
{
    Socket server = Socket::CreateTcp();
    if (!server.Valid())
        FatalSocketError("socket()");
    if (login)
        ListenBeforeLogin(server);

    if (!server.Connect(m_server.SocketAddress(), SERVER_TIMEOUT))
        return ServerNotReached(login);
    server.SetTimeouts(SERVER_TIMEOUT, SERVER_TIMEOUT);

    std::int32_t port = 0;
    if (login) {
        // Our address is the one this connection leaves from: the one the
        // server, and the peers beside it, can reach us at.
        const auto local = LocalAddressOf(server);
        const std::u16string ip = local ? DottedQuadText(*local) : std::u16string();
        SelfInfo.SetIp(ip);
        if (!server.SendAll(EncodeLogin(ip)))
            return ServerNotReached(login);
        port = ReceiveAssignedPort(server);
        if (port == 0)
            return ServerNotReached(login);
        SelfInfo.SetPort(port);
        g_loginPort = port;
        m_bLoggedIn = true;
        StartLobbyListener();
    } else {
        // The LOGIN address and port name our entry, whatever invitations did to SelfInfo.
        port = g_loginPort;
        server.SendAll(EncodeLogout(SelfInfo.Get().ip, port));
    }
    setWindowTitle(QStringLiteral("IP:%1, Port:%2").arg(QString::fromStdU16String(SelfInfo.Get().ip)).arg(port));
    return true;
}

bool CListDlg::ServerNotReached(bool login)
{
    const QString text = QStringLiteral("서버 %1에 연결하지 못했습니다: %2")
                             .arg(m_server.Describe(), QString::fromStdString(SocketErrorText(LastSocketError())));
    ShowMessageBox(QString::fromUtf8(SERVER_UNREACHABLE), text, BoxIcon::Error);
    // At LOGOUT the program ends anyway; it says so by its exit code.
    if (!login) {
        std::fflush(nullptr);
        _exit(-1);
    }
    m_listenSocket.Close();
    return false;
}

void CListDlg::ListenBeforeLogin(Socket& server)
{
    // The server assigns the LOGIN connection's source port and pushes its
    // first list there right after the reply. Listening first, on a port the
    // system picks, and sending LOGIN from that very port means the push finds
    // the listener. (Binding the port of a LOGIN connection afterwards fails
    // on some network stacks while that connection is open or just closed.)
    const char* ignored = nullptr;
    Socket listener = OpenListenSocket(0, &ignored);
    const auto port = listener.Valid() ? listener.LocalPort() : std::nullopt;
    // Without it the port the server assigns is bound after the reply.
    if (port && server.SetSharedPort() && server.Bind(AnyAddress(*port)))
        m_listenSocket = std::move(listener);
}

void CListDlg::StartLobbyListener()
{
    const UserEntry self = SelfInfo.Get();
    const auto bound = m_listenSocket.Valid() ? m_listenSocket.LocalPort() : std::nullopt;
    if (!bound || *bound != static_cast<std::uint16_t>(self.port)) {
        const char* failedCall = nullptr;
        m_listenSocket = OpenListenSocket(self.port, &failedCall);
        if (!m_listenSocket.Valid())
            FatalSocketError(failedCall);
    }
    m_pListener = std::make_unique<CLobbyListener>(std::move(m_listenSocket));
    connect(m_pListener.get(), &CLobbyListener::usersArrived, this, &CListDlg::ReplaceUsers);
    connect(m_pListener.get(), &CLobbyListener::invitationRefused, this, &CListDlg::NoteRefusedInvitation);
    try {
        m_pListener->Start();
    } catch (const std::system_error&) {
        ShowMessageBox(QStringLiteral("Talvane"), QStringLiteral("서버 소켓 생성 실패!"));
    }
}

void CListDlg::AddUser(const UserEntry& user)
{
    m_users.AddUser(user);
}

std::size_t CListDlg::FindUser(const UserEntry& user) const
{
    return m_users.FindUser(user);
}

void CListDlg::RefreshList()
{
    m_rows->ReplaceRows(m_users.Entries());
    if (!m_strRowsFile.isEmpty())
        SaveRowsForObserver();
}

void CListDlg::ReplaceUsers(const CUserList& users)
{
    if (!m_bShowLists)
        return;
    m_users = users;
    RefreshList();
}

void CListDlg::NoteRefusedInvitation()
{
    ++m_nRefusedInvitations;
    m_staticStatus->setText(
        QStringLiteral("대기 중인 대화 초대가 너무 많아 %1건을 거절했습니다.").arg(m_nRefusedInvitations));
}

QString CListDlg::StatusText() const
{
    return m_staticStatus->text();
}

void CListDlg::OnBnClickedCancel()
{
    reject();
}

QString CListDlg::CloseQuestion()
{
    return QStringLiteral("대화 중인 창이 있습니다. 로그아웃하고 모든 대화를 끝낼까요?");
}

void CListDlg::done(int)
{
    if (m_bEnding || m_bAsking)
        return;
    if (LiveChatCount() > 0) {
        m_bAsking = true;
        const bool end = AskQuestion(QCoreApplication::applicationName(), CloseQuestion());
        m_bAsking = false;
        if (!end)
            return;
    }
    EndWithoutAsking();
}

void CListDlg::EndWithoutAsking()
{
    if (m_bEnding)
        return;
    m_bEnding = true;
    m_pTray.reset();
    if (isVisible())
        RememberListPosition(this);
    if (m_bLoggedIn)
        RegisterWithServer(false);
    StopLobbyListener();
    QDialog::done(QDialog::Rejected);
}

void CListDlg::OnBnClickedSettings()
{
    if (m_pSettingsDlg)
        return RaiseChatWindow(m_pSettingsDlg);
    m_pSettingsDlg = new CSettingsDlg(this);
    m_pSettingsDlg->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to this window only, and without a loop of its own: chats and the
    // lobby go on while it is open.
    m_pSettingsDlg->open();
}

void CListDlg::OnNMDblclkUserList(const QModelIndex& index)
{
    if (!index.isValid()) // beside the rows there is nobody to invite
        return;
    const UserEntry row = m_rows->Row(index.row());
    // A chat with this user is open: bring it forward instead of inviting again.
    if (QWidget* open = m_chatWindows.Find(row)) {
        RaiseChatWindow(open);
        return;
    }
    QPointer<CListDlg> self(this);
    InviteToChat(row, [self, row](QWidget* window) {
        if (self && window)
            self->m_chatWindows.Add(row, window);
    });
}

void CListDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnNMDblclkUserList(m_listCtrl->currentIndex());
        return;
    }
    QDialog::keyPressEvent(event);
}

void CListDlg::StopLobbyListener()
{
    m_bShowLists = false;
    // The listener never waits for this window, so it ends at once when asked.
    m_pListener.reset();
    m_listenSocket.Close();
}

void CListDlg::SaveRowsForObserver() const
{
    // Test hook (TALVANE_ROWS_FILE): the rows as "ip<TAB>port" lines, replaced whole.
    QSaveFile file(m_strRowsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    for (const UserEntry& user : m_users.Entries())
        file.write(QStringLiteral("%1\t%2\n").arg(QString::fromStdU16String(user.ip)).arg(user.port).toUtf8());
    file.commit();
}
