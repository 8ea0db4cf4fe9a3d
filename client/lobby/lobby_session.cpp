#include "lobby_session.h"

#include "account_requests.h"
#include "lobby_exchange.h"
#include "message_box.h"
#include "net_address.h"

#include <QSaveFile>
#include <cerrno>
#include <system_error>

namespace {

// A listening socket on every local address, or an invalid one (the last
// socket error says why): peers on other machines reach it too.
Socket OpenListenSocket(std::int32_t port, const char** failedCall)
{
    Socket s = Socket::CreateTcp();
    *failedCall = "socket()";
    if (!s.Valid())
        return s;
    // The LOGIN connection is then sent from this listener's port.
    s.SetSharedPort();
    *failedCall = "bind()";
    if (!s.Bind(AnyAddress(port)))
        return Socket();
    *failedCall = "listen()";
    if (!s.Listen(SOMAXCONN))
        return Socket();
    return s;
}

} // namespace

void ShowServerNotReached(const QString& why)
{
    ShowMessageBox(QStringLiteral("서버연결과 실패"), why, BoxIcon::Error);
}

CLobbySession::CLobbySession(const ServerEndpoint& server, const QString& ownId, QObject* parent)
    : QObject(parent), m_server(server), m_strRowsFile(qEnvironmentVariable("TALVANE_ROWS_FILE"))
{
    m_self.id = ownId.toStdU16String();
}

CLobbySession::~CLobbySession()
{
    // The listener never waits for the window thread, so it ends at once.
    m_pListener.reset();
}

QString CLobbySession::NotReachedText(int error) const
{
    return QStringLiteral("서버 %1에 연결하지 못했습니다: %2")
        .arg(m_server.Describe(), QString::fromStdString(SocketErrorText(error)));
}

void CLobbySession::Login()
{
    StartLogin(nullptr);
}

void CLobbySession::SignIn(SecretString password)
{
    StartLogin(std::make_shared<ScramTalk>(QString::fromStdU16String(m_self.id), std::move(password)));
}

void CLobbySession::StartLogin(std::shared_ptr<ScramTalk> talk)
{
    if (m_state != State::LoggedOut)
        return;
    m_talk = std::move(talk);
    m_state = State::LoggingIn;
    Socket connection = Socket::CreateTcp();
    // The server assigns the LOGIN connection's source port and pushes its
    // first list there right after the reply. Listening first and sending
    // LOGIN from that very port means the push finds the listener. (Binding
    // the port of a LOGIN connection afterwards fails on some network stacks
    // while that connection is open or just closed.)
    const char* ignored = nullptr;
    Socket listener = OpenListenSocket(0, &ignored);
    const auto port = listener.Valid() ? listener.LocalPort() : std::nullopt;
    // Without it the port the server assigns is bound after the reply.
    if (port && connection.SetSharedPort() && connection.Bind(AnyAddress(*port)))
        m_listenSocket = std::move(listener);

    auto request = [this, talk = m_talk](const Socket& connected) {
        // Our address is the one this connection leaves from: the one the
        // server, and the peers beside it, can reach us at.
        const auto local = LocalAddressOf(connected);
        m_self.ip = local ? DottedQuadText(*local) : std::u16string();
        if (!talk)
            return EncodeLogin(m_self.ip);
        return EncodeAccountOpening(AccountAction::SignIn, m_self.ip, BytesOf(talk->first.value_or("")));
    };
    auto* exchange = m_talk ? new LobbyExchange(std::move(connection), m_server.SocketAddress(), request,
                                                ScramReader(m_talk), this)
                            : new LobbyExchange(std::move(connection), m_server.SocketAddress(), request,
                                                LOGIN_REPLY_BYTES, this);
    m_exchange = exchange;
    connect(exchange, &LobbyExchange::finished, this, &CLobbySession::OnLoginAnswered);
    exchange->Start();
}

void CLobbySession::CancelLogin()
{
    if (m_state != State::LoggingIn)
        return;
    delete m_exchange.data();
    EndLoginAttempt();
}

void CLobbySession::EndLoginAttempt()
{
    m_listenSocket.Close();
    m_talk.reset();
    m_self = {{}, m_self.id, {}, 0};
    m_state = State::LoggedOut;
}

void CLobbySession::OnLoginAnswered(const ExchangeResult& result)
{
    m_exchange->deleteLater();
    int error = result.error;
    std::optional<std::int32_t> port;
    if (m_talk) {
        port = AccountPort(result);
        if (!port)
            return;
    } else if (result.ok) {
        port = GetInt32(result.reply.data());
    }
    if (result.ok && (*port < 1 || *port > 65535))
        error = EPROTO; // a reply that names no port is no answer
    if (error != 0 || !result.ok) {
        EndLoginAttempt();
        emit loginFailed(NotReachedText(error));
        return;
    }
    m_bAccount = m_talk != nullptr;
    m_talk.reset();
    m_self.port = *port;
    m_state = State::LoggedIn;
    StartListener();
    emit loggedIn();
}

