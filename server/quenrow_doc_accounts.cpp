// The document's accounts: the exchanges on the account code, and what a
// sign-in, a change or a removal does to the registry.

#include "quenrow_doc.h"

#include "account_store.h"

void CQuenrowDoc::StartAccountExchange(std::unique_ptr<CDataSocket> connection, PendingExchanges::Ticket ticket)
{
    const ConnectionSource source{connection->m_peerAddress, connection->m_peerPort};
    auto exchange = std::make_unique<CAccountExchange>(*this, source, m_requestTimeout);
    const Bytes received(connection->Received().begin(), connection->Received().end());
    CAccountExchange* pExchange = exchange.get();
    // It keeps the place in line its connection had.
    m_pending.PutAccount(ticket, source.address, std::move(exchange));
    // It may end (and tell so) inside Start.
    if (!pExchange->Start(connection->Detach(), received))
        OnAccountExchangeEnded(pExchange);
}

void CQuenrowDoc::OnAccountExchangeEnded(CAccountExchange* pExchange)
{
    // This runs inside the exchange's own call.
    if (std::unique_ptr<CAccountExchange> ended = m_pending.TakeAccount(pExchange))
        ended.release()->deleteLater();
}

void CQuenrowDoc::OnSignedIn(UserEntry e, std::u16string loginFrom)
{
    // One entry per account: the newest sign-in replaces the older one.
    if (RemoveAccountRows(e.id, true))
        Log(QStringLiteral("계정 %1 이(가) 다른 곳에서 로그인하여 이전 항목을 뺐습니다").arg(QString::fromStdU16String(e.id)));
    AddUser(std::move(e), std::move(loginFrom));
    PushUserList();
}

void CQuenrowDoc::OnAccountRenamed(const std::u16string& id, const std::u16string& nickname)
{
    if (!m_users.RenameAccount(id, nickname))
        return;
    SaveState();
    PushUserList();
}

bool CQuenrowDoc::RemoveAccountRows(const std::u16string& id, bool bFarewell)
{
    bool bRemoved = false;
    for (std::int32_t nRow = m_users.FindAccount(id); nRow < UserCount(); nRow = m_users.FindAccount(id)) {
        m_failedPushes.erase(m_users.KeyAt(nRow));
        if (bFarewell)
            m_farewells.emplace_back(m_users.At(nRow), m_users.KeyAt(nRow));
        m_users.RemoveUserAt(nRow);
        bRemoved = true;
    }
    if (bRemoved)
        SaveState();
    return bRemoved;
}

bool CQuenrowDoc::RemoveAccount(const std::u16string& id)
{
    if (!m_pAccounts || !m_pAccounts->Remove(id))
        return false;
    Log(QStringLiteral("계정 %1 을(를) 지웠습니다").arg(QString::fromStdU16String(id)));
    if (RemoveAccountRows(id, false))
        PushUserList();
    return true;
}

void CQuenrowDoc::OpenAccountStore(const QString& strFolder)
{
    auto store = std::make_unique<CAccountStore>();
    const OpenResult opened = store->Open(strFolder);
    switch (opened.status) {
    case OpenResult::Status::Opened:
    case OpenResult::Status::SetAside:
        break;
    case OpenResult::Status::Damaged:
        // Started empty at once, every ID in it would be free for the taking.
        Log(QStringLiteral("계정 파일 %1 을(를) 쓸 수 없습니다: %2. 계정 메뉴에서 복구하거나 빈 목록으로 시작할 때까지 "
                           "가입과 로그인을 받지 않습니다.")
                .arg(store->FilePath(), opened.reason));
        m_damagedAccounts = std::move(store);
        emit accountsStateChanged();
        return;
    case OpenResult::Status::Unusable:
        Log(QStringLiteral("계정 파일 %1 을(를) 쓸 수 없습니다: %2. 계정 없이 계속합니다.")
                .arg(store->FilePath(), opened.reason));
        return;
    }
    m_pAccounts = std::move(store);
}

bool CQuenrowDoc::RestoreAccounts()
{
    return ReplaceDamagedAccounts(true);
}

bool CQuenrowDoc::StartAccountsEmpty()
{
    return ReplaceDamagedAccounts(false);
}

bool CQuenrowDoc::ReplaceDamagedAccounts(bool restore)
{
    if (!m_damagedAccounts)
        return false;
    CAccountStore& store = *m_damagedAccounts;
    const OpenResult result = restore ? store.Restore() : store.StartEmpty();
    if (result.status != OpenResult::Status::SetAside) {
        Log(QStringLiteral("계정 파일 %1 을(를) 바꾸지 못했습니다: %2").arg(store.FilePath(), result.reason));
        if (result.asidePath.isEmpty())
            return false; // still where it was: the choice can be made again
        // Moved aside, but no new one could be opened: nothing is left to choose.
        Log(QStringLiteral("계정 없이 계속합니다."));
        m_damagedAccounts.reset();
        emit accountsStateChanged();
        return false;
    }
    if (restore)
        Log(QStringLiteral("계정 파일을 복구했습니다: 읽을 수 있는 계정 %1개를 새 파일에 옮겼고, 손상된 파일은 %2 에 있습니다.")
                .arg(result.salvaged)
                .arg(result.asidePath));
    else
        Log(QStringLiteral("손상된 계정 파일을 %1 (으)로 옮기고 빈 계정 목록으로 시작합니다.").arg(result.asidePath));
    m_pAccounts = std::move(m_damagedAccounts);
    emit accountsStateChanged();
    return true;
}
