#pragma once
// Changing the signed-in account's 대화명 or password (from "설정"). The
// current password authenticates first, by SCRAM as a sign-in does; a new
// password leaves this machine only as a verifier. Says what is wrong
// without closing; closes once the server has taken the change.

#include "server_address.h"

#include <QDialog>
#include <QPointer>

class LobbyExchange;
class QLabel;
class QLineEdit;
class QPushButton;
struct ExchangeResult;
struct ScramTalk;

class CAccountChangeDlg : public QDialog {
    Q_OBJECT
public:
    CAccountChangeDlg(const ServerEndpoint& server, const QString& id, const QString& nickname,
                      QWidget* parent = nullptr);
    ~CAccountChangeDlg() override;

    void accept() override;
    void reject() override;
    QString StatusText() const;

private:
    void OnAnswered(const ExchangeResult& result);
    void Say(const QString& text, QLineEdit* field);
    void ShowBusy(bool bBusy);

    const ServerEndpoint m_server;
    const QString m_strId;
    const QString m_strNickname;
    QLineEdit* m_editCurrent = nullptr;
    QLineEdit* m_editNickname = nullptr;
    QLineEdit* m_editPassword = nullptr;
    QLineEdit* m_editConfirm = nullptr;
    QPushButton* m_ok = nullptr;
    QLabel* m_staticStatus = nullptr;
    QPointer<LobbyExchange> m_exchange;
    std::shared_ptr<ScramTalk> m_talk;
};
