#include "account_form_dlg.h"

#include "account_requests.h"
#include "lobby_exchange.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

CAccountFormDlg::CAccountFormDlg(const ServerEndpoint& server, const QString& title, const QString& okText,
                                 QWidget* parent)
    : QDialog(parent), m_server(server)
{
    setWindowTitle(title);
    m_form = new QFormLayout;
    m_staticStatus = new QLabel;
    m_staticStatus->setObjectName(QStringLiteral("status"));
    m_staticStatus->setTextFormat(Qt::PlainText);
    m_staticStatus->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setText(okText);
    m_ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("취소"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(m_form);
    layout->addWidget(m_staticStatus);
    layout->addWidget(buttons);
    setMinimumWidth(340);
}

CAccountFormDlg::~CAccountFormDlg()
{
    for (QLineEdit* edit : m_secrets)
        WipeField(edit);
}

QLineEdit* CAccountFormDlg::AddField(const QString& label, const char* name, bool bSecret)
{
    QLineEdit* edit = AddAccountField(m_form, label, name, bSecret);
    m_fields.push_back(edit);
    if (bSecret)
        m_secrets.push_back(edit);
    return edit;
}

QString CAccountFormDlg::StatusText() const
{
    return m_staticStatus->text();
}

void CAccountFormDlg::Say(const QString& text, QLineEdit* field)
{
    m_staticStatus->setText(text);
    if (field) {
        field->setFocus();
        field->selectAll();
    }
}

void CAccountFormDlg::Send(LobbyExchange* exchange, const QString& busyText)
{
    m_exchange = exchange;
    connect(exchange, &LobbyExchange::finished, this, [this](const ExchangeResult& result) {
        m_exchange->deleteLater();
        m_exchange.clear();
        ShowBusy(false);
        OnAnswered(result);
    });
    ShowBusy(true, busyText);
    exchange->Start();
}

bool CAccountFormDlg::Sending() const
{
    return !m_exchange.isNull() || m_preparing;
}

void CAccountFormDlg::StartPreparing(WorkerJob::Work work, const QString& busyText)
{
    try {
        m_preparing = std::make_unique<WorkerJob>(std::move(work));
    } catch (const std::system_error&) {
        return Say(QStringLiteral("작업을 시작할 수 없습니다."), nullptr);
    }
    ShowBusy(true, busyText);
}

void CAccountFormDlg::EndPreparing()
{
    m_preparing.reset();
    ShowBusy(false);
}

void CAccountFormDlg::reject()
{
    // Cancel stops an attempt under way first, and keeps the fields.
    if (m_exchange || m_preparing) {
        delete m_exchange.data();
        m_preparing.reset();
        ShowBusy(false);
        m_staticStatus->clear();
        return;
    }
    QDialog::reject();
}

QString CAccountFormDlg::NotReachedText(int error) const
{
    return QStringLiteral("서버 %1에 연결하지 못했습니다: %2")
        .arg(m_server.Describe(), QString::fromStdString(SocketErrorText(error)));
}

void CAccountFormDlg::ShowBusy(bool bBusy, const QString& busyText)
{
    if (bBusy)
        m_staticStatus->setText(busyText);
    m_ok->setEnabled(!bBusy);
    for (QLineEdit* edit : m_fields)
        edit->setReadOnly(bBusy);
}