std::optional<std::int32_t> CLobbySession::AccountPort(const ExchangeResult& result)
{
    const AccountOutcome outcome = AccountOutcomeOf(result, m_talk.get());
    switch (outcome.kind) {
    case AccountOutcome::Kind::Answered:
        if (outcome.reply.status == AccountStatus::Ok)
            return outcome.reply.value;
        EndLoginAttempt();
        emit accountRefused(outcome.reply);
        return std::nullopt;
    case AccountOutcome::Kind::Unsupported:
        EndLoginAttempt();
        emit accountsUnsupported();
        return std::nullopt;
    case AccountOutcome::Kind::Unproved: {
        // It registered us without knowing the account: take the entry back.
        const UserEntry registered{{}, {}, m_self.ip, outcome.reply.value};
        auto* logout = new LobbyExchange(
            Socket::CreateTcp(), m_server.SocketAddress(),
            [registered](const Socket&) { return EncodeLogout(registered.ip, registered.port); }, 0, this);
        connect(logout, &LobbyExchange::finished, logout, &QObject::deleteLater);
        logout->Start();
        EndLoginAttempt();
        emit loginFailed(QStringLiteral("서버 %1이(가) 이 계정을 알고 있음을 증명하지 못했습니다. 로그인하지 않았습니다.")
                             .arg(m_server.Describe()));
        return std::nullopt;
    }
    case AccountOutcome::Kind::NotReached:
        break;
    }
    return 0; // not reached: the caller says why
}

void CLobbySession::StartListener()
{
    const auto bound = m_listenSocket.Valid() ? m_listenSocket.LocalPort() : std::nullopt;
    if (!bound || *bound != static_cast<std::uint16_t>(m_self.port)) {
        const char* failedCall = nullptr;
        m_listenSocket = OpenListenSocket(m_self.port, &failedCall);
        if (!m_listenSocket.Valid())
            FatalSocketError(failedCall);
    }
    // Lists count only from the server LOGIN went to.
    m_pListener = std::make_unique<CLobbyListener>(std::move(m_listenSocket), m_self, m_server.SocketAddress().sin_addr);
    connect(m_pListener.get(), &CLobbyListener::usersArrived, this, &CLobbySession::ApplyUsers);
    connect(m_pListener.get(), &CLobbyListener::invitationRefused, this, &CLobbySession::invitationRefused);
    connect(m_pListener.get(), &CLobbyListener::invitationFromStranger, this, &CLobbySession::invitationFromStranger);
    try {
        m_pListener->Start();
    } catch (const std::system_error&) {
        ShowMessageBox(QStringLiteral("Talvane"), QStringLiteral("서버 소켓 생성 실패!"));
    }
}

void CLobbySession::Logout()
{
    if (m_state == State::LoggingOut)
        return; // its answer is on the way
    if (m_state != State::LoggedIn) {
        CancelLogin();
        emit loggedOut(true, {});
        return;
    }
    m_state = State::LoggingOut;
    // No list is applied after this.
    m_pListener.reset();
    auto* exchange = new LobbyExchange(
        Socket::CreateTcp(), m_server.SocketAddress(),
        [self = m_self](const Socket&) { return EncodeLogout(self.ip, self.port); }, 0, this);
    m_exchange = exchange;
    connect(exchange, &LobbyExchange::finished, this, [this](const ExchangeResult& result) {
        m_exchange->deleteLater();
        m_state = State::LoggedOut;
        emit loggedOut(result.ok, result.ok ? QString() : NotReachedText(result.error));
    });
    exchange->Start();
}

void CLobbySession::ApplyUsers(const CUserList& users, const std::optional<UserEntry>& own)
{
    if (m_state != State::LoggedIn)
        return;
    m_rows.ReplaceRows(users.Entries());
    // The server names an account's entry as the account is spelt and named.
    if (m_bAccount && own) {
        m_self.id = own->id;
        m_self.nickname = own->nickname;
    }
    // Only an account has one entry that another sign-in takes over.
    if (m_bAccount && m_bReplaced == own.has_value()) {
        m_bReplaced = !own;
        if (m_bReplaced)
            emit replaced();
    }
    if (!m_strRowsFile.isEmpty())
        SaveRowsForObserver();
    emit usersChanged();
}

void CLobbySession::SaveRowsForObserver() const
{
    // Test hook (TALVANE_ROWS_FILE): the rows as "ip<TAB>port<TAB>id<TAB>nickname" lines, replaced whole.
    QSaveFile file(m_strRowsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    for (const UserEntry& user : m_rows.Rows())
        file.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                       .arg(QString::fromStdU16String(user.ip))
                       .arg(user.port)
                       .arg(QString::fromStdU16String(user.id), QString::fromStdU16String(user.nickname))
                       .toUtf8());
    file.commit();
}
