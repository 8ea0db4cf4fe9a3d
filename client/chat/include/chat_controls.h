#pragma once
// The controls of the chat window and the rules its commands follow, apart
// from the window that uses them.

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

struct UserEntry;
class QFileInfo;
class QMimeData;
class QMouseEvent;
class QLineEdit;
class QPushButton;
class QWidget;

struct ChatControls {
    // Named for lookups: messageEdit, sendButton, sendFileButton, quitButton.
    QLineEdit* editText = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnSendFile = nullptr;
    QPushButton* btnQuit = nullptr;
};

// Creates the edit line and the three buttons on window, with their look.
ChatControls CreateChatControls(QWidget* window);
// Places them for a skin of the given size.
void LayoutChatControls(const ChatControls& controls, QSize skin);

// Key mapping of the window and its controls: the code to send, -1 for Esc
// (swallowed), nullopt for keys left to the controls.
std::optional<int> MappedKey(int key);

// Why the file connection cannot carry this file; empty when it can.
QString FileOfferRefusal(const QFileInfo& file);

// The local files among dropped items.
QStringList LocalFiles(const QMimeData* dropped);

// Waiting or ended chats take no input: the edit line and the send buttons
// are disabled ("종료" stays). Enabling gives the edit line the focus.
void SetChatInputEnabled(const ChatControls& controls, bool enabled);

// Moves a frameless window when its body is dragged with the left button:
// by the window manager where there is one, else by hand. Installed as an
// event filter on the window only, so presses on its controls do not move it.
// The window needs mouse tracking, so that a move without the button ends a
// drag whose release went elsewhere.
class CWindowDrag : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OnMove(QWidget* window, const QMouseEvent* mouse);

    bool m_bMoving = false; // manual drag in progress
    bool m_bPressed = false; // left button down on the body, no drag yet
    QPoint m_ptDragOffset;
};

// The keys and drops of the chat window, installed as an event filter on the
// window and its controls: a mapped key sends its code (Esc is swallowed), and
// local files dropped while the window takes input are offered.
class CChatInputFilter : public QObject {
public:
    struct Actions {
        std::function<void(std::uint16_t code)> sendText;
        std::function<void(const QStringList& paths)> dropFiles;
        std::function<bool()> takesInput;
    };
    explicit CChatInputFilter(Actions actions) : m_actions(std::move(actions)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const Actions m_actions;
};

// The talk panel's address lines of a chat: each side's file port (base + 256).
QString OwnAddressLine(const UserEntry& self); // "나의 IP : ..., Port : ..."
QString PeerAddressLine(const UserEntry& peer); // "접속한쪽 IP : ..., Port : ..."
