#include "list_dlg.h"

#include "account_change_dlg.h"
#include "app_icon.h"
#include "chat_invitation.h"
#include "lobby_templates.h"
#include "list_position.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "settings_dlg.h"
#include "termination.h"
#include "tray_notifier.h"
#include "user_rows_model.h"

#include <QCoreApplication>
#include <algorithm>
#include <QEventLoop>
#include <QLabel>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>

namespace {

constexpr int STATUS_HEIGHT_DLU = 12;

// Enter opens a chat with the selected user; it never presses a button.
QPushButton* AddButton(QWidget* parent, const ControlTemplate& c)
{
    auto* button = new QPushButton(QString::fromUtf8(c.text), parent);
    button->setObjectName(QLatin1String(c.name));
    button->setGeometry(DluRect(c));
    button->setAutoDefault(false);
    return button;
}

} // namespace

CListDlg::CListDlg(const ServerEndpoint& server, QWidget* parent)
    : CListDlg(std::make_unique<CLobbySession>(server), parent)
{
}

CListDlg::CListDlg(std::unique_ptr<CLobbySession> session, QWidget* parent)
    : QDialog(parent), m_session(std::move(session))
{
    setWindowTitle(QString::fromUtf8(LIST_DIALOG.caption));
    setWindowIcon(AppIcon());
    // The template's size and a status line below it.
    setFixedSize(DluSize(LIST_DIALOG) + QSize(0, DluToPixelsY(STATUS_HEIGHT_DLU)));
    setFont(DialogFont(LIST_DIALOG));

    m_rows = &m_session->Rows();
    m_listCtrl = new QTableView(this);
    m_listCtrl->setObjectName(QLatin1String(LIST_USER_LIST.name));
    m_listCtrl->setGeometry(DluRect(LIST_USER_LIST));
    m_listCtrl->setModel(m_rows);
    m_listCtrl->setFrameShape(QFrame::StyledPanel);

    connect(AddButton(this, LIST_EXIT), &QPushButton::clicked, this, &CListDlg::OnBnClickedCancel);
    connect(AddButton(this, LIST_SETTINGS), &QPushButton::clicked, this, &CListDlg::OnBnClickedSettings);

    m_staticStatus = new QLabel(this);
    m_staticStatus->setObjectName(QStringLiteral("status"));
    m_staticStatus->setTextFormat(Qt::PlainText);
    m_staticStatus->setGeometry(DluRect(7, LIST_DIALOG.height, 172, STATUS_HEIGHT_DLU - 2));
    WidenForColumns();
    connect(m_listCtrl, &QTableView::doubleClicked, this, &CListDlg::OnNMDblclkUserList);

    connect(m_session.get(), &CLobbySession::loggedIn, this, &CListDlg::OnLoggedIn);
    connect(m_session.get(), &CLobbySession::loginFailed, this, &CListDlg::OnLoginFailed);
    connect(m_session.get(), &CLobbySession::loggedOut, this, &CListDlg::OnLoggedOut);
    connect(m_session.get(), &CLobbySession::usersChanged, this, &CListDlg::ShowUsers);
    connect(m_session.get(), &CLobbySession::invitationRefused, this, &CListDlg::NoteRefusedInvitation);
    connect(m_session.get(), &CLobbySession::invitationFromStranger, this, &CListDlg::NoteStrangerInvitation);
    connect(m_session.get(), &CLobbySession::replaced, this,
            [this] { m_staticStatus->setText(QStringLiteral("다른 곳에서 로그인했습니다")); });
}

CListDlg::~CListDlg() = default;

void CListDlg::WidenForColumns()
{
    // The template's width cuts the last column off: the window grows by
    // what the columns lack, the list and the status line with it.
    const int extra = std::max(0, ReportViewWidth(m_listCtrl) - m_listCtrl->width());
    m_listCtrl->resize(m_listCtrl->width() + extra, m_listCtrl->height());
    m_staticStatus->resize(m_staticStatus->width() + extra, m_staticStatus->height());
    setFixedSize(width() + extra, height());
}

void CListDlg::OnInitDialog()
{
    SetUpReportView(m_listCtrl);
    if (m_session->LoggedIn())
        OnLoggedIn();
    else
        m_session->Login();
}

