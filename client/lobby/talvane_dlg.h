#pragma once
// The login dialog. OK checks the "서버" field and logs in to that server
// while the dialog stays, saying so; once the server has answered, the
// dialog is accepted and hands its session to the list window. Cancel (Esc,
// close box) stops a LOGIN under way and keeps the fields, and otherwise
// ends the program. ID and password are not sent; the ID names this side in
// its chat panels.

#include "lobby_session.h"
#include "server_address.h"

#include <QDialog>
#include <QIcon>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class CTalvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTalvaneDlg(QWidget* parent = nullptr);

    // Sign-up is not offered: the button does nothing.
    void OnBnClickedSignUp() {}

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
    void OnLoginFailed(const QString& why);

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
};
