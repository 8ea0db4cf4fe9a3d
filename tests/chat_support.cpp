/*
 * Drives real chat windows from the test's own thread, with the other end of the connection played
 * by a socket on loopback. SetUp gives the test a private directory of skins and makes it the
 * current one. The Open functions then start a window, connect a FakePeer to it and return once
 * its input is open. Since window and test share one thread, waits go through WaitUntil, which
 * keeps events running. TearDown closes the windows that are left before it restores the
 * directory.
 */
#include "chat_support.h"

#include "talk_dlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <sys/socket.h>

const UserEntry LOCAL_SELF{u"", u"", u"127.0.0.1", 40000};

bool FakePeer::Send(std::u16string_view text, std::uint16_t code)
{
    // False once the connection is broken, which is how a sender that loops finds its end.
    const ChatRecordBytes bytes = EncodeChatRecord(text, code);
    return m_socket.SendAll(bytes.data(), bytes.size());
}

std::optional<ChatRecord> FakePeer::Next(std::chrono::milliseconds timeout)
{
    const bool whole = WaitUntil(
        [&] {
            // Reading must not block, or the window's events would stop. Nothing to read and a
            // closed connection look alike here, so after a close the wait runs to its timeout.
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(m_socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                m_pending.insert(m_pending.end(), buffer, buffer + n);
            // Checked after each read, so a record that came in together with an earlier one is
            // found even when nothing new arrives.
            return m_pending.size() >= CHAT_RECORD_BYTES;
        },
        timeout);
    if (!whole)
        return std::nullopt;
    ChatRecordBytes bytes;
    std::copy_n(m_pending.begin(), CHAT_RECORD_BYTES, bytes.begin());
    // Takes out one record only; the bytes behind it belong to the next call.
    m_pending.erase(m_pending.begin(), m_pending.begin() + CHAT_RECORD_BYTES);
    return DecodeChatRecord(bytes);
}

void ChatTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    const QDir skins(qEnvironmentVariable("SOURCE_DIR") + QStringLiteral("/client/resources/skins"));
    const QStringList pictures = skins.entryList({QStringLiteral("*.png")});
    // Ten skins, 0 to 9, and talk.png. A wrong or unset SOURCE_DIR shows up here too, as a count
    // of 0.
    ASSERT_EQ(pictures.size(), 11) << qPrintable(skins.path());
    for (const QString& name : pictures)
        ASSERT_TRUE(QFile::copy(skins.filePath(name), m_dir.filePath(name)));
    m_previousDir = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
}

void ChatTest::TearDown()
{
    // Closing a window also frees its panel, another top-level widget.
    QList<QPointer<CMessengerDlg>> open;
    // Collected first and closed afterwards, because closing changes the list of top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CMessengerDlg*>(w))
            open << dlg;
    for (const QPointer<CMessengerDlg>& dlg : open) {
        if (dlg)
            dlg->close();
        EXPECT_TRUE(WaitClosed(dlg));
    }
    QDir::setCurrent(m_previousDir);
}

OpenChat ChatTest::OpenInvitee(std::int32_t selfPort)
{
    OpenChat chat;
    // Must listen before the window exists. With port 50000, the window is given base 49745 and
    // connects to 49745 + 255.
    Socket listener = ListenOnLoopback();
    listener.SetTimeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    // The invitation's base port: the window connects to it + 255.
    const UserEntry peer{u"", u"", u"127.0.0.1", *listener.LocalPort() - CHAT_PORT_OFFSET};
    UserEntry self = LOCAL_SELF;
    self.id = m_ownId;
    self.port = selfPort;
    chat.peerBase = peer.port;
    chat.dlg = ChatWindowThread(CHAT_ROLE_INVITEE, self, peer);
    Socket accepted = listener.Accept();
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(accepted.Valid()) << SocketErrorText(LastSocketError());
    chat.peer = FakePeer(std::move(accepted));
    chat.hello = chat.peer.Next();
    EXPECT_TRUE(WaitUntil([&] { return chat.dlg && chat.dlg->InputOpen(); }));
    return chat;
}

OpenChat ChatTest::OpenInviter(const ChatRecord& hello)
{
    OpenChat chat;
    const std::uint16_t chatPort = FreeLoopbackPort();
    m_inviterBase = chatPort - CHAT_PORT_OFFSET;
    UserEntry self = LOCAL_SELF;
    self.id = m_ownId;
    self.port = m_inviterBase;
    // What the invitation put into PeerInfo; the hello replaces it.
    const UserEntry invited{u"", u"", u"127.0.0.1", m_inviterBase};
    chat.peerBase = invited.port;
    chat.dlg = ChatWindowThread(CHAT_ROLE_INVITER, self, invited);
    // Only after the window is made, as it is the window that listens on this port.
    chat.peer = FakePeer(ConnectToLoopback(chatPort));
    EXPECT_TRUE(chat.peer.Send(hello.text, hello.code));
    EXPECT_TRUE(WaitUntil([&] { return chat.dlg && chat.dlg->InputOpen(); }));
    return chat;
}

OpenChat ChatTest::Open(int role)
{
    return role == CHAT_ROLE_INVITER ? OpenInviter() : OpenInvitee();
}

QStringList ChatTest::LogLines(const CMessengerDlg* dlg)
{
    // Each line ends in a newline, so "a\nb\n" splits into "a", "b" and an empty string; an empty
    // log gives no lines.
    QStringList lines = dlg->TalkPanel()->LogText().split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

QStringList ChatTest::LogTexts(const CMessengerDlg* dlg)
{
    QStringList texts;
    for (const QString& line : LogLines(dlg))
        texts << TextOf(line);
    return texts;
}

bool ChatTest::WaitForLastLine(const CMessengerDlg* dlg, const QString& line)
{
    return WaitUntil([&] {
        const QStringList lines = LogLines(dlg);
        return !lines.isEmpty() && (lines.last() == line || TextOf(lines.last()) == line);
    });
}

QString TextOf(const QString& line)
{
    // "kim 09:05 hi" becomes "hi". A line without a time as its second word is returned whole.
    static const QRegularExpression said(QStringLiteral("^\\S+ \\d\\d:\\d\\d "));
    const QRegularExpressionMatch m = said.match(line);
    return m.hasMatch() ? line.mid(m.capturedLength()) : line;
}

bool ChatTest::WaitClosed(const QPointer<CMessengerDlg>& dlg)
{
    return WaitUntil([&] {
        // Deferred deletes are not run by plain event processing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dlg.isNull();
    });
}
