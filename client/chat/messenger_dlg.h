#pragma once
// The chat window of one chat: a frameless window shaped by its skin, with an
// edit line, three buttons and the talk panel glued to its left edge.
//
// The window keeps the widgets, the keys, the skin and the placement. Its
// ChatLink owns the connection and its FileTransfers the transfers; both
// report by queued signals and never wait for this window. Closing the window
// asks them to stop; they end by themselves.

#include "chat_controls.h"
#include "chat_link.h"
#include "file_transfers.h"
#include "transfer_reports.h"

#include <QImage>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

class CTalkDlg;

// Set at process start; the first skin load of the process clears it and puts
// that window's top-left corner at the middle of the screen's work area.
extern bool g_firstChatWindow;

class CMessengerDlg : public QWidget {
    Q_OBJECT
public:
    // self and peer: the addresses and base ports as they stood when the chat
    // was opened; the window's link keeps its own copies.
    CMessengerDlg(bool bInviter, const UserEntry& self, const UserEntry& peer);
    ~CMessengerDlg() override;

    // Creates the panel, loads skin 0, shows the window and starts the link.
    void OnInitDialog();
    void LoadSkin(std::int16_t nSkin);

    void SendChatText(std::uint16_t code);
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
    // True once the link has ended for good.
    bool ReceiveLoopEnded() const { return m_bLinkEnded; }
    UserEntry PeerAddress() const { return m_link.Peer(); }
    TransferHost::PendingFile TakePendingFile() const { return m_reports.TakePendingFile(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ConnectLink();
    void ShowAddresses(const UserEntry& self, const UserEntry& peer);
    void OnRecords(const ChatRecords& records);
    void OnFileOffered();
    void OnFileAccepted();
    void OnLinkEnded(ChatEnd how);
    void OnDestroy();
    void PlaceTalkPanel();
    void OfferFile(const QString& path);

    CTalkDlg* m_pTalkDlg = nullptr; // child window of this one
    std::int16_t m_nSkin = 0; // the skin shown
    const bool m_bInviter;
    CWindowDrag m_drag; // moves the window when its body is dragged
    QImage m_imgSkin;
    QRect m_rcSkin;
    bool m_bLinkEnded = false;
    bool m_bDestroyed = false;

    const ChatControls m_controls;
    QLineEdit* const m_editText; // 1005
    FileChooser m_fileChooser;

    // In this order: the transfers use the reports, which use the link.
    ChatLink m_link;
    TransferReports m_reports;
    FileTransfers m_transfers;
};

// On the GUI thread: creates the chat window of one chat in its role
// (CHAT_ROLE_INVITER or CHAT_ROLE_INVITEE) and runs its initialisation. The
// window deletes itself once closed.
CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer);
