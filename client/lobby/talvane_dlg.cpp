/*
 * Runs the login dialog and the one session it may have under way. accept() stores the chosen
 * server through MakeSession(), and StartSession() then creates the session, whose signals end in
 * QDialog::accept() or in a handler that drops it and frees the fields again. Connecting() is
 * derived from m_session and m_bLoggedIn, so the failure handlers must let go of the session
 * before another login can start. Signing up goes through CSignUpDlg and comes back to
 * StartSession() with the new password.
 */
#include "talvane_dlg.h"

#include "account_requests.h"
#include "account_rules.h"
#include "app_icon.h"
#include "list_dlg.h"
#include "lobby_templates.h"
#include "message_box.h"
#include "sign_up_dlg.h"
#include "termination.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace {

constexpr int STATUS_HEIGHT_DLU = 12;

template <typename T>
T* Place(const ControlTemplate& c, T* control)
{
    if (c.name)
        control->setObjectName(QLatin1String(c.name));
    control->setGeometry(DluRect(c));
    return control;
}

QPushButton* Button(QWidget* parent, const ControlTemplate& c)
{
    return Place(c, new QPushButton(QString::fromUtf8(c.text), parent));
}

} // namespace

CTalvaneDlg::CTalvaneDlg(QWidget* parent) : QDialog(parent), m_hIcon(AppIcon())
{
    setWindowTitle(QString::fromUtf8(TALVANE_DIALOG.caption));
    setWindowIcon(m_hIcon);
    // The template's size and a status line below it.
    setFixedSize(DluSize(TALVANE_DIALOG) + QSize(0, DluToPixelsY(STATUS_HEIGHT_DLU)));
    setFont(DialogFont(TALVANE_DIALOG));

    // Created in template order, which is also the tab order.
    m_ok = Button(this, TALVANE_OK);
    m_ok->setDefault(true);
    QPushButton* cancel = Button(this, TALVANE_CANCEL);
    m_editId = Place(TALVANE_ID_EDIT, new QLineEdit(this));
    m_editServer = Place(TALVANE_SERVER_EDIT, new QLineEdit(QStringLiteral("127.0.0.1"), this));
    m_editPassword = Place(TALVANE_PASSWORD_EDIT, new QLineEdit(this));
    m_editPassword->setEchoMode(QLineEdit::Password);
    Place(TALVANE_ID_LABEL, new QLabel(QString::fromUtf8(TALVANE_ID_LABEL.text), this));
    Place(TALVANE_SERVER_LABEL, new QLabel(QString::fromUtf8(TALVANE_SERVER_LABEL.text), this));
    Place(TALVANE_PASSWORD_LABEL, new QLabel(QString::fromUtf8(TALVANE_PASSWORD_LABEL.text), this));
    QPushButton* signUp = Button(this, TALVANE_SIGNUP);
    m_staticStatus = new QLabel(this);
    m_staticStatus->setObjectName(QStringLiteral("status"));
    m_staticStatus->setTextFormat(Qt::PlainText);
    // Starts where the template ends, in the strip added to the fixed size. With a template 200
    // units wide the label runs from 7 to 193, a margin of 7 on both sides.
    m_staticStatus->setGeometry(DluRect(7, TALVANE_DIALOG.height, TALVANE_DIALOG.width - 14, STATUS_HEIGHT_DLU - 2));

    // Typing starts in the ID field; Enter there still presses OK.
    m_editId->setFocus();

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(signUp, &QPushButton::clicked, this, &CTalvaneDlg::OnBnClickedSignUp);
}

void CTalvaneDlg::paintEvent(QPaintEvent* event)
{
    if (!isMinimized()) {
        QDialog::paintEvent(event);
        return;
    }
    const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize);
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    // The added 1 rounds an odd gap up: width 37 and icon 32 give (37 - 32 + 1) / 2 = 3.
    const int x = (width() - iconSize + 1) / 2;
    const int y = (height() - iconSize + 1) / 2;
    m_hIcon.paint(&painter, x, y, iconSize, iconSize);
}

void CTalvaneDlg::SetServerText(const QString& text)
{
    m_editServer->setText(text);
}

QString CTalvaneDlg::ServerText() const
{
    return m_editServer->text();
}

void CTalvaneDlg::SetIdText(const QString& text)
{
    m_editId->setText(text);
}

QString CTalvaneDlg::IdText() const
{
    return m_editId->text();
}

bool CTalvaneDlg::MakeSession()
{
    QString error;
    const auto server = ChooseServer(ServerText(), &error);
    if (!server) {
        ShowMessageBox(windowTitle(), error, BoxIcon::Error);
        m_editServer->setFocus();
        m_editServer->selectAll();
        return false;
    }
    // Written on success only, so a bad entry leaves the earlier server in place. No session is
    // created here; StartSession() connects to what m_server holds.
    m_server = *server;
    return true;
}

void CTalvaneDlg::accept()
{
    // The first test keeps a second OK from replacing a session that is still waiting for its
    // answer.
    if (Connecting() || !MakeSession())
        return;
    if (m_editPassword->text().isEmpty())
        return StartSession(std::nullopt);
    if (!IsAllowedAccountId(IdText().trimmed().toStdU16String())) {
        // No account can have it: said as any wrong ID would be.
        return OnAccountRefused({AccountStatus::WrongCredentials, 0, {}});
    }
    StartSession(SecretOf(m_editPassword->text()));
}

