/*
 * Builds the settings dialog and stores its choices. The constructor loads the three check boxes
 * from ClientSettings, and accept writes them back, so nothing changes while the dialog is open
 * and Cancel discards the edits. The history folder and settings file are shown for information
 * only. An account button appears only when the caller supplies a callback for it.
 */
#include "settings_dlg.h"

#include "app_icon.h"
#include "chat_history.h"
#include "client_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

CSettingsDlg::CSettingsDlg(QWidget* parent, std::function<void()> changeAccount) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("설정"));
    setWindowIcon(AppIcon());

    m_checkNotifications = new QCheckBox(QStringLiteral("알림 표시"), this);
    m_checkNotifications->setObjectName(QStringLiteral("notifications"));
    m_checkNotifications->setChecked(ClientSettings::ShowNotifications());
    m_checkHistory = new QCheckBox(QStringLiteral("대화 기록 저장"), this);
    m_checkHistory->setObjectName(QStringLiteral("history"));
    m_checkHistory->setChecked(ClientSettings::SaveHistory());
    m_checkAskBeforeReceiving = new QCheckBox(QStringLiteral("파일 받기 전에 묻기"), this);
    m_checkAskBeforeReceiving->setObjectName(QStringLiteral("askBeforeReceiving"));
    m_checkAskBeforeReceiving->setChecked(ClientSettings::AskBeforeReceiving());

    // Where the history and the settings go, so that the user can find them without a chat open.
    auto* folder = new QLabel(HistoryRootFolder(), this);
    folder->setObjectName(QStringLiteral("historyFolder"));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder->setWordWrap(true);
    folder->setEnabled(false);
    // A default-constructed QSettings takes its location from the application's identity, so that
    // must be set before this dialog is built.
    auto* settingsFile = new QLabel(QSettings().fileName(), this);
    settingsFile->setObjectName(QStringLiteral("settingsFile"));
    settingsFile->setTextInteractionFlags(Qt::TextSelectableByMouse);
    settingsFile->setWordWrap(true);
    settingsFile->setEnabled(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingsDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_checkNotifications);
    layout->addWidget(m_checkHistory);
    layout->addWidget(m_checkAskBeforeReceiving);
    layout->addWidget(folder);
    layout->addWidget(settingsFile);
    // An empty function means there is no account to change, and calling one would throw, so no
    // button is made.
    if (changeAccount) {
        auto* account = new QPushButton(QStringLiteral("계정 바꾸기 (대화명, 비밀번호)..."), this);
        account->setObjectName(QStringLiteral("changeAccount"));
        // Push buttons in a dialog are auto-default; turning that off keeps Enter from opening the
        // account change when this button has the focus.
        account->setAutoDefault(false);
        // With the dialog as context object, the connection ends when the dialog is destroyed. The
        // callback doesn't close the dialog or save the check boxes by itself.
        connect(account, &QPushButton::clicked, this, std::move(changeAccount));
        layout->addWidget(account);
    }
    layout->addWidget(buttons);
    // Holds the dialog at its layout's size hint, so the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Runs for OK through the button box. The settings are stored before the base call, which closes
// the dialog and emits its signals, so code that reacts to those already reads the new values.
void CSettingsDlg::accept()
{
    ClientSettings::SetShowNotifications(m_checkNotifications->isChecked());
    ClientSettings::SetSaveHistory(m_checkHistory->isChecked());
    ClientSettings::SetAskBeforeReceiving(m_checkAskBeforeReceiving->isChecked());
    QDialog::accept();
}
