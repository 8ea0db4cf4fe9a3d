#include "sign_up_dlg.h"

#include "account_requests.h"
#include "account_rules.h"
#include "lobby_exchange.h"
#include "lobby_session.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CSignUpDlg::CSignUpDlg(const ServerEndpoint& server, const QString& id, QWidget* parent)
    : QDialog(parent), m_server(server)
{
    setWindowTitle(QStringLiteral("가입하기"));
    auto* form = new QFormLayout;
    m_editId = AddAccountField(form, QStringLiteral("ID"), "signUpId");
    m_editId->setText(id);
    m_editId->setMaxLength(20);
    m_editNickname = AddAccountField(form, QStringLiteral("대화명"), "signUpNickname");
    m_editPassword = AddAccountField(form, QStringLiteral("비밀번호"), "signUpPassword", true);
    m_editConfirm = AddAccountField(form, QStringLiteral("비밀번호 확인"), "signUpConfirm", true);

    m_staticStatus = new QLabel;
    m_staticStatus->setObjectName(QStringLiteral("status"));
    m_staticStatus->setTextFormat(Qt::PlainText);
    m_staticStatus->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(QStringLiteral("가입"));
    m_ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("취소"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSignUpDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSignUpDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_staticStatus);
    layout->addWidget(buttons);
    setMinimumWidth(320);
    m_editId->setFocus();
}

CSignUpDlg::~CSignUpDlg()
{
    WipeField(m_editPassword);
    WipeField(m_editConfirm);
}

QString CSignUpDlg::Id() const
{
    return m_editId->text().trimmed();
}

QString CSignUpDlg::StatusText() const
{
    return m_staticStatus->text();
}

SecretString CSignUpDlg::TakePassword()
{
    SecretString password = SecretOf(m_editPassword->text());
    WipeField(m_editPassword);
    WipeField(m_editConfirm);
    return password;
}

void CSignUpDlg::Say(const QString& text, QLineEdit* field)
{
    m_staticStatus->setText(text);
    if (field) {
        field->setFocus();
        field->selectAll();
    }
}

QString CSignUpDlg::CheckFields()
{
    if (!IsAllowedAccountId(Id().toStdU16String())) {
        Say(AccountRefusalText({AccountStatus::IdNotAllowed, 0, {}}), m_editId);
        return StatusText();
    }
    if (!NormalisedNickname(m_editNickname->text().toStdU16String())) {
        Say(AccountRefusalText({AccountStatus::NameNotAllowed, 0, {}}), m_editNickname);
        return StatusText();
    }
    if (m_editPassword->text().isEmpty()) {
        Say(QStringLiteral("비밀번호를 입력하십시오."), m_editPassword);
        return StatusText();
    }
    if (m_editPassword->text() != m_editConfirm->text()) {
        m_editConfirm->clear();
        Say(QStringLiteral("비밀번호가 서로 다릅니다. 다시 입력하십시오."), m_editConfirm);
        return StatusText();
    }
    return {};
}

void CSignUpDlg::accept()
{
    if (m_exchange || !CheckFields().isEmpty())
        return;
    const SecretString password = SecretOf(m_editPassword->text());
    const auto record = MakeSignUp(Id(), m_editNickname->text(), password);
    if (!record) {
        Say(QStringLiteral("이 비밀번호는 쓸 수 없습니다. 다른 비밀번호를 고르십시오."), m_editPassword);
        return;
    }
    const Bytes request = EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp(*record));
    m_exchange = new LobbyExchange(
        Socket::CreateTcp(), m_server.SocketAddress(), [request](const Socket&) { return request; }, SignUpReader(),
        this);
    connect(m_exchange, &LobbyExchange::finished, this, &CSignUpDlg::OnAnswered);
    ShowBusy(true);
    m_exchange->Start();
}

void CSignUpDlg::reject()
{
    // Cancel stops an attempt under way first, and keeps the fields.
    if (m_exchange) {
        delete m_exchange.data();
        ShowBusy(false);
        m_staticStatus->clear();
        return;
    }
    QDialog::reject();
}

void CSignUpDlg::OnAnswered(const ExchangeResult& result)
{
    m_exchange->deleteLater();
    m_exchange.clear();
    ShowBusy(false);
    const AccountOutcome outcome = AccountOutcomeOf(result);
    switch (outcome.kind) {
    case AccountOutcome::Kind::Answered:
        switch (outcome.reply.status) {
        case AccountStatus::Ok:
            emit accountCreated();
            return;
        case AccountStatus::IdTaken:
        case AccountStatus::IdNotAllowed:
            return Say(AccountRefusalText(outcome.reply), m_editId);
        case AccountStatus::NameNotAllowed:
            return Say(AccountRefusalText(outcome.reply), m_editNickname);
        default:
            return Say(AccountRefusalText(outcome.reply), nullptr);
        }
    case AccountOutcome::Kind::Unsupported:
        emit accountsUnsupported();
        return;
    case AccountOutcome::Kind::NotReached:
    case AccountOutcome::Kind::Unproved:
        break;
    }
    Say(QStringLiteral("서버 %1에 연결하지 못했습니다: %2")
            .arg(m_server.Describe(), QString::fromStdString(SocketErrorText(outcome.error))),
        nullptr);
}

void CSignUpDlg::ShowBusy(bool bBusy)
{
    if (bBusy)
        m_staticStatus->setText(QStringLiteral("서버 %1에 가입하는 중…").arg(m_server.Describe()));
    m_ok->setEnabled(!bBusy);
    for (QLineEdit* edit : {m_editId, m_editNickname, m_editPassword, m_editConfirm})
        edit->setReadOnly(bBusy);
}
