/*
 * Shows a registry in a table that can be selected by row but not edited. The constructor sets the
 * look before there is a model, so SetRegistry must run OnInitialUpdate again once the model's
 * columns exist.
 */
#include "quenrow_view.h"

#include "user_registry.h"

#include <QHeaderView>

namespace {

const int kColumnWidths[] = {130, 70, 100, 200};

} // namespace

CQuenrowView::CQuenrowView(QWidget* parent) : QTableView(parent)
{
    OnInitialUpdate();
}

void CQuenrowView::SetRegistry(CUserRegistry* pRegistry)
{
    setModel(pRegistry);
    OnInitialUpdate();
}

void CQuenrowView::OnInitialUpdate()
{
    // Without a model columnCount() is 0 and no width is set; a model with more than four columns
    // keeps the default width for the rest.
    for (int c = 0; c < std::min(columnCount(), static_cast<int>(std::size(kColumnWidths))); ++c)
        setColumnWidth(c, kColumnWidths[c]);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
}

int CQuenrowView::rowCount() const
{
    return model() ? model()->rowCount() : 0;
}

int CQuenrowView::columnCount() const
{
    return model() ? model()->columnCount() : 0;
}

QString CQuenrowView::CellText(int nRow, int nColumn) const
{
    return model() ? model()->index(nRow, nColumn).data().toString() : QString();
}
