#pragma once
// The list window: registers with the lobby server when it opens, shows the
// other online users that the lobby listener receives, and logs out when it
// ends (exit button, Esc or close box alike).

#include "lobby_listener.h"
#include "socket.h"
#include "user_list.h"

#include <QDialog>
#include <memory>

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
    // Listens on SelfInfo's address and port and starts the lobby listener.
    void StartLobbyListener();

    void AddUser(const UserEntry& user);
    std::size_t FindUser(const UserEntry& user) const;
    // Makes the rows show m_users, all in one go.
    void RefreshList();

    // Every way out ends here: LOGOUT once, listener stopped, then the window ends.
    void done(int result) override;

    // Each list the listener received: all rows at once.
    void ReplaceUsers(const CUserList& users);

private:

    void ListenBeforeLogin(Socket& server, const std::u16string& ip);
    void OnBnClickedCancel();
    void OnNMDblclkUserList(const QModelIndex& index);
    void StopLobbyListener();
    void SaveRowsForObserver() const;

    CUserList m_users;
    QTableView* m_listCtrl = nullptr;
    CUserRowsModel* m_rows = nullptr;

    Socket m_listenSocket; // until the listener takes it
    std::unique_ptr<CLobbyListener> m_pListener;

    bool m_bLoggedIn = false;
    bool m_bEnding = false;
    bool m_bShowLists = true; // cleared when the window ends: no list is applied after that
    QString m_strRowsFile;
};
