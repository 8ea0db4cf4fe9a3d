#include "chat_controls.h"

#include "file_protocol.h"
#include "lobby_protocol.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace {

// The file connection carries sizes as signed 32-bit numbers.
constexpr qint64 FILE_SIZE_LIMIT = qint64(1) << 31;

QPushButton* Button(QWidget* window, const QString& text, const char* name)
{
    auto* button = new QPushButton(text, window);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Ports come from the peer: add in unsigned arithmetic so that no value can overflow.
std::int32_t FilePortOf(std::int32_t base)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base) + FILE_PORT_OFFSET);
}

} // namespace

QString OwnAddressLine(const UserEntry& self)
{
    return QStringLiteral("나의 IP : %1, Port : %2").arg(QString::fromStdU16String(self.ip)).arg(FilePortOf(self.port));
}

QString PeerAddressLine(const UserEntry& peer)
{
    return QStringLiteral("접속한쪽 IP : %1, Port : %2").arg(QString::fromStdU16String(peer.ip)).arg(FilePortOf(peer.port));
}

ChatControls CreateChatControls(QWidget* window)
{
    ChatControls c;
    c.editText = new QLineEdit(window);
    c.editText->setObjectName(QStringLiteral("messageEdit"));
    c.editText->setAcceptDrops(false); // dropped files go to the window
    c.btnSend = Button(window, QStringLiteral("보내기"), "sendButton");
    c.btnSendFile = Button(window, QStringLiteral("파일 보내기"), "sendFileButton");
    c.btnQuit = Button(window, QStringLiteral("종료"), "quitButton");
    window->setStyleSheet(QStringLiteral(
        "QPushButton { color: #1d2433; border: 1px solid rgba(20, 28, 45, 150); border-radius: 4px;"
        " padding: 0px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
        " stop:0 #ffffff, stop:1 #dde3ec); }"
        "QPushButton:hover { background: #ffffff; }"
        "QPushButton:pressed { background: #c9d1de; }"
        "QPushButton:disabled { color: #8b93a1; background: #c3c9d3; }"
        "QLineEdit { color: #1d2433; background: #ffffff; border: 1px solid rgba(20, 28, 45, 150);"
        " border-radius: 4px; padding: 0px 4px; }"
        // Waiting or ended: plainly greyed, so nobody types into the void.
        "QLineEdit:disabled { color: #6b7380; background: #c3c9d3; }"));
    return c;
}

void LayoutChatControls(const ChatControls& c, QSize skin)
{
    const int w = skin.width();
    const int h = skin.height();
    c.editText->setGeometry(10, h - 50, w - 10, 20);
    c.btnSend->setGeometry(10, h - 20, w / 4 - 10, 20);
    c.btnSendFile->setGeometry(w / 4 + 10, h - 20, w / 4 - 10, 20);
    c.btnQuit->setGeometry(w / 2 + w / 4 + 10, h - 20, w / 4 - 10, 20);
}

std::optional<int> MappedKey(int key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_F10)
        return 0;
    if (key >= Qt::Key_F1 && key <= Qt::Key_F9)
        return key - Qt::Key_F1 + 1;
    if (key == Qt::Key_Escape)
        return -1;
    return std::nullopt;
}

QString FileOfferRefusal(const QFileInfo& file)
{
    if (file.size() >= FILE_SIZE_LIMIT)
        return QStringLiteral("2GB 이상인 파일은 보낼 수 없습니다.");
    if (static_cast<std::size_t>(file.fileName().size()) > FILE_NAME_MAX_UNITS)
        return QStringLiteral("파일 이름이 너무 깁니다.");
    return {};
}

QStringList LocalFiles(const QMimeData* dropped)
{
    QStringList paths;
    for (const QUrl& url : dropped->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

void SetChatInputEnabled(const ChatControls& c, bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(c.editText), static_cast<QWidget*>(c.btnSend),
                       static_cast<QWidget*>(c.btnSendFile)})
        w->setEnabled(enabled);
    if (enabled)
        c.editText->setFocus();
}

bool CWindowDrag::eventFilter(QObject* watched, QEvent* event)
{
    auto* window = static_cast<QWidget*>(watched);
    // Only mouse events are read as such: any other event may come here too.
    const auto* mouse = dynamic_cast<const QMouseEvent*>(event);
    if (!mouse)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            break;
        // A drag begins only when the pointer moves with the button held: a
        // click alone never hands the window to the window manager, which
        // would keep it on the pointer when the release came first.
        m_bPressed = true;
        m_bMoving = false;
        m_ptDragOffset = mouse->globalPosition().toPoint() - window->pos();
        return true;
    case QEvent::MouseMove:
        return OnMove(window, mouse);
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton)
            m_bPressed = m_bMoving = false;
        break;
    default:
        break;
    }
    return false;
}

bool CWindowDrag::OnMove(QWidget* window, const QMouseEvent* mouse)
{
    if (!(mouse->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: the drag is over.
        m_bPressed = m_bMoving = false;
        return false;
    }
    const QPoint global = mouse->globalPosition().toPoint();
    if (m_bPressed && !m_bMoving) {
        if ((global - window->pos() - m_ptDragOffset).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_bPressed = false;
        // The window manager moves the window where there is one, until the
        // button is released; else it is moved by hand.
        if (window->windowHandle() && window->windowHandle()->startSystemMove())
            return true;
        m_bMoving = true;
    }
    if (m_bMoving)
        window->move(global - m_ptDragOffset);
    return false;
}

bool CChatInputFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (const auto code = MappedKey(static_cast<QKeyEvent*>(event)->key())) {
            if (*code >= 0)
                m_actions.sendText(static_cast<std::uint16_t>(*code));
            return true;
        }
        break;
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (m_actions.takesInput() && !LocalFiles(enter->mimeData()).isEmpty())
            enter->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        m_actions.dropFiles(LocalFiles(drop->mimeData()));
        drop->acceptProposedAction();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
