#pragma once
// The sign-up dialog: ID, 대화명, password and its confirmation, in that
// tab order. OK (Enter) checks them here first and then asks the server,
// saying what is wrong without closing; Esc cancels. The verifier is made
// on this machine: the password never leaves it.

#include "scram.h"
#include "server_address.h"

#include <QDialog>
#include <QPointer>

class LobbyExchange;
class QLabel;
class QLineEdit;
class QPushButton;
struct ExchangeResult;

class CSignUpDlg : public QDialog {
    Q_OBJECT
public:
    CSignUpDlg(const ServerEndpoint& server, const QString& id, QWidget* parent = nullptr);
    ~CSignUpDlg() override;

    void accept() override;
    void reject() override;
    QString StatusText() const;
    QString Id() const;
    // The password typed, once the account exists; the fields are cleared.
    SecretString TakePassword();

signals:
    // The server made the account: sign in with Id() and TakePassword().
    void accountCreated();
    // The server closed at the account code.
    void accountsUnsupported();

private:
    // What is wrong with the fields, or empty; focus goes to the field.
    QString CheckFields();
    void OnAnswered(const ExchangeResult& result);
    void ShowBusy(bool bBusy);
    void Say(const QString& text, QLineEdit* field);

    const ServerEndpoint m_server;
    QLineEdit* m_editId = nullptr;
    QLineEdit* m_editNickname = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editConfirm = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_staticStatus = nullptr;
    QPointer<LobbyExchange> m_exchange;
};
