#pragma once
// The "설정" dialog: the options of the client, read from the settings store
// when it opens and written back on OK. Cancel (Esc, close box) changes nothing.

#include <QDialog>

class QCheckBox;

class CSettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsDlg(QWidget* parent = nullptr);

    void accept() override;

    QCheckBox* NotificationsBox() const { return m_checkNotifications; }
    QCheckBox* HistoryBox() const { return m_checkHistory; }
    QCheckBox* AskBeforeReceivingBox() const { return m_checkAskBeforeReceiving; }

private:
    QCheckBox* m_checkNotifications = nullptr;
    QCheckBox* m_checkHistory = nullptr;
    QCheckBox* m_checkAskBeforeReceiving = nullptr;
};
