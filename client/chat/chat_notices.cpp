#include "chat_notices.h"

#include "client_settings.h"

#include <QApplication>
#include <QWidget>

ChatNotices& ChatNotices::Instance()
{
    static ChatNotices notices;
    return notices;
}

void PostChatNotice(QWidget* window, const QString& who, const QString& text)
{
    if (!ClientSettings::ShowNotifications())
        return;
    // The taskbar entry asks for attention until the window is activated.
    QApplication::alert(window);
    emit ChatNotices::Instance().noticePosted(window, who, text);
}

QString FirstWords(const QString& text)
{
    const QString line = text.simplified();
    if (line.size() <= NOTICE_TEXT_MAX)
        return line;
    qsizetype cut = line.lastIndexOf(QLatin1Char(' '), NOTICE_TEXT_MAX);
    // One long word, or a space too early to keep much: cut inside the word.
    if (cut < NOTICE_TEXT_MAX / 2)
        cut = NOTICE_TEXT_MAX;
    // Never between the two halves of a character outside the BMP.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    return line.left(cut) + QStringLiteral("…");
}

QString LastSaid(const QList<ChatRecord>& records)
{
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        if (!it->text.empty())
            return QString::fromStdU16String(it->text);
    return {};
}

QString ChatOpenedNotice()
{
    return QStringLiteral("대화를 시작했습니다.");
}
