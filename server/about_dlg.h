/*
 * Declares the About dialog, whose child widgets are public and owned by the dialog.
 */
#pragma once
// The About box (template 100).

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    QLabel* m_pIcon = nullptr;
    QLabel* m_pVersion = nullptr;
    QPushButton* m_pOk = nullptr;
};
