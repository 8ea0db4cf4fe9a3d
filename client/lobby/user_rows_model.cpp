/*
 * Presents a list of users as a flat read-only table and gives the view showing it its size and
 * look. ReplaceRows() swaps the whole content, and the view then asks data() and headerData() for
 * what it paints. LIST_COLUMNS supplies headings and widths, while data() fixes which field
 * belongs to which column, so a change to the columns has to touch both.
 */
#include "user_rows_model.h"

#include <QStyle>

#include <QHeaderView>
#include <QTableView>

void CUserRowsModel::ReplaceRows(std::vector<UserEntry> rows)
{
    // The rows change inside the reset, which makes attached views drop their old indexes,
    // selection included.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CUserRowsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children.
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
    const UserEntry& user = Row(index.row());
    // Rows named by their account still say where they are.
    if (role == Qt::ToolTipRole)
        return QStringLiteral("%1:%2").arg(QString::fromStdU16String(user.ip)).arg(user.port);
    if (role != Qt::DisplayRole)
        return {};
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

int ReportViewWidth(const QTableView* view)
{
    // Frame on both sides, room for the vertical scroll bar, then the columns: 2 * 1 + 16 + 300
    // gives 318.
    int width = 2 * view->frameWidth() + view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    for (const ListColumn& column : LIST_COLUMNS)
        width += column.width;
    return width;
}

void SetUpReportView(QTableView* view)
{
    // Widths apply to existing header sections, so the view needs its model set before this call.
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
