#pragma once
// The login dialog. OK checks the "서버" field and logs in to that server
// while the dialog stays, saying so; once the server has answered, the
// dialog is accepted and hands its session to the list window. Cancel (Esc,
// close box) stops a LOGIN under way and keeps the fields, and otherwise
// ends the program. Without a password it is a plain LOGIN, and the ID only
// names this side in its chat panels; with one it signs in to the account
// of the ID. "가입하기" makes an account and signs in with it.

#include "lobby_session.h"
#include "scram.h"
#include "server_address.h"

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <memory>
#include <optional>

class CSignUpDlg;
class QLabel;
class QLineEdit;
class QPushButton;

class CTalvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTalvaneDlg(QWidget* parent = nullptr);

    // Opens the sign-up dialog; once the account exists it signs in with it.
    void OnBnClickedSignUp();
    CSignUpDlg* SignUpDialog() const;

    void SetServerText(const QString& text);
    QString ServerText() const;
    void SetIdText(const QString& text);
    QString IdText() const;
    // The server the last accepted OK chose.
    const ServerEndpoint& Server() const { return m_server; }

    // OK: a server that cannot be used gets a box naming what was typed, and
    // the dialog stays; otherwise LOGIN starts.
    void accept() override;
    // Cancel: stops a LOGIN under way, or ends the dialog when none is.
    void reject() override;
    bool Connecting() const { return m_session != nullptr && !m_bLoggedIn; }
    QString StatusText() const;
    // The session that logged in; the dialog keeps nothing of it.
    std::unique_ptr<CLobbySession> TakeSession() { return std::move(m_session); }

protected:
    // Minimised, the dialog shows its icon in the middle of the client area.
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowConnecting(bool connecting);
    // A session for the server the fields name; false (after a box) when none.
    bool MakeSession();
    void StartSession(std::optional<SecretString> password);
    void OnLoginFailed(const QString& why);
    void OnAccountRefused(const AccountReply& reply);
    // Asks whether to go on with a plain LOGIN, and does when told so.
    void OnAccountsUnsupported();
    void OnAccountCreated();
    void ClearPassword();

    QIcon m_hIcon;
    QPushButton* m_ok = nullptr;
    QLabel* m_staticStatus = nullptr;
    std::unique_ptr<CLobbySession> m_session;
    bool m_bLoggedIn = false;
    bool m_bEndWhenAnswered = false; // a signal came while LOGIN was under way
    QLineEdit* m_editId = nullptr;
    QLineEdit* m_editServer = nullptr;
    QLineEdit* m_editPassword = nullptr;
    ServerEndpoint m_server = LoopbackServer();
    QPointer<CSignUpDlg> m_pSignUpDlg;
};
