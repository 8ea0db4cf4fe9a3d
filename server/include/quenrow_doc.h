#pragma once
// The server's one document: the registry of online users (the model the
// window's table shows), the lobby port and the handling of its requests,
// the push of the whole registry to every registered client after each
// request, and the registry's saved copy.
//
// Requests are handled on the window's thread as their bytes arrive; the push
// and the saving run on threads of their own and report back by queued
// signals, so nothing here waits for a client or for the disk. What goes
// wrong on the way is written to the log (the window's log pane), never shown
// in a box.

#include "account_exchange.h"
#include "lobby_protocol.h"
#include "lobby_sockets.h"
#include "pending_exchanges.h"
#include "sign_in_throttle.h"
#include "sign_up_limit.h"
#include "list_pusher.h"
#include "user_registry.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

class CAccountStore;
class CStateStore;

constexpr std::chrono::milliseconds REQUEST_TIMEOUT{5000};
// A client may still be opening its listener this long after its LOGIN: a
// refusal then counts like a time-out.
constexpr std::chrono::milliseconds NEWCOMER_GRACE{5000};
// Pushes in a row that may fail on a destination before it is dropped.
constexpr int FAILED_PUSHES_TO_DROP = 3;
// Out of descriptors: the lobby port is not watched for this long, doubling
// while no room can be made.
constexpr std::chrono::milliseconds ACCEPT_PAUSE_FIRST{100};
constexpr std::chrono::milliseconds ACCEPT_PAUSE_LONGEST{1000};
// Accounts there may be unless the settings say otherwise.
constexpr int MAX_ACCOUNTS = 10000;
// Rows that LOGINs and sign-ins from one address (other than loopback) may
// hold at once, unless the server's settings say otherwise.
constexpr std::int32_t DEFAULT_ROWS_PER_SOURCE = 256;
// Unfinished exchanges one address (other than loopback) may hold at once.
constexpr std::size_t MAX_PENDING_PER_SOURCE = 64;
// Descriptors kept for everything but the lobby port's unfinished exchanges:
// the push's connections, the databases, Qt's own.
constexpr std::size_t DESCRIPTORS_KEPT = 256;

// Unfinished exchanges the lobby port may hold at once with this many
// descriptors: all but those kept, or half of a small limit.
std::size_t PendingLimitFor(std::size_t descriptors);

class CQuenrowDoc : public QObject, public ILobbyEvents, public IAccountHost {
    Q_OBJECT
public:
    // nPort is the lobby port; 0 lets the system pick one (tests, benchmarks).
    explicit CQuenrowDoc(std::uint16_t nPort = LOBBY_PORT, QObject* parent = nullptr);
    ~CQuenrowDoc() override;

    // Opens the lobby port unless it is already served. False, after the
    // socket error box, when it cannot be served.
    bool OnNewDocument();
    // The document's saved form is empty.
    bool OnSaveDocument(const QString& strPathName);
    // From now on the registry is saved in the folder after each change.
    // What was saved there is loaded, shown and pushed to every saved client.
    void OpenStateStore(const QString& strFolder);
    // Accounts are kept in the folder from now on; the log says when the
    // database cannot be used, and the server then takes plain LOGINs only.
    // A damaged one keeps sign-up and sign-in closed until the operator
    // restores it or starts empty (each true when it worked).
    void OpenAccountStore(const QString& strFolder);
    bool AccountsDamaged() const { return m_damagedAccounts != nullptr; }
    bool RestoreAccounts();
    bool StartAccountsEmpty();
    // Plain LOGINs are closed without a reply while set.
    void SetAccountsOnly(bool bOnly) { m_bAccountsOnly = bOnly; }
    bool AccountsOnly() const { return m_bAccountsOnly; }
    // Sign-up stays open in accounts-only mode while allowed.
    void SetSignUpAllowed(bool allowed) { m_signUpAllowed = allowed; }
    void SetMaxAccounts(int count) { m_maxAccounts = count; }
    // Rows one address other than loopback may hold; at least 1.
    void SetRowsPerSource(std::int32_t rows) { m_rowsPerSource = std::max(rows, 1); }
    std::int32_t RowsPerSource() const { return m_rowsPerSource; }
    // Removes the account and its entries from the lobby at once.
    bool RemoveAccount(const std::u16string& id);

    // loginFrom: the address the registering connection came from.
    void AddUser(UserEntry e, std::u16string loginFrom = {});
    [[nodiscard]] std::int32_t FindUser(UserEntry e) const;
    // A position outside the registry changes nothing.
    void RemoveUserAt(std::int32_t nPosition);

    void OnAcceptConnection() override;
    void HandleRequest(CDataSocket* pSocket) override;
    void OnRequestTimeout(CDataSocket* pSocket) override;

