#pragma once
// The login dialog. Its fields are not read: OK leads to the list window,
// Cancel (Esc, close box) ends the program.

#include <QDialog>
#include <QIcon>

class CTalvaneDlg : public QDialog {
    Q_OBJECT
public:
    explicit CTalvaneDlg(QWidget* parent = nullptr);

    // Sign-up is not offered: the button does nothing.
    void OnBnClickedSignUp() {}

protected:
    // Minimised, the dialog shows its icon in the middle of the client area.
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_hIcon;
};
