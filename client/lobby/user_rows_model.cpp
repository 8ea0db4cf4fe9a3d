#include "user_rows_model.h"

#include <QHeaderView>
#include <QTableView>

void CUserRowsModel::ReplaceRows(std::vector<UserEntry> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CUserRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CUserRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LIST_COLUMN_COUNT;
}

QVariant CUserRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const UserEntry& user = Row(index.row());
    switch (index.column()) {
    case 0:
        return QString::fromStdU16String(user.ip);
    case 1:
        return QString::number(user.port);
    case 2:
        return QString::fromStdU16String(user.id);
    case 3:
        return QString::fromStdU16String(user.nickname);
    default:
        return {};
    }
}

QVariant CUserRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= LIST_COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(LIST_COLUMNS[section].heading);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void SetUpReportView(QTableView* view)
{
    for (int i = 0; i < LIST_COLUMN_COUNT; ++i)
        view->setColumnWidth(i, LIST_COLUMNS[i].width);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setHighlightSections(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
}
