/*
 * Collects a new account's ID, nickname and password, turns them into a record and asks the server
 * to open the account. accept() checks the fields and hands the work to Prepare(), whose result
 * goes to SendSignUp(); the server's reply then arrives in OnAnswered(). Where one field is at
 * fault, Say() is given that field along with the message. Success is just signalled, because the
 * receiver still has to read Id() and TakePassword() before it closes the dialog.
 */
#include "sign_up_dlg.h"

#include "account_requests.h"
#include "account_rules.h"
#include "lobby_exchange.h"

#include <QLineEdit>

CSignUpDlg::CSignUpDlg(const ServerEndpoint& server, const QString& id, QWidget* parent)
    : CAccountFormDlg(server, QStringLiteral("가입하기"), QStringLiteral("가입"), parent)
{
    m_editId = AddField(QStringLiteral("ID"), "signUpId");
    m_editId->setText(id);
    // A longer ID carried over from the login dialog is cut here: of 23 characters the first 20
    // stay.
    m_editId->setMaxLength(20);
    m_editNickname = AddField(QStringLiteral("대화명"), "signUpNickname");
    m_editPassword = AddField(QStringLiteral("비밀번호"), "signUpPassword", true);
    m_editConfirm = AddField(QStringLiteral("비밀번호 확인"), "signUpConfirm", true);
    m_editId->setFocus();
}

QString CSignUpDlg::Id() const
{
    return m_editId->text().trimmed();
}

SecretString CSignUpDlg::TakePassword()
{
    // Read before the wipe, so a second call would find the fields empty.
    SecretString password = SecretOf(m_editPassword->text());
    WipeField(m_editPassword);
    WipeField(m_editConfirm);
    return password;
}

bool CSignUpDlg::CheckFields()
{
    if (!IsAllowedAccountId(Id().toStdU16String())) {
        Say(AccountRefusalText({AccountStatus::IdNotAllowed, 0, {}}), m_editId);
        return false;
    }
    // Counted as the server stores it: composed.
    if (!NormalisedNickname(m_editNickname->text().normalized(QString::NormalizationForm_C).toStdU16String())) {
        Say(AccountRefusalText({AccountStatus::NameNotAllowed, 0, {}}), m_editNickname);
        return false;
    }
    if (m_editPassword->text().isEmpty()) {
        Say(QStringLiteral("비밀번호를 입력하십시오."), m_editPassword);
        return false;
    }
    // Compared exactly as typed, spaces and case included. The first password stays in its field
    // and the confirmation has to be typed again.
    if (m_editPassword->text() != m_editConfirm->text()) {
        m_editConfirm->clear();
        Say(QStringLiteral("비밀번호가 서로 다릅니다. 다시 입력하십시오."), m_editConfirm);
        return false;
    }
    return true;
}

void CSignUpDlg::accept()
{
    if (Sending() || !CheckFields())
        return;
    // Shared, so that copies of the work function refer to one secret and do not duplicate it.
    auto password = std::make_shared<SecretString>(SecretOf(m_editPassword->text()));
    Prepare<std::optional<SignUpRecord>>(
        [id = Id(), nickname = m_editNickname->text(), password] { return MakeSignUp(id, nickname, *password); },
        [this](std::optional<SignUpRecord>& record) { SendSignUp(record); },
        QStringLiteral("가입 정보를 준비하는 중…"));
}

void CSignUpDlg::SendSignUp(const std::optional<SignUpRecord>& record)
{
    // An empty record means that none could be made from this password, so nothing is sent.
    if (!record)
        return Say(QStringLiteral("이 비밀번호는 쓸 수 없습니다. 다른 비밀번호를 고르십시오."), m_editPassword);
    const Bytes request = EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp(*record));
    Send(new LobbyExchange(Socket::CreateTcp(), m_server.SocketAddress(), [request](const Socket&) { return request; },
                           SignUpReader(), this),
         QStringLiteral("서버 %1에 가입하는 중…").arg(m_server.Describe()));
}

void CSignUpDlg::OnAnswered(const ExchangeResult& result)
{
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
        case AccountStatus::Refused:
            // Closed, at its limits or without accounts: nothing the user typed is wrong.
            return Say(QStringLiteral("서버가 지금은 가입을 받지 않습니다."), nullptr);
        default:
            return Say(AccountRefusalText(outcome.reply), nullptr);
        }
    case AccountOutcome::Kind::Unsupported:
        // No message here: CTalvaneDlg closes this dialog on the signal and asks its own question.
        emit accountsUnsupported();
        return;
    case AccountOutcome::Kind::NotReached:
    case AccountOutcome::Kind::Unproved:
        // The other branches have returned, so these two kinds share the message below.
        break;
    }
    Say(NotReachedText(outcome.error), nullptr);
}
