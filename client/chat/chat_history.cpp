/*
 * Appends conversation lines as UTF-8 to one text file per peer and day, and opens the folder that
 * holds them. Record and OpenFolder derive the folder through HistoryFolderName, so both need the
 * same peer name to meet in the same place. Writing is left to a HistoryWriter, whose failures
 * come back through OnFailed and reach the user by the say callback.
 */
#include "chat_history.h"

#include "app_folders.h"
#include "client_settings.h"
#include "history_writer.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QWidget>

namespace {

// As the panel shows a line: CR LF and LF break it, and one trailing line
// feed adds no empty line.
QString AsFileLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A CR without LF vanishes and breaks nothing: "a\rb" becomes "ab", while "a\r\nb\n" becomes
    // "a\nb".
    text.remove(QLatin1Char('\r'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

QString HistoryRootFolder()
{
    return ProgramDataFolder(QStringLiteral("Talvane")) + QStringLiteral("/history");
}

QString HistoryFolderName(const QString& peer)
{
    QString name;
    // simplified() runs first, so tabs and line feeds become single spaces, not underscores.
    // "../a" turns into ".._a" here and into "_._a" after the leading dot is replaced.
    for (const QChar c : peer.simplified()) {
        const bool unsafe = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
        name += unsafe ? QLatin1Char('_') : c;
    }
    // No hidden folders, and never "." or "..".
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    // The limit counts UTF-16 units. If the last unit kept were the first half of a surrogate
    // pair, the cut moves one back, so no half character remains.
    if (name.size() > HISTORY_NAME_MAX)
        name.truncate(name.at(HISTORY_NAME_MAX - 1).isHighSurrogate() ? HISTORY_NAME_MAX - 1 : HISTORY_NAME_MAX);
    return name.isEmpty() ? QStringLiteral("_") : name;
}

QString HistoryFilePath(const QString& root, const QString& peer, QDate day)
{
    return root + QLatin1Char('/') + HistoryFolderName(peer) + QLatin1Char('/') +
           day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt");
}

ChatHistory::ChatHistory(std::function<void(const QString& line)> say, QString root)
    : m_say(std::move(say)), m_strRoot(std::move(root))
{
}

ChatHistory::~ChatHistory() = default;

void ChatHistory::Record(const QString& peer, const QStringList& lines)
{
    if (lines.isEmpty() || !ClientSettings::SaveHistory())
        return;
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += AsFileLine(line).toUtf8() + '\n';
    // Made on the first lines to be saved; with saving off, Record returns before this.
    if (!m_writer)
        m_writer = std::make_unique<HistoryWriter>(this, [this](const QString& what) { OnFailed(what); });
    // The day is taken at each call, so a chat that runs past midnight continues in the next day's
    // file.
    m_writer->Append(HistoryFilePath(m_strRoot, peer, QDate::currentDate()), std::move(bytes));
}

QString ChatHistory::FailureLine(const QString& what)
{
    return QStringLiteral("대화 기록을 저장하지 못했습니다 (%1). 대화는 계속됩니다.").arg(what);
}

void ChatHistory::OnFailed(const QString& what)
{
    // The flag is not reset here, so repeated failures put one line in the chat, not one per text.
    if (m_bFailureSaid)
        return;
    m_bFailureSaid = true;
    m_say(FailureLine(what));
}

void ChatHistory::OpenFolder(const QString& peer)
{
    QString folder = m_strRoot + QLatin1Char('/') + HistoryFolderName(peer);
    if (!QFileInfo(folder).isDir())
        folder = m_strRoot;
    if (!QFileInfo(folder).isDir())
        return m_say(QStringLiteral("아직 저장된 대화 기록이 없습니다."));
    // The file manager is started on its own; nothing here waits for it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        m_say(QStringLiteral("대화 기록 폴더를 열지 못했습니다: %1").arg(folder));
}

void AddHistoryFolderAction(QWidget* window, std::function<void()> open)
{
    auto* action = new QAction(QStringLiteral("대화 기록 폴더 열기"), window);
    action->setObjectName(QStringLiteral("openHistoryFolder"));
    // With window as the context object, the connection ends when the window is destroyed, and
    // open is not called after that.
    QObject::connect(action, &QAction::triggered, window, [open = std::move(open)] { open(); });
    window->addAction(action);
    // This policy makes Qt build the right-click menu from the window's actions; without it the
    // added action would not appear there.
    window->setContextMenuPolicy(Qt::ActionsContextMenu);
}
