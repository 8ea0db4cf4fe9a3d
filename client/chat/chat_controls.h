#pragma once
// The controls of the chat window and the rules its commands follow, apart
// from the window that uses them.

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

struct UserEntry;
class QFileInfo;
class QMimeData;
class QLineEdit;
class QPushButton;
class QWidget;

struct ChatControls {
    QLineEdit* editText = nullptr; // 1005
    QPushButton* btnSend = nullptr; // 1002
    QPushButton* btnSendFile = nullptr; // 1003
    QPushButton* btnQuit = nullptr; // 1004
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

// Moves a frameless window when its body is dragged with the left button:
// by the window manager where there is one, else by hand. Installed as an
// event filter on the window only, so presses on its controls do not move it.
class CWindowDrag : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_bMoving = false; // manual drag in progress
    QPoint m_ptDragOffset;
};

// The talk panel's address lines of a chat: each side's file port (base + 256).
QString OwnAddressLine(const UserEntry& self); // "나의 IP : ..., Port : ..."
QString PeerAddressLine(const UserEntry& peer); // "접속한쪽 IP : ..., Port : ..."
