#pragma once
// The login dialog. Nothing of it goes to the server: OK leads to the list
// window, Cancel (Esc, close box) ends the program. The ID names this side in
// its chat panels.

#include <QDialog>
#include <QIcon>

class QLineEdit;

class CTalvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTalvaneDlg(QWidget* parent = nullptr);

    // Sign-up is not offered: the button does nothing.
    void OnBnClickedSignUp() {}
    QString UserId() const;

protected:
    // Minimised, the dialog shows its icon in the middle of the client area.
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_hIcon;
    QLineEdit* m_editId = nullptr;
};
