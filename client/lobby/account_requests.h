#pragma once
// The account conversations with the server, as readers that lead a
// LobbyExchange: sign-up (one reply), and the SCRAM sign-in and change, which
// check the server's proof before they trust its last reply.

#include "account_protocol.h"
#include "lobby_exchange.h"
#include "scram.h"

#include <QString>
#include <memory>
#include <optional>

struct ExchangeResult;

// What came of an account request.
struct AccountOutcome {
    enum class Kind {
        Answered,    // reply holds the server's last word
        Unsupported, // the server closed at the new code: it keeps no accounts
        NotReached,  // error says why
        Unproved,    // the server could not prove it holds the account's verifier
    };
    Kind kind = Kind::NotReached;
    AccountReply reply;
    int error = 0;
    const char* failedCall = nullptr;
};

// The state of one SCRAM conversation, shared by its reader and whoever
// reads the outcome.
struct ScramTalk {
    ScramTalk(const QString& id, SecretString password);

    ScramClient scram;
    std::optional<ChangeRecord> change; // sent once the server has proved itself
    std::optional<std::string> first;   // the client-first message
    AccountReply last;
    int nReplies = 0;
    bool bProved = false;
};

// A reader for a sign-up: one reply ends it.
LobbyExchange::ReplyReader SignUpReader();
// A reader for a sign-in or change, filling talk as the replies come.
LobbyExchange::ReplyReader ScramReader(std::shared_ptr<ScramTalk> talk);

// The outcome of a finished exchange; talk is the SCRAM state (none for a sign-up).
AccountOutcome AccountOutcomeOf(const ExchangeResult& result, const ScramTalk* talk = nullptr);

// New verifiers (sign-up, a new password) stretch the password this many
// times, the count advised today for PBKDF2-HMAC-SHA256: most of a second
// here even with OpenSSL's PBKDF2, so never on the window thread. Accounts made with fewer, and
// any count the server names within the client's bounds, still sign in.
constexpr int NEW_VERIFIER_ITERATIONS = 600000;

// The sign-up record, with a verifier made from the password on this
// machine; nullopt when no verifier can be made (the password is empty or
// cannot be prepared). Takes as long as NEW_VERIFIER_ITERATIONS asks.
std::optional<SignUpRecord> MakeSignUp(const QString& id, const QString& nickname, const SecretString& password);
// The same verifier fields for a change of password.
std::optional<VerifierFields> MakeVerifierFields(const SecretString& password);

// The password's UTF-8 bytes in a buffer that is cleared when it goes; the
// QString's own copy is the caller's to clear.
SecretString SecretOf(const QString& password);

// What the login and sign-up dialogs say for a refusal.
QString AccountRefusalText(const AccountReply& reply);

class QFormLayout;
class QLineEdit;
// A named line edit in the form; a secret one shows no text.
QLineEdit* AddAccountField(QFormLayout* form, const QString& label, const char* name, bool bSecret = false);
// Clears the field and its text's own buffer.
void WipeField(QLineEdit* edit);
