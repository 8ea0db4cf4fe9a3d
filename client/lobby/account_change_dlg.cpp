#include "account_change_dlg.h"

#include "account_requests.h"
#include "account_rules.h"
#include "lobby_exchange.h"

#include <QLineEdit>

CAccountChangeDlg::CAccountChangeDlg(const ServerEndpoint& server, const QString& id, const QString& nickname,
                                     QWidget* parent)
    : CAccountFormDlg(server, QStringLiteral("계정 바꾸기 - %1").arg(id), QStringLiteral("바꾸기"), parent),
      m_strId(id), m_strNickname(nickname)
{
    m_editCurrent = AddField(QStringLiteral("지금 비밀번호"), "currentPassword", true);
    m_editNickname = AddField(QStringLiteral("대화명"), "changeNickname");
    m_editNickname->setText(nickname);
    m_editPassword = AddField(QStringLiteral("새 비밀번호"), "newPassword", true);
    m_editConfirm = AddField(QStringLiteral("새 비밀번호 확인"), "newConfirm", true);
    m_editPassword->setPlaceholderText(QStringLiteral("비워 두면 그대로"));
    m_editCurrent->setFocus();
}

CAccountChangeDlg::~CAccountChangeDlg() = default;

void CAccountChangeDlg::accept()
{
    if (Sending())
        return;
    if (m_editCurrent->text().isEmpty())
        return Say(QStringLiteral("지금 비밀번호를 입력하십시오."), m_editCurrent);
    const auto nickname =
        NormalisedNickname(m_editNickname->text().normalized(QString::NormalizationForm_C).toStdU16String());
    if (!nickname)
        return Say(AccountRefusalText({AccountStatus::NameNotAllowed, 0, {}}), m_editNickname);
    if (m_editPassword->text() != m_editConfirm->text()) {
        m_editConfirm->clear();
        return Say(QStringLiteral("새 비밀번호가 서로 다릅니다. 다시 입력하십시오."), m_editConfirm);
    }
    ChangeRecord change;
    if (QString::fromStdU16String(*nickname) != m_strNickname)
        change.nickname = *nickname;
    if (m_editPassword->text().isEmpty()) {
        if (change.nickname.empty())
            return Say(QStringLiteral("바꿀 것이 없습니다."), m_editNickname);
        return SendChange(change);
    }
    auto password = std::make_shared<SecretString>(SecretOf(m_editPassword->text()));
    Prepare<std::optional<VerifierFields>>(
        [password] { return MakeVerifierFields(*password); },
        [this, change](std::optional<VerifierFields>& fields) mutable {
            if (!fields)
                return Say(QStringLiteral("이 비밀번호는 쓸 수 없습니다. 다른 비밀번호를 고르십시오."), m_editPassword);
            change.verifier = *fields;
            SendChange(change);
        },
        QStringLiteral("새 비밀번호를 준비하는 중…"));
}

void CAccountChangeDlg::SendChange(const ChangeRecord& change)
{
    m_talk = std::make_shared<ScramTalk>(m_strId, SecretOf(m_editCurrent->text()));
    m_talk->change = change;
    const Bytes opening = EncodeAccountOpening(AccountAction::Change, u"", BytesOf(m_talk->first.value_or("")));
    Send(new LobbyExchange(Socket::CreateTcp(), m_server.SocketAddress(), [opening](const Socket&) { return opening; },
                           ScramReader(m_talk), this),
         QStringLiteral("서버 %1에 바꾸는 중…").arg(m_server.Describe()));
}

void CAccountChangeDlg::OnAnswered(const ExchangeResult& result)
{
    const AccountOutcome outcome = AccountOutcomeOf(result, m_talk.get());
    m_talk.reset();
    switch (outcome.kind) {
    case AccountOutcome::Kind::Answered:
        if (outcome.reply.status == AccountStatus::Ok)
            return QDialog::accept();
        if (outcome.reply.status == AccountStatus::NameNotAllowed)
            return Say(AccountRefusalText(outcome.reply), m_editNickname);
        WipeField(m_editCurrent);
        return Say(AccountRefusalText(outcome.reply), m_editCurrent);
    case AccountOutcome::Kind::Unproved:
        return Say(QStringLiteral("서버가 이 계정을 알고 있음을 증명하지 못해 아무것도 바꾸지 않았습니다."), nullptr);
    case AccountOutcome::Kind::Unsupported:
        return Say(QStringLiteral("이 서버는 계정을 지원하지 않습니다"), nullptr);
    case AccountOutcome::Kind::NotReached:
        break;
    }
    Say(NotReachedText(outcome.error), nullptr);
}
