/*
 * Shows the saved accounts in a read-only table and removes the selected one once the operator
 * confirms. The rows are a copy taken by Refresh, which runs at construction and after each
 * confirmed removal, so a change made elsewhere shows only at the next call. Reading goes straight
 * to the store, while removal goes through the document.
 */
#include "accounts_dlg.h"

#include "account_store.h"
#include "message_box.h"
#include "quenrow_doc.h"
#include "resource.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString TimeText(const QDateTime& when)
{
    return when.isNull() ? QStringLiteral("-") : when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

CAccountsDlg::CAccountsDlg(CQuenrowDoc* pDoc, QWidget* parent) : QDialog(parent), m_pDoc(pDoc)
{
    setWindowTitle(QStringLiteral("계정 목록"));
    m_pTable = new QTableWidget(0, 4, this);
    m_pTable->setObjectName(QStringLiteral("accountTable"));
    m_pTable->setHorizontalHeaderLabels(
        {QStringLiteral("ID"), QStringLiteral("대화명"), QStringLiteral("만든 때"), QStringLiteral("마지막 로그인")});
    m_pTable->verticalHeader()->hide();
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    // OnRemove takes the ID from the cell's text, so an edited cell could name another account.
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->horizontalHeader()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_pRemove = buttons->addButton(QStringLiteral("지우기"), QDialogButtonBox::ActionRole);
    m_pRemove->setObjectName(QStringLiteral("removeAccount"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("닫기"));
    connect(m_pRemove, &QPushButton::clicked, this, &CAccountsDlg::OnRemove);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTable);
    layout->addWidget(buttons);
    resize(520, 360);
    // Comes last because it fills the table and sets the state of the button made above.
    Refresh();
}

void CAccountsDlg::Refresh()
{
    std::vector<Account> accounts;
    // Without a store the list stays empty, which clears the table and disables the button.
    if (CAccountStore* store = m_pDoc->Accounts())
        accounts = store->All();
    m_pTable->setRowCount(static_cast<int>(accounts.size()));
    for (int r = 0; r < m_pTable->rowCount(); ++r) {
        const Account& a = accounts[static_cast<std::size_t>(r)];
        const QString cells[] = {QString::fromStdU16String(a.id), QString::fromStdU16String(a.nickname),
                                 TimeText(a.created), TimeText(a.lastSignIn)};
        // The table owns each item and deletes the one it replaces, so nothing here frees them.
        for (int c = 0; c < 4; ++c)
            m_pTable->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    m_pTable->resizeColumnsToContents();
    m_pRemove->setEnabled(!accounts.empty());
}

void CAccountsDlg::OnRemove()
{
    // The row is -1 when no cell is current.
    const int row = m_pTable->currentRow();
    if (row < 0 || !m_pTable->item(row, 0))
        return;
    const QString id = m_pTable->item(row, 0)->text();
    if (!AskQuestion(STR_APP_TITLE, QStringLiteral("계정 %1 을(를) 지울까요? 로그인 중이면 곧바로 목록에서 빠집니다.").arg(id)))
        return;
    if (!m_pDoc->RemoveAccount(id.toStdU16String()))
        ShowMessageBox(STR_APP_TITLE, QStringLiteral("계정 %1 을(를) 지우지 못했습니다.").arg(id), BoxIcon::Error);
    // Runs after a failure too, as the account may already be gone from the store.
    Refresh();
}
