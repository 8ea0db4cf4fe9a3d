#pragma once
// Changing the signed-in account's 대화명 or password (from "설정"). The
// current password authenticates first, by SCRAM as a sign-in does; a new
// password leaves this machine only as a verifier. Says what is wrong
// without closing; closes once the server has taken the change.

#include "account_form_dlg.h"
#include "account_protocol.h"

#include <memory>

struct ScramTalk;

class CAccountChangeDlg : public CAccountFormDlg {
    Q_OBJECT
public:
    CAccountChangeDlg(const ServerEndpoint& server, const QString& id, const QString& nickname,
                      QWidget* parent = nullptr);
    ~CAccountChangeDlg() override;

    void accept() override;

private:
    // Authenticates with the current password, then sends change.
    void SendChange(const ChangeRecord& change);
    void OnAnswered(const ExchangeResult& result) override;

    const QString m_strId;
    const QString m_strNickname;
    QLineEdit* m_editCurrent = nullptr;
    QLineEdit* m_editNickname = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editConfirm = nullptr;
    std::shared_ptr<ScramTalk> m_talk;
};
