#pragma once
// What the sign-up and account-change dialogs share: a form of fields, a
// status line under it that says what is wrong without closing, and one
// request to the server at a time, during which the fields are read-only
// and Cancel (Esc) stops the request instead of closing. What takes long to
// make before it is sent (a verifier) is made on a worker, the same way.

#include "server_address.h"
#include "worker_job.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class LobbyExchange;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
struct ExchangeResult;

class CAccountFormDlg : public QDialog {
    Q_OBJECT
public:
    ~CAccountFormDlg() override;

    QString StatusText() const;
    void reject() override;

protected:
    CAccountFormDlg(const ServerEndpoint& server, const QString& title, const QString& okText, QWidget* parent);

    // A named field; a secret one shows no text and is wiped when the dialog goes.
    QLineEdit* AddField(const QString& label, const char* name, bool bSecret = false);
    // The status line says it; focus goes to the field, if any.
    void Say(const QString& text, QLineEdit* field);
    // Sends the request; OnAnswered gets its end.
    void Send(LobbyExchange* exchange, const QString& busyText);
    // Runs make on a worker, then then with what it made on this thread;
    // busy meanwhile, and Cancel drops it. make must not touch the dialog.
    template <typename T>
    void Prepare(std::function<T()> make, std::function<void(T&)> then, const QString& busyText);
    // A request or its preparation is under way.
    bool Sending() const;
    virtual void OnAnswered(const ExchangeResult& result) = 0;
    // "서버 …에 연결하지 못했습니다: …".
    QString NotReachedText(int error) const;

    const ServerEndpoint m_server;

private:
    void ShowBusy(bool bBusy, const QString& busyText = {});
    void StartPreparing(WorkerJob::Work work, const QString& busyText);
    void EndPreparing();

    QFormLayout* m_form = nullptr;
    QLabel* m_staticStatus = nullptr;
    QPushButton* m_ok = nullptr;
    std::vector<QLineEdit*> m_fields;
    std::vector<QLineEdit*> m_secrets;
    QPointer<LobbyExchange> m_exchange;
    std::unique_ptr<WorkerJob> m_preparing;
};

template <typename T>
void CAccountFormDlg::Prepare(std::function<T()> make, std::function<void(T&)> then, const QString& busyText)
{
    StartPreparing(
        [this, make = std::move(make), then = std::move(then)](std::stop_token) mutable -> WorkerJob::Finish {
            auto made = std::make_shared<T>(make());
            make = {}; // what it held (a password) goes here, once used
            return [this, made, then = std::move(then)] {
                EndPreparing();
                then(*made);
            };
        },
        busyText);
}
