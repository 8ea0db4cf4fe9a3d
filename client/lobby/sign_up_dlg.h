#pragma once
// The sign-up dialog: ID, 대화명, password and its confirmation, in that
// tab order. OK (Enter) checks them here first and then asks the server,
// saying what is wrong without closing; Esc cancels. The verifier is made
// on this machine: the password never leaves it.

#include "account_form_dlg.h"
#include "account_protocol.h"
#include "scram.h"

#include <optional>

class CSignUpDlg : public CAccountFormDlg {
    Q_OBJECT
public:
    CSignUpDlg(const ServerEndpoint& server, const QString& id, QWidget* parent = nullptr);

    void accept() override;
    QString Id() const;
    // The password typed, once the account exists; the fields are cleared.
    SecretString TakePassword();

signals:
    // The server made the account: sign in with Id() and TakePassword().
    void accountCreated();
    // The server closed at the account code.
    void accountsUnsupported();

private:
    // True when the fields may be sent; otherwise it said what is wrong.
    bool CheckFields();
    void SendSignUp(const std::optional<SignUpRecord>& record);
    void OnAnswered(const ExchangeResult& result) override;

    QLineEdit* m_editId = nullptr;
    QLineEdit* m_editNickname = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editConfirm = nullptr;
};
