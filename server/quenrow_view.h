#pragma once
// The table of online users: a view of the registry, row i showing entry i.

#include <QTableView>

class CUserRegistry;

class CQuenrowView : public QTableView {
public:
    explicit CQuenrowView(QWidget* parent = nullptr);

    void SetRegistry(CUserRegistry* pRegistry);
    // Sets up the four columns and the table's look. Safe to run again: the
    // table keeps exactly four columns and its rows.
    void OnInitialUpdate();

    int rowCount() const;
    int columnCount() const;
    QString CellText(int nRow, int nColumn) const;
};
