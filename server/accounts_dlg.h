#pragma once
// The server's accounts: ID, 대화명, when each was made and last signed in.
// A selected account is removed after a question, and its entry leaves the
// lobby at once.

#include <QDialog>

class CQuenrowDoc;
class QPushButton;
class QTableWidget;

class CAccountsDlg : public QDialog {
public:
    CAccountsDlg(CQuenrowDoc* pDoc, QWidget* parent = nullptr);

    // Reads the accounts anew.
    void Refresh();
    // Asks, then removes the selected account.
    void OnRemove();
    QTableWidget* Table() const { return m_pTable; }

private:
    CQuenrowDoc* const m_pDoc;
    QTableWidget* m_pTable = nullptr;
    QPushButton* m_pRemove = nullptr;
};
