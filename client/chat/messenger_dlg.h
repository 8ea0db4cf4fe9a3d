#pragma once
// The chat window of one chat: a frameless window shaped by its skin, with an
// edit line, three buttons and the talk panel glued to its left edge.
//
// Threads: the window and its panel live on the GUI thread. One worker per
// window (ChatReceiveThread) waits for the peer, then reads the chat records;
// it reaches the widgets only through CallOnThreadOf. The window owns its chat
// sockets, its copies of both addresses and its file transfers, and frees
// nothing before the worker and the transfers have ended.

#include "chat_lines.h"
#include "chat_record.h"
#include "file_transfers.h"
#include "invitation_slot.h"
#include "lobby_protocol.h"
#include "socket.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CTalkDlg;

// How long the invited side keeps trying to reach the inviter's chat port.
constexpr std::chrono::seconds CHAT_CONNECT_LIMIT{30};

class QLineEdit;
class QPushButton;

// How long an invitation waits for the peer before the panel says it did not answer.
constexpr std::chrono::seconds CHAT_ANSWER_LIMIT{60};

class CMessengerDlg : public QWidget, public TransferHost {
    Q_OBJECT
public:
    // self and peer: the addresses and base ports as they stood when the chat
    // was opened; the window keeps its own copies.
    // slot: held by an invited window until it has reached its inviter.
    CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer, InvitationSlot slot = {});
    ~CMessengerDlg() override;

    // Creates the panel, loads skin 0, shows the window and starts ConnectChat.
    void OnInitDialog();
    void LoadSkin(std::int16_t nSkin);

    void SendChatText(std::uint16_t code);
    void SendFileOffer();
    void OnBnClickedSend();
    void OnBnClickedSendFile();
    void OnBnClickedQuit();
    // One offer per path, in order; paths that the file connection cannot
    // carry are refused with a message box.
    void OnDropFiles(const QStringList& paths);

    // Returns the chosen file's full path, empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    std::int16_t Skin() const { return m_nSkin; }
    CTalkDlg* TalkPanel() const { return m_pTalkDlg; }
    // True once the worker has left its receive loop for good.
    bool ReceiveLoopEnded() const { return m_bReceiveEnded.load(); }
    // The peer is connected and the chat has not ended: text can be sent.
    bool InputOpen() const { return m_bInputOpen; }
    // Waiting for the peer or chatting: not ended and not closing.
    bool ChatLive() const { return !m_bChatEnded && !m_bTeardownStarted; }

    // On the window's thread: the peer is connected; the input opens.
    void OnChatConnected();
    // On the window's thread: the chat is over. Shows why once and closes the
    // input; the window stays open for reading.
    void OnChatEnded(ChatEnd end);
    // The invitation has waited CHAT_ANSWER_LIMIT without a peer.
    void OnNoAnswer();

    // TransferHost: callable from transfer threads.
    void AppendLog(const QString& text) override;
    void AppendLogLines(const QStringList& lines) override;
    void ShowPanel(bool show) override;
    void SetProgress(std::int64_t maximum, std::int64_t position) override;
    void SendFileAccept() override;
    UserEntry OwnAddress() const override { return m_self; }
    UserEntry PeerAddress() const override;
    PendingFile TakePendingFile() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend void ChatReceiveThread(CMessengerDlg* dlg);

    void ConnectChat();
    // Worker side of the connection: accept and read the hello (inviter) or
    // connect and send it (invitee). False when the window is closing.
    bool WaitForPeer();
    // Invitee side: connects to the inviter, trying again while it is refused.
    bool ConnectToInviter();
    void ShowAddresses();
    ChatEnd ReceiveLoop();
    void HandleRecord(const ChatRecord& record);
    bool LinkReady();
    void SetInputOpen(bool open);
    // Window inside the screen's available area, the panel beside it.
    void PlaceOnScreen();
    QRect AvailableArea() const;
    QString PeerName() const;

    bool SendRecord(const ChatRecordBytes& record);
    bool Stopping() const { return m_bStopping.load(); }
    // Ends the worker (serving its calls meanwhile), then the transfers, then
    // closes the sockets; before anything of the window is freed. Runs once.
    void OnDestroy();
    void LayoutControls();
    void PlaceTalkPanel();
    void OfferFile(const QString& path);

    // Members of the chat (names as the chat and transfer code know them).
    CTalkDlg* m_pTalkDlg = nullptr; // child window of this one
    std::int16_t m_nSkin = 0; // the skin shown
    const bool m_bInviter;
    mutable std::mutex m_fileMutex; // guards the pending file
    QString m_strFileName;
    QString m_strFilePath;
    bool m_bMoving = false; // manual drag in progress
    bool m_bPressed = false; // left button down on the body, no drag yet
    QPoint m_ptDragOffset;
    QImage m_imgSkin;
    QRect m_rcSkin;
    QSet<int> m_refusedSkins; // skins refused in this window, each told once

    const UserEntry m_self;
    mutable std::mutex m_peerMutex;
    UserEntry m_peer; // the invitee's hello replaces it on the inviter's side

    // Roles of the process-wide chat sockets, now per window: the inviter's
    // listener or the invitee's connection, and the inviter's accepted one.
    Socket m_chatSocket;
    Socket m_chatPeerSocket;
    // One record at a time on the chat connection; also guards the two flags
    // and the hand-over of the accepted socket.
    std::mutex m_sendMutex;
    bool m_bLinkReady = false; // the hello has passed: records may go out
    std::atomic<bool> m_bStopping{false};

    InvitationSlot m_invitationSlot; // the worker gives it back once the peer is reached (or not)
    std::atomic<bool> m_bReceiveEnded{false};
    std::thread m_receiveThread;
    bool m_bTeardownStarted = false;
    bool m_bInputOpen = false;
    bool m_bChatEnded = false;
    bool m_bTeardownDone = false;

    QLineEdit* m_editText = nullptr; // 1005
    QPushButton* m_btnSend = nullptr; // 1002
    QPushButton* m_btnSendFile = nullptr; // 1003
    QPushButton* m_btnQuit = nullptr; // 1004
    FileChooser m_fileChooser;

    FileTransfers m_transfers; // last: it uses this window as its host
};

// The receive thread of one chat window: waits for the peer, shows both
// addresses, then handles records until quit, the end of the connection or
// a failed read.
void ChatReceiveThread(CMessengerDlg* dlg);

// Chat windows of this process that are waiting for their peer or chatting.
int LiveChatCount();

// On the GUI thread: creates the chat window of one chat in its role
// (CHAT_ROLE_INVITER or CHAT_ROLE_INVITEE) and runs its initialisation. The
// window deletes itself once closed and torn down.
CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer, InvitationSlot slot = {});
