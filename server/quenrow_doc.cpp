#include "quenrow_doc.h"

#include "account_store.h"
#include "descriptor_limit.h"
#include "lobby_sockets.h"
#include "message_box.h"
#include "quenrow_doc_texts.h"
#include "resource.h"
#include "state_store.h"

#include <QFile>
#include <QTime>
#include <algorithm>
#include <cerrno>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

CQuenrowDoc::CQuenrowDoc(std::uint16_t nPort, QObject* parent)
    : QObject(parent), m_nPort(nPort), m_pendingLimit(PendingLimitFor(DescriptorLimitNow()))
{
    connect(&m_pusher, &CListPusher::Finished, this, &CQuenrowDoc::OnPushFinished);
    m_acceptResume.setSingleShot(true);
    connect(&m_acceptResume, &QTimer::timeout, this, [this] {
        if (m_pListenSocket)
            m_pListenSocket->SetWatching(true);
    });
}

CQuenrowDoc::~CQuenrowDoc() = default;

bool CQuenrowDoc::OnNewDocument()
{
    // A second New keeps the port served and the registry as it is.
    if (m_pListenSocket)
        return true;
    return OpenListenSocket();
}

bool CQuenrowDoc::OpenListenSocket()
{
    Socket socket = Socket::CreateTcp();
    if (!socket.Valid()) {
        ShowSocketError("socket()");
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m_nPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // A restarted server must not wait for the old connections' TIME_WAIT.
    socket.SetReuseAddress();
    if (!socket.Bind(any)) {
        ShowSocketError("bind()");
        return false;
    }
    // The system's largest backlog: a burst of LOGINs is queued, not refused.
    if (!socket.Listen(SOMAXCONN)) {
        ShowSocketError("listen()");
        return false;
    }
    auto listener = std::make_unique<CListenSocket>(this);
    // A port that cannot be watched is as good as one not listened on.
    if (!listener->Attach(std::move(socket))) {
        ShowSocketError("listen()");
        return false;
    }
    m_pListenSocket = std::move(listener);
    return true;
}

std::uint16_t CQuenrowDoc::ListenPort()
{
    return m_pListenSocket ? m_pListenSocket->Handle().LocalPort().value_or(0) : 0;
}

bool CQuenrowDoc::OnSaveDocument(const QString& strPathName)
{
    QFile file(strPathName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ShowMessageBox(STR_APP_TITLE, file.errorString(), BoxIcon::Error);
        return false;
    }
    return true;
}

void CQuenrowDoc::OpenStateStore(const QString& strFolder)
{
    m_pStateStore = std::make_unique<CStateStore>(strFolder);
    connect(m_pStateStore.get(), &CStateStore::Saved, this, &CQuenrowDoc::OnSaved);
    LoadedState loaded = m_pStateStore->Load();
    const QString path = m_pStateStore->FilePath();
    switch (loaded.status) {
    case LoadedState::Status::Missing:
        return;
    case LoadedState::Status::Loaded:
        // Saved users were registered long ago: a refusal drops them at once.
        for (std::size_t i = 0; i < loaded.users.size() && UserCount() < MAX_REGISTRY_ROWS; ++i)
            m_users.AddUser(std::move(loaded.users[i]), Clock::time_point::min(), std::move(loaded.from[i]));
        Log(QStringLiteral("저장된 사용자 %1명을 불러와 목록을 보냅니다 (%2)").arg(UserCount()).arg(path));
        PushUserList();
        return;
    case LoadedState::Status::SetAside:
        Log(QStringLiteral("상태 파일 %1 을(를) 쓸 수 없어 %2 (으)로 옮겼습니다: %3. 빈 목록으로 시작합니다.")
                .arg(path, loaded.asidePath, loaded.reason));
        return;
    case LoadedState::Status::Unusable:
        Log(QStringLiteral("상태 파일 %1 을(를) 쓸 수 없습니다: %2. 상태를 저장하지 않고 계속합니다.")
                .arg(path, loaded.reason));
        m_pStateStore.reset();
        return;
    }
}

void CQuenrowDoc::SaveState()
{
    if (m_pStateStore)
        m_pStateStore->Save(m_users.Snapshot());
}

void CQuenrowDoc::OnSaved(const QString& strReason)
{
    if (strReason.isEmpty()) {
        if (std::exchange(m_bSaveFailing, false))
            Log(QStringLiteral("상태를 다시 저장합니다"));
        return;
    }
    // One line while saving keeps failing; the server serves on all the same.
    if (!std::exchange(m_bSaveFailing, true))
        Log(QStringLiteral("상태를 저장하지 못했습니다: %1. 저장하지 않은 채 계속합니다.").arg(strReason));
}

void CQuenrowDoc::AddUser(UserEntry e, std::u16string loginFrom)
{
    m_users.AddUser(std::move(e), Clock::now(), std::move(loginFrom));
    SaveState();
}

std::int32_t CQuenrowDoc::FindUser(UserEntry e) const
{
    return m_users.FindUser(e);
}

void CQuenrowDoc::RemoveUserAt(std::int32_t nPosition)
{
    if (nPosition < 0 || nPosition >= UserCount())
        return;
    m_failedPushes.erase(m_users.KeyAt(nPosition));
    m_users.RemoveUserAt(nPosition);
    SaveState();
}

void CQuenrowDoc::PushUserList()
{
    if (m_farewells.empty())
        return m_pusher.Push(m_users.Snapshot());
    auto snapshot = std::make_shared<RegistrySnapshot>(*m_users.Snapshot());
    for (const auto& [entry, key] : m_farewells) {
        snapshot->farewellUsers.push_back(entry);
        snapshot->farewellKeys.push_back(key);
    }
    m_pusher.Push(std::move(snapshot));
}

void CQuenrowDoc::OnPushFinished(const std::vector<PushOutcome>& outcomes)
{
    bool bRemoved = false;
    for (const PushOutcome& o : outcomes) {
        // A farewell is tried once, whatever comes of it.
        std::erase_if(m_farewells, [&](const auto& f) { return f.second == o.key; });
        if (o.result == PushOutcome::Result::Delivered) {
            m_failedPushes.erase(o.key);
            m_bPushOutOfDescriptors = false;
            continue;
        }
        const QString failure = QStringLiteral("%1 %2 에 목록을 보내지 못했습니다: %3")
                                    .arg(QString::fromUtf8(o.caption), AddressText(o.ip, o.port), ErrorText(o.error));
        if (o.result == PushOutcome::Result::NoDescriptor) {
            // The row waits for a descriptor; one line until a list gets through.
            if (!std::exchange(m_bPushOutOfDescriptors, true))
                Log(failure);
            continue;
        }
        Log(failure);
        const std::optional<std::int32_t> row = m_users.RowOfKey(o.key);
        if (!row) {
            m_failedPushes.erase(o.key);
            continue; // logged out meanwhile
        }
        if (CountFailure(o, *row)) {
            m_users.RemoveUserAt(*row);
            bRemoved = true;
        }
    }
    // Saved once for all removals; the others learn at once that the dead are gone.
    if (bRemoved) {
        SaveState();
        PushUserList();
    }
}

// True when the destination is to be dropped as if it had logged out.
bool CQuenrowDoc::CountFailure(const PushOutcome& o, std::int32_t nRow)
{
    // Only the destination's own failures count against it.
    if (std::string_view(o.caption) == "socket()")
        return false;
    const bool bNewcomer = Clock::now() < m_users.RegisteredAt(nRow) + m_newcomerGrace;
    const int nFailed = ++m_failedPushes[o.key];
    QString why;
    if (o.result == PushOutcome::Result::Refused && !bNewcomer)
        why = QStringLiteral("연결을 거부했습니다");
    else if (nFailed >= FAILED_PUSHES_TO_DROP)
        why = QStringLiteral("%1번 연속으로 목록을 받지 못했습니다").arg(nFailed);
    else
        return false;
    m_failedPushes.erase(o.key);
    Log(QStringLiteral("%1 사용자를 목록에서 뺐습니다: %2").arg(AddressText(o.ip, o.port), why));
    return true;
}

void CQuenrowDoc::Log(const QString& strText)
{
    emit Logged(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + strText);
}