int CListDlg::DoModal()
{
    QEventLoop loop;
    connect(this, &CListDlg::ended, &loop, &QEventLoop::quit);
    OnInitDialog();
    if (!m_bEnded)
        loop.exec();
    return m_bLoginFailed ? SERVER_NOT_REACHED : result();
}

void CListDlg::OnLoggedIn()
{
    const UserEntry& self = m_session->Self();
    setWindowTitle(QStringLiteral("IP:%1, Port:%2").arg(QString::fromStdU16String(self.ip)).arg(self.port));
    ShowUsers();
    if (m_bEnding)
        return;
    RestoreListPosition(this);
    StartTray();
    show();
    // A signal that came while LOGIN was answered ends the client now.
    if (TerminationRequested())
        EndWithoutAsking();
}

void CListDlg::OnLoginFailed(const QString& why)
{
    ShowServerNotReached(why);
    m_bLoginFailed = true;
    m_bEnding = true;
    m_bEnded = true;
    emit ended();
}

void CListDlg::StartTray()
{
    m_pTray = std::make_unique<CTrayNotifier>(CTrayNotifier::Actions{
        [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            RaiseChatWindow(this);
        },
        [this] { OnBnClickedSettings(); }, [this] { done(QDialog::Rejected); }});
    m_pTray->SetUser(OwnName());
}

void CListDlg::OnLoggedOut(bool reached, const QString& why)
{
    // The program ends anyway; it says so by its exit code. Told to end by
    // a signal, it never waits for someone to close a box.
    if (!reached) {
        m_bLogoutFailed = true;
        if (TerminationRequested() && CurrentMessagePresenter()->ShowsWidgets())
            qWarning("%s", qUtf8Printable(why));
        else
            ShowServerNotReached(why);
    }
    m_bEnded = true;
    emit ended();
}

void CListDlg::ShowUsers()
{
    // The rows show themselves (the session's model); the tray learns the own name from the list.
    if (!m_bEnding && m_pTray)
        m_pTray->SetUser(OwnName());
}

QString CListDlg::OwnName() const
{
    // "김철수 (kim)" for an account, the ID typed for a plain LOGIN.
    const UserEntry& self = m_session->Self();
    const QString id = QString::fromStdU16String(self.id).simplified();
    const QString nickname = QString::fromStdU16String(self.nickname).simplified();
    if (nickname.isEmpty() || nickname == id)
        return id;
    return QStringLiteral("%1 (%2)").arg(nickname, id);
}

void CListDlg::NoteRefusedInvitation()
{
    m_staticStatus->setText(QStringLiteral("대기 중인 대화 초대가 너무 많아 %1건을 거절했습니다.").arg(++m_nRefusedInvitations));
}

void CListDlg::NoteStrangerInvitation()
{
    m_staticStatus->setText(QStringLiteral("목록에 없는 주소에서 온 대화 초대 %1건을 받지 않았습니다.").arg(++m_nStrangerInvitations));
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
    QDialog::done(QDialog::Rejected);
    m_session->Logout();
}

void CListDlg::OnBnClickedSettings()
{
    if (m_pSettingsDlg)
        return RaiseChatWindow(m_pSettingsDlg);
    std::function<void()> changeAccount;
    if (m_session->SignedIn())
        changeAccount = [this] { OpenAccountChange(); };
    m_pSettingsDlg = new CSettingsDlg(this, changeAccount);
    m_pSettingsDlg->setAttribute(Qt::WA_DeleteOnClose);
    // Modal to this window only, and without a loop of its own: chats and the
    // lobby go on while it is open.
    m_pSettingsDlg->open();
}

void CListDlg::OpenAccountChange()
{
    if (m_pAccountDlg)
        return RaiseChatWindow(m_pAccountDlg);
    const UserEntry& self = m_session->Self();
    m_pAccountDlg = new CAccountChangeDlg(m_session->Server(), QString::fromStdU16String(self.id),
                                          QString::fromStdU16String(self.nickname), m_pSettingsDlg);
    m_pAccountDlg->setAttribute(Qt::WA_DeleteOnClose);
    m_pAccountDlg->open();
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
    InviteToChat(m_session->Self(), row, [this, row](QWidget* window) { m_chatWindows.Add(row, window); });
}

void CListDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnNMDblclkUserList(m_listCtrl->currentIndex());
        return;
    }
    QDialog::keyPressEvent(event);
}
