#pragma once
// The chat window of one chat: a frameless window shaped by its skin, with an
// edit line, three buttons and the talk panel glued beside it.
//
// The window keeps the widgets, the keys, the skin and the placement. Its
// ChatLink owns the connection and its ChatTransfers the transfers; both
// report by queued signals and never wait for this window. Its
// ChatConversation decides where each line goes (panel, history, unread
// count, notices). Closing the window asks the workers to stop; they end by
// themselves.

#include "chat_controls.h"
#include "chat_conversation.h"
#include "chat_link.h"
#include "chat_transfers.h"
#include "invitation_slot.h"
#include "skin_image.h"

#include <QImage>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>

class CTalkDlg;

// How long an invitation waits for the peer before the panel says it did not answer.
constexpr std::chrono::seconds CHAT_ANSWER_LIMIT{60};

class CMessengerDlg : public QWidget {
    Q_OBJECT
public:
    // self and peer: the addresses and base ports as they stood when the chat
    // was opened; the window's link keeps its own copies. places: held by an
    // invited window, the waiting one until it has reached its inviter or
    // given up, the chat one until the chat ends.
    CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer, InvitedPlaces places = {});
    ~CMessengerDlg() override;

    // Creates the panel, loads skin 0, places and shows the window (input
    // closed, waiting for the peer) and starts the link.
    void OnInitDialog();
    void LoadSkin(std::int16_t nSkin);

    // Sends the edit line's text with this code and shows it as the own line;
    // nothing while the chat waits or has ended.
    void SendChatText(std::uint16_t code);
    void OnBnClickedSend();
    void OnBnClickedSendFile();
    void OnBnClickedQuit();
    // One offer per path, in order; paths that the file connection cannot
    // carry are refused with a message box.
    void OnDropFiles(const QStringList& paths);
    // The invitation has waited CHAT_ANSWER_LIMIT without a peer.
    void OnNoAnswer();

    // Returns the chosen file's full path, empty when cancelled.
    using FileChooser = std::function<QString(QWidget* parent)>;
    void SetFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    std::int16_t Skin() const { return m_nSkin; }
    CTalkDlg* TalkPanel() const { return m_pTalkDlg; }
    // True once the link has ended for good.
    bool ReceiveLoopEnded() const { return m_bLinkEnded; }
    // The peer is connected and the chat has not ended: text can be sent.
    bool InputOpen() const { return m_state == State::Chatting; }
    // Peer lines that arrived while the chat was not active.
    int UnreadLines() const { return m_conversation.UnreadLines(); }
    // Waiting for the peer or chatting: not ended and not closing.
    bool ChatLive() const { return m_state == State::Waiting || m_state == State::Chatting; }
    UserEntry PeerAddress() const { return m_link.Peer(); }
    OfferedFile PendingFile() const { return m_transfers.PendingFile(); }
    FileOfferPrompt* OfferPrompt() const { return m_transfers.OfferPrompt(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Moves only forward: Waiting -> Chatting -> Ended, and any of them ->
    // Closed. The input is open only while Chatting.
    enum class State {
        Waiting, // for the peer; input closed
        Chatting,
        Ended, // the end has been shown; the window stays open for reading
        Closed, // closing or closed; the workers have been asked to stop
    };

    void ConnectLink();
    void OnConnected(const UserEntry& self, const UserEntry& peer);
    void OnRecords(const ChatRecords& records);
    void OnLinkEnded(ChatEnd how);
    void OnDestroy();
    void Enter(State state);
    void PlaceTalkPanel();
    void OfferFile(const QString& path);
    QString PeerName() const;

    CTalkDlg* m_pTalkDlg = nullptr; // child window of this one
    std::int16_t m_nSkin = 0; // the skin shown
    const bool m_bInviter;
    CWindowDrag m_drag; // moves the window when its body is dragged
    QImage m_imgSkin;
    QRect m_rcSkin;
    SkinRefusals m_refusedSkins; // each told once in this window
    InvitedPlaces m_places;
    State m_state = State::Waiting;
    // The link's worker has ended. Not a state of the window: a closed
    // window's link may still be stopping, and a link that could not start
    // leaves the window waiting until its queued close.
    bool m_bLinkEnded = false;

    const ChatControls m_controls;
    QLineEdit* const m_editText;
    FileChooser m_fileChooser;
    CChatInputFilter m_input; // keys and drops
    ChatConversation m_conversation;

    // In this order: the transfers use the link.
    ChatLink m_link;
    ChatTransfers m_transfers;
};

// On the GUI thread: creates the chat window of one chat in its role
// (CHAT_ROLE_INVITER or CHAT_ROLE_INVITEE) and runs its initialisation. The
// window deletes itself once closed.
CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer, InvitedPlaces places = {});

// Chat windows of this process that are waiting for their peer or chatting.
int LiveChatCount();
// The top-left corners of the other chat windows on screen, for the cascade.
QList<QPoint> OpenChatCorners(const QWidget* except);
