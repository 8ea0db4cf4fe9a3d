/*
 * Builds the texts a chat shows: speaker names, window title, conversation lines and status lines.
 * The functions keep no state and depend only on their arguments. Names are simplified before the
 * empty test, so one made of blanks counts as missing and the next choice is used.
 */
#include "chat_lines.h"

QString ConversationLine(const QString& who, const QTime& at, const QString& text)
{
    return who + QLatin1Char(' ') + at.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + text;
}

QString OwnChatName(const UserEntry& self)
{
    const QString id = QString::fromStdU16String(self.id).simplified();
    return id.isEmpty() ? QStringLiteral("나") : id;
}

QString PeerChatName(const UserEntry& peer)
{
    // The nickname wins over the ID: a blank nickname with ID "min01" gives "min01", and with both
    // blank the address is used.
    for (const std::u16string* name : {&peer.nickname, &peer.id}) {
        const QString text = QString::fromStdU16String(*name).simplified();
        if (!text.isEmpty())
            return text;
    }
    const QString ip = QString::fromStdU16String(peer.ip);
    return ip.isEmpty() ? QStringLiteral("상대") : ip;
}

QString PeerHistoryName(const UserEntry& peer)
{
    // Here the ID comes first, unlike in PeerChatName, so the name stays the same when a peer with
    // an ID changes its nickname.
    const QString id = QString::fromStdU16String(peer.id).simplified();
    return id.isEmpty() ? PeerChatName(peer) : id;
}

QString ChatWindowTitle(const UserEntry& peer)
{
    const QString id = QString::fromStdU16String(peer.id).simplified();
    if (id.isEmpty())
        return QStringLiteral("대화");
    const QString name = PeerChatName(peer);
    // Nickname "Min" with ID "min01" gives "대화 - Min (min01)". Passing both to one arg() call
    // fills them in together, so a "%2" inside a nickname is left as typed.
    return name == id ? QStringLiteral("대화 - %1").arg(id) : QStringLiteral("대화 - %1 (%2)").arg(name, id);
}

QStringList PeerLines(const QList<ChatRecord>& records, const QString& who, const QTime& at)
{
    QStringList lines;
    lines.reserve(records.size());
    for (const ChatRecord& record : records)
        if (AddsConversationLine(record.text))
            lines << ConversationLine(who, at, QString::fromStdU16String(record.text));
    return lines;
}

bool AddsConversationLine(const std::u16string& text)
{
    return !text.empty();
}

QString ChatEndLine(ChatEnd end)
{
    switch (end) {
    case ChatEnd::PeerQuit:
        return QStringLiteral("상대방이 연결을 끊었습니다.");
    case ChatEnd::Closed:
    case ChatEnd::ReadFailed:
        return QStringLiteral("대화 연결이 끊어졌습니다.");
    case ChatEnd::NeverConnected:
        return QStringLiteral("상대에게 연결하지 못했습니다.");
    // Stopped leaves the switch for the empty string at the end.
    case ChatEnd::Stopped:
        break;
    }
    return {};
}

QString WaitingStatus()
{
    return QStringLiteral("연결을 기다리는 중…");
}

QString NoAnswerLine()
{
    return QStringLiteral("상대가 응답하지 않았습니다. 창을 닫아도 됩니다.");
}

QString StrangersRefusedLine(int count)
{
    return QStringLiteral("다른 주소에서 온 대화 연결 %1건을 끊었습니다.").arg(count);
}