    CAccountStore* Accounts() override { return m_pAccounts.get(); }
    CSignInThrottle& Throttle() override { return m_throttle; }
    bool SignUpOpen() override { return !m_bAccountsOnly || m_signUpAllowed; }
    SignUpLimit& SignUps() override { return m_signUps; }
    int MaxAccounts() override { return m_maxAccounts; }
    bool MayRegister(in_addr source, std::u16string_view accountId) override;
    void OnSignedIn(UserEntry e, std::u16string loginFrom) override;
    void OnAccountRenamed(const std::u16string& id, const std::u16string& nickname) override;
    void OnAccountExchangeEnded(CAccountExchange* pExchange) override;
    void LogAccountEvent(const QString& strText) override { Log(strText); }
    // Hands the registry as it now stands to the push.
    void PushUserList();

    CUserRegistry* Registry() { return &m_users; }
    std::vector<UserEntry> Users() const { return m_users.Users(); }
    std::int32_t UserCount() const { return m_users.UserCount(); }
    // The port being served, 0 while none is.
    std::uint16_t ListenPort();
    // Unfinished exchanges of any kind.
    std::size_t PendingConnections() const { return m_pending.Size(); }
    // By default the descriptor limit at construction sets the total.
    void SetPendingLimits(std::size_t perSource, std::size_t total);
    std::size_t PendingLimit() const { return m_pendingLimit; }
    bool PushIdle() const { return m_pusher.Idle(); }
    CStateStore* StateStore() const { return m_pStateStore.get(); }

    void SetRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void SetPushLimits(PushLimits limits) { m_pusher.SetLimits(limits); }
    void SetNewcomerGrace(std::chrono::milliseconds grace) { m_newcomerGrace = grace; }

    // A line for the log pane, with the time in front.
    void Log(const QString& strText);

signals:
    // One line for the log pane, its time in front.
    void Logged(const QString& strLine);
    // AccountsDamaged() changed.
    void accountsStateChanged();

private:
    bool OpenListenSocket();
    void ServeRequest(const LobbyRequest& request, CDataSocket& socket);
    // The address text a LOGIN registers.
    std::u16string AddressToRegister(const LobbyRequest& request, const CDataSocket& socket) const;
    // Whether a new connection from the source may stand in line: false
    // when its address holds as many as it may; otherwise the oldest of all
    // is closed when the line is full.
    bool MakeRoomFor(std::optional<in_addr> source);
    void OnOutOfDescriptors(int error);
    void OnPushFinished(const std::vector<PushOutcome>& outcomes);
    bool CountFailure(const PushOutcome& outcome, std::int32_t nRow);
    void OnSaved(const QString& strReason);
    void SaveState();
    void StartAccountExchange(std::unique_ptr<CDataSocket> connection, PendingExchanges::Ticket ticket);
    // Takes every row of the account out of the registry; true when one was
    // there. bFarewell: each gets the next list once more, to learn it is gone.
    bool RemoveAccountRows(const std::u16string& id, bool bFarewell);
    bool ReplaceDamagedAccounts(bool restore);

    CUserRegistry m_users;
    std::unique_ptr<CAccountStore> m_pAccounts;
    std::unique_ptr<CAccountStore> m_damagedAccounts; // until the operator chooses
    CSignInThrottle m_throttle;
    bool m_bAccountsOnly = false;
    bool m_signUpAllowed = false;
    int m_maxAccounts = MAX_ACCOUNTS;
    SignUpLimit m_signUps;
    std::int32_t m_rowsPerSource = DEFAULT_ROWS_PER_SOURCE;
    // Addresses whose refusal was said in the log, until one of theirs is
    // registered again; the same for the registry as a whole.
    std::set<std::u16string> m_sourcesAtRowBound;
    bool m_bRegistryFullLogged = false;
    // Rows replaced by a newer sign-in, until the next list has been tried on them.
    std::vector<std::pair<UserEntry, std::uint64_t>> m_farewells;
    CListPusher m_pusher;
    std::unique_ptr<CStateStore> m_pStateStore;
    bool m_bSaveFailing = false;
    // Pushes in a row that failed, by registry key; absent when none did.
    std::unordered_map<std::uint64_t, int> m_failedPushes;
    bool m_bPushOutOfDescriptors = false;
    std::chrono::milliseconds m_newcomerGrace = NEWCOMER_GRACE;

    std::uint16_t m_nPort;
    std::unique_ptr<CListenSocket> m_pListenSocket;
    // Every accepted connection until its request is handled, its account
    // exchange has ended or it times out.
    PendingExchanges m_pending;
    std::size_t m_pendingPerSource = MAX_PENDING_PER_SOURCE;
    std::size_t m_pendingLimit;
    // Addresses whose bound was said in the log; whether the total's was,
    // until the line is down to half of it again.
    std::set<std::uint32_t> m_sourcesAtPendingBound;
    bool m_bPendingFullLogged = false;
    std::chrono::milliseconds m_requestTimeout = REQUEST_TIMEOUT;
    bool m_bOutOfDescriptors = false;
    std::chrono::milliseconds m_acceptPause = ACCEPT_PAUSE_FIRST;
    QTimer m_acceptResume;
};
