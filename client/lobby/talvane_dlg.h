#pragma once
// The login dialog. OK checks the "서버" field and leads to the list window;
// Cancel (Esc, close box) ends the program. ID and password are not sent;
// the ID names this side in its chat panels.

#include "server_address.h"

#include <QDialog>
#include <QIcon>
#include <optional>

class QLineEdit;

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
    // the dialog stays.
    void accept() override;

protected:
    // Minimised, the dialog shows its icon in the middle of the client area.
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_hIcon;
    QLineEdit* m_editId = nullptr;
    QLineEdit* m_editServer = nullptr;
    ServerEndpoint m_server = LoopbackServer();
};