void CTalvaneDlg::StartSession(std::optional<SecretString> password)
{
    // An account ID is trimmed as accept() checked it, while a plain login passes the text as
    // typed.
    m_session = std::make_unique<CLobbySession>(m_server, password ? IdText().trimmed() : IdText());
    connect(m_session.get(), &CLobbySession::loggedIn, this, [this] {
        m_bLoggedIn = true;
        ShowConnecting(false);
        ClearPassword();
        // The base method, since this class's accept() would start over from the fields. m_session
        // stays for TakeSession().
        QDialog::accept();
    });
    connect(m_session.get(), &CLobbySession::loginFailed, this, &CTalvaneDlg::OnLoginFailed);
    connect(m_session.get(), &CLobbySession::accountRefused, this, &CTalvaneDlg::OnAccountRefused);
    connect(m_session.get(), &CLobbySession::accountsUnsupported, this, &CTalvaneDlg::OnAccountsUnsupported);
    // Comes before the start, so that an answer signalled from within the call is not followed by
    // the connecting state.
    ShowConnecting(true);
    if (password)
        m_session->SignIn(std::move(*password));
    else
        m_session->Login();
}

void CTalvaneDlg::ClearPassword()
{
    QString text = m_editPassword->text();
    m_editPassword->clear();
    text.fill(QChar(0));
}

void CTalvaneDlg::OnAccountRefused(const AccountReply& reply)
{
    // Null when accept() refused the ID itself. Otherwise the session is emitting the signal that
    // led here, so it is deleted later and not destroyed under its own call.
    if (m_session)
        m_session.release()->deleteLater();
    ShowConnecting(false);
    if (m_bEndWhenAnswered)
        return QDialog::reject();
    ShowMessageBox(windowTitle(), AccountRefusalText(reply), BoxIcon::Error);
    ClearPassword();
    m_editPassword->setFocus();
}

void CTalvaneDlg::OnAccountsUnsupported()
{
    // The signal may come from the sign-up dialog, and then there is no session to drop.
    if (m_session)
        m_session.release()->deleteLater();
    ShowConnecting(false);
    if (m_bEndWhenAnswered)
        return QDialog::reject();
    if (m_pSignUpDlg)
        m_pSignUpDlg->close();
    const bool bPlain = AskQuestion(windowTitle(), QStringLiteral("이 서버는 계정을 지원하지 않습니다.\n계정 없이 로그인할까요?"));
    // The password goes whatever the answer; a yes logs in to the server already in m_server.
    ClearPassword();
    if (bPlain)
        StartSession(std::nullopt);
}

CSignUpDlg* CTalvaneDlg::SignUpDialog() const
{
    return m_pSignUpDlg;
}

void CTalvaneDlg::OnBnClickedSignUp()
{
    // One sign-up dialog at a time. The QPointer turns null once a closed one is deleted, and a
    // new one can open.
    if (m_pSignUpDlg)
        return m_pSignUpDlg->raise();
    if (Connecting() || !MakeSession())
        return;
    m_pSignUpDlg = new CSignUpDlg(m_server, IdText().trimmed(), this);
    m_pSignUpDlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_pSignUpDlg, &CSignUpDlg::accountCreated, this, &CTalvaneDlg::OnAccountCreated);
    connect(m_pSignUpDlg, &CSignUpDlg::accountsUnsupported, this, &CTalvaneDlg::OnAccountsUnsupported);
    // Modal to this dialog only, without a loop of its own.
    m_pSignUpDlg->open();
}

void CTalvaneDlg::OnAccountCreated()
{
    // ID and password are taken before close(), which schedules the dialog's deletion.
    // StartSession() reads the ID back from the login field, so it has to be set first.
    SetIdText(m_pSignUpDlg->Id());
    SecretString password = m_pSignUpDlg->TakePassword();
    m_pSignUpDlg->close();
    StartSession(std::move(password));
}

void CTalvaneDlg::reject()
{
    // Cancel during a login just stops it: the dialog stays open, and a second Cancel ends it.
    if (Connecting()) {
        // Told to end while the server may have registered us already: the
        // answer comes within its limit, and then the client logs out.
        if (TerminationRequested()) {
            // The refusal and failure handlers read this and end the dialog without a box; a login
            // that succeeds still accepts it.
            m_bEndWhenAnswered = true;
            return;
        }
        m_session->CancelLogin();
        m_session.reset();
        ShowConnecting(false);
        return;
    }
    m_session.reset();
    QDialog::reject();
}

void CTalvaneDlg::OnLoginFailed(const QString& why)
{
    // Called from the session's own signal: it goes once that has returned.
    m_session.release()->deleteLater();
    ShowConnecting(false);
    if (m_bEndWhenAnswered) {
        qWarning("%s", qUtf8Printable(why)); // a signal to end never waits for a box
        QDialog::reject();
        return;
    }
    ShowServerNotReached(why);
}

void CTalvaneDlg::ShowConnecting(bool connecting)
{
    m_staticStatus->setText(connecting ? QStringLiteral("서버 %1에 연결하는 중…").arg(m_server.Describe()) : QString());
    m_ok->setEnabled(!connecting);
    for (QLineEdit* edit : {m_editId, m_editServer, m_editPassword})
        edit->setReadOnly(connecting);
}

QString CTalvaneDlg::StatusText() const
{
    return m_staticStatus->text();
}
