#pragma once
// The rows of the list control, and the client's one copy of the user list:
// four columns, replaced all at once when a list arrives.

#include "lobby_protocol.h"

#include <QAbstractTableModel>

class QTableView;
#include <iterator>
#include <vector>

struct ListColumn {
    const char* heading;
    int width; // pixels
};

constexpr ListColumn LIST_COLUMNS[] = {
    {"IP", 130},
    {"Port", 70},
    {"ID", 100},
    {"사용자 대화명", 200},
};
constexpr int LIST_COLUMN_COUNT = static_cast<int>(std::size(LIST_COLUMNS));

class CUserRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void ReplaceRows(std::vector<UserEntry> rows);
    const UserEntry& Row(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    const std::vector<UserEntry>& Rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<UserEntry> m_rows;
};

// What the list control needs to show every column beside a vertical
// scroll bar, with no horizontal one.
int ReportViewWidth(const QTableView* view);

// The list control as a report view: the columns' widths, one line per
// user, whole rows selected, grid lines.
void SetUpReportView(QTableView* view);
