#pragma once
// The table of online users that fills the main window. Row i shows entry i of
// the registry; the push reads each client's address and port from its row.

#include <QTableWidget>

class CQuenrowView : public QTableWidget {
public:
    explicit CQuenrowView(QWidget* parent = nullptr);

    // Sets up the four columns and the table's look. Safe to run again: the
    // table keeps exactly four columns and its rows.
    void OnInitialUpdate();

    void InsertRow(int nRow, const QString& strColumn0);
    void SetCellText(int nRow, int nColumn, const QString& strText);
    void DeleteRow(int nRow);
    QString CellText(int nRow, int nColumn) const;
};
