/*
 * Asks the user about an offered file, and later shows the received one, as a row of text and
 * buttons in the panel's log footer. An offer sets the waiting flag, shows its row and starts a
 * timer; a button, the time limit or a drop then ends it through the same closing step. That flag
 * decides which calls still count, so late or repeated ones do nothing.
 */
#include "file_offer.h"

#include "talk_dlg.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

// The name that stands in a refusal: the offer does not say which file it is.
const QString kUnknownName = QStringLiteral("(이름 모름)");

QWidget* MakeRow(const QString& text)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("fileRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(4);
    auto* label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("fileRowText"));
    // Peer names and file names come from outside, so markup in them is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

QPushButton* AddButton(QWidget* row, const QString& text, const QString& name)
{
    auto* button = new QPushButton(text, row);
    button->setObjectName(name);
    // A click leaves the keyboard focus where it was, so typing is not interrupted.
    button->setFocusPolicy(Qt::NoFocus);
    row->layout()->addWidget(button);
    return button;
}

} // namespace

QString FileSizeText(qint64 bytes)
{
    constexpr double k = 1024.0;
    const double b = static_cast<double>(std::max<qint64>(bytes, 0));
    if (b < k * k)
        return QStringLiteral("%1 KB").arg(b / k, 0, 'f', 1);
    if (b < k * k * k)
        return QStringLiteral("%1 MB").arg(b / (k * k), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(b / (k * k * k), 0, 'f', 1);
}

QString RefusalText(const QString& name)
{
    return QStringLiteral("파일을 받지 않았습니다: ") + name;
}

FileOfferPrompt::FileOfferPrompt(CTalkDlg* panel, Actions actions, QObject* parent)
    : QObject(parent), m_panel(panel), m_actions(std::move(actions))
{
    m_limitTimer.setInterval(std::chrono::seconds(1));
    connect(&m_limitTimer, &QTimer::timeout, this, &FileOfferPrompt::CheckLimit);
}

// False means an earlier offer still waits; its row and start time stay as they are.
bool FileOfferPrompt::Offer()
{
    if (m_bWaiting)
        return false;
    m_bWaiting = true;
    m_offeredAt = m_clock();
    const QString peer = m_actions.peerName();
    m_panel->AppendLog(QStringLiteral("%1 님이 파일을 보내려고 합니다 (이름과 크기는 받기를 누르면 나옵니다)").arg(peer));
    QWidget* row = MakeRow(QStringLiteral("%1 님의 파일을 받을까요?").arg(peer));
    connect(AddButton(row, QStringLiteral("받기"), QStringLiteral("acceptFile")), &QPushButton::clicked, this,
            &FileOfferPrompt::Accept);
    connect(AddButton(row, QStringLiteral("거절"), QStringLiteral("refuseFile")), &QPushButton::clicked, this,
            &FileOfferPrompt::Refuse);
    m_panel->SetLogFooter(row);
    m_limitTimer.start();
    return true;
}

void FileOfferPrompt::Accept()
{
    if (!m_bWaiting)
        return;
    // Closed first, so that the callback runs with no offer waiting and can itself lead to a new
    // row.
    Close();
    m_actions.receive();
}

void FileOfferPrompt::Refuse()
{
    if (!m_bWaiting)
        return;
    Close();
    // The peer learns of the refusal through this text.
    m_actions.say(RefusalText(kUnknownName));
}

// Ends the offer without telling the peer anything, unlike a refusal.
void FileOfferPrompt::Drop()
{
    if (m_bWaiting)
        Close();
}

// Runs once a second, so an unanswered offer is refused up to about a second after the limit.
void FileOfferPrompt::CheckLimit()
{
    if (m_bWaiting && m_clock() - m_offeredAt >= OFFER_ANSWER_LIMIT)
        Refuse();
}

void FileOfferPrompt::Close()
{
    m_bWaiting = false;
    m_limitTimer.stop();
    m_panel->SetLogFooter(nullptr);
}

void FileOfferPrompt::ShowReceived(const QString& path)
{
    // A received file arriving while an offer waits leaves the offer's row.
    if (m_bWaiting)
        return;
    const QFileInfo info(path);
    QWidget* row = MakeRow(QStringLiteral("%1 (%2)").arg(info.fileName(), FileSizeText(info.size())));
    // The label has only the file name; the tooltip gives the full path.
    row->setToolTip(path);
    // The desktop's own programs open them; nothing here waits for them.
    connect(AddButton(row, QStringLiteral("열기"), QStringLiteral("openFile")), &QPushButton::clicked, row,
            [path] { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); });
    connect(AddButton(row, QStringLiteral("폴더 열기"), QStringLiteral("openFileFolder")), &QPushButton::clicked,
            row, [folder = info.absolutePath()] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    m_panel->SetLogFooter(row);
}
