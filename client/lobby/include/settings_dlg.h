#pragma once
// The "설정" dialog: the options of the client, read from the settings store
// when it opens and written back on OK. Cancel (Esc, close box) changes nothing.

#include <QDialog>
#include <functional>

class QCheckBox;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    // changeAccount: what "계정 바꾸기..." does; without it (no account) the button is not shown.
    explicit CSettingsDlg(QWidget* parent = nullptr, std::function<void()> changeAccount = {});

    void accept() override;

    QCheckBox* NotificationsBox() const { return m_checkNotifications; }
    QCheckBox* HistoryBox() const { return m_checkHistory; }
    QCheckBox* AskBeforeReceivingBox() const { return m_checkAskBeforeReceiving; }

private:
    QCheckBox* m_checkNotifications = nullptr;
    QCheckBox* m_checkHistory = nullptr;
    QCheckBox* m_checkAskBeforeReceiving = nullptr;
};
