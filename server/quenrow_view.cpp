#include "quenrow_view.h"

#include <QHeaderView>

namespace {

struct Column {
    const char* heading;
    int width;
};

const Column kColumns[] = {
    {"IP", 130},
    {"Port", 70},
    {"ID", 100},
    {"사용자 대화명", 200},
};

} // namespace

CQuenrowView::CQuenrowView(QWidget* parent) : QTableWidget(parent)
{
    // The registry may write rows before the window's first update.
    OnInitialUpdate();
}

void CQuenrowView::OnInitialUpdate()
{
    setColumnCount(static_cast<int>(std::size(kColumns)));
    for (int c = 0; c < columnCount(); ++c) {
        auto* header = new QTableWidgetItem(QString::fromUtf8(kColumns[c].heading));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setHorizontalHeaderItem(c, header);
        setColumnWidth(c, kColumns[c].width);
    }
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
}

void CQuenrowView::InsertRow(int nRow, const QString& strColumn0)
{
    insertRow(nRow);
    setItem(nRow, 0, new QTableWidgetItem(strColumn0));
}

void CQuenrowView::SetCellText(int nRow, int nColumn, const QString& strText)
{
    if (QTableWidgetItem* cell = item(nRow, nColumn))
        cell->setText(strText);
    else
        setItem(nRow, nColumn, new QTableWidgetItem(strText));
}

void CQuenrowView::DeleteRow(int nRow)
{
    removeRow(nRow);
}

QString CQuenrowView::CellText(int nRow, int nColumn) const
{
    const QTableWidgetItem* cell = item(nRow, nColumn);
    return cell ? cell->text() : QString();
}
