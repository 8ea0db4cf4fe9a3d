#pragma once
// Helpers of the chat tests: a working directory holding the skins, chat
// windows opened against an in-process fake peer that speaks ChatRecords.

#include "chat_record.h"
#include "chat_start.h"
#include "lobby_protocol.h"
#include "messenger_dlg.h"
#include "test_support.h"

#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>

// The peer's end of one chat connection.
class FakePeer {
public:
    FakePeer() = default;
    explicit FakePeer(Socket socket) : m_socket(std::move(socket)) {}

    bool Send(std::u16string_view text, std::uint16_t code);
    // The next whole record, processing events while it waits.
    std::optional<ChatRecord> Next(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    Socket& Connection() { return m_socket; }

private:
    Socket m_socket;
    Bytes m_pending;
};

struct OpenChat {
    QPointer<CMessengerDlg> dlg;
    FakePeer peer;
    std::optional<ChatRecord> hello; // what the window sent first (invitee windows)
    std::int32_t peerBase = 0; // the base port the window has for its peer at first
};

// Every test runs in a fresh working directory that holds the shipped skins.
class ChatTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A window in the invitee's role, connected to a fake inviter.
    OpenChat OpenInvitee(std::int32_t selfPort = 40000);
    // A window in the inviter's role, with a fake invitee that has sent its hello.
    OpenChat OpenInviter(const ChatRecord& hello = {u"127.0.0.1", 3000});
    OpenChat Open(int role);

    // The log of a window as its lines, without the empty last one.
    static QStringList LogLines(const CMessengerDlg* dlg);
    // The same with every conversation line cut down to its text.
    static QStringList LogTexts(const CMessengerDlg* dlg);
    // The last line is this one, or a conversation line of this text.
    static bool WaitForLastLine(const CMessengerDlg* dlg, const QString& line);
    static bool WaitClosed(const QPointer<CMessengerDlg>& dlg);

    ScopedBoxRecorder m_boxes;
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::int32_t m_inviterBase = 0; // base port of the last OpenInviter
    std::u16string m_ownId; // the ID typed at login, for the windows opened next
};

extern const UserEntry LOCAL_SELF;

// The text of a conversation line ("who HH:MM text"); other lines as they are.
QString TextOf(const QString& line);
