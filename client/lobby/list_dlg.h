#pragma once
// The list window: registers with the lobby server when it opens, shows the
// other online users that the lobby listener receives, and logs out when it
// ends (exit button, Esc or close box alike).

#include "socket.h"
#include "user_list.h"

#include <QDialog>
#include <atomic>
#include <thread>

class QLabel;
class QTableView;
class CUserRowsModel;

class CListDlg : public QDialog {
    Q_OBJECT
public:
    explicit CListDlg(QWidget* parent = nullptr);
    ~CListDlg() override;

    // Columns and styles, then LOGIN, which titles the window and starts the listener.
    void OnInitDialog();
    // OnInitDialog, then runs the window until it ends. Not application-modal:
    // chat windows stay usable beside it.
    int DoModal();

    // LOGIN (true) or LOGOUT (false) on a connection of its own to 127.0.0.1:8300.
    void RegisterWithServer(bool login);
    // Listens on SelfInfo's address and port and starts LobbyListenerThread.
    void StartLobbyListener();

    void AddUser(const UserEntry& user);
    std::size_t FindUser(const UserEntry& user) const;
    // Makes the rows show m_users, all in one go.
    void RefreshList();

    // Every way out ends here: LOGOUT once, listener stopped, then the window ends.
    void done(int result) override;

    // The listener's one call onto this window's thread per list: all rows at once.
    void ReplaceUsers(CUserList users);

    // Callable from any thread: an invitation was refused because too many
    // wait already. The status line says so, one line however many.
    void NoteRefusedInvitation();
    QString StatusText() const;

private:
    friend void LobbyListenerThread(CListDlg* dlg);
    bool ListenerStopping() const { return m_bStopListener.load(); }
    void ListenerFinished();

    void ListenBeforeLogin(Socket& server, const std::u16string& ip);
    void OnBnClickedCancel();
    void OnNMDblclkUserList(const QModelIndex& index);
    void StopLobbyListener();
    void SaveRowsForObserver() const;

    CUserList m_users;
    QTableView* m_listCtrl = nullptr;
    QLabel* m_staticStatus = nullptr; // below the exit button
    int m_nRefusedInvitations = 0;
    CUserRowsModel* m_rows = nullptr;

    Socket m_listenSocket;
    std::thread m_listenerThread;
    std::atomic<bool> m_bStopListener{false};
    std::atomic<bool> m_bListenerFinished{false};

    bool m_bLoggedIn = false;
    bool m_bEnding = false;
    bool m_bShowLists = true; // cleared when the window ends: no list is applied after that
    QString m_strRowsFile;
};
