#pragma once
// The list window: registers with the lobby server when it opens, shows the
// other online users that the lobby listener receives, and logs out when it
// ends (exit button, Esc or close box alike).

#include "chat_windows.h"
#include "lobby_listener.h"
#include "server_address.h"
#include "settings_dlg.h"
#include "socket.h"
#include "user_list.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QLabel;
class QTableView;
class CTrayNotifier;
class CUserRowsModel;

class CListDlg : public QDialog {
    Q_OBJECT
public:
    // DoModal's result when LOGIN could not reach the server (the box was shown).
    static constexpr int SERVER_NOT_REACHED = -1;

    explicit CListDlg(const ServerEndpoint& server = LoopbackServer(), QWidget* parent = nullptr);
    ~CListDlg() override;

    // Columns and styles, then LOGIN, which titles the window and starts the listener.
    void OnInitDialog();
    // OnInitDialog, then runs the window until it ends. Not application-modal:
    // chat windows stay usable beside it.
    int DoModal();

    // LOGIN (true) or LOGOUT (false) on a connection of its own to the server.
    // False when LOGIN could not reach it; LOGOUT that cannot ends the process.
    bool RegisterWithServer(bool login);
    // Listens on every address at SelfInfo's port and starts the lobby listener.
    void StartLobbyListener();

    void AddUser(const UserEntry& user);
    std::size_t FindUser(const UserEntry& user) const;
    // Makes the rows show m_users, all in one go.
    void RefreshList();

    // Every way out ends here: LOGOUT once, listener stopped, then the window ends.
    // While chats are open the user is asked first, and may keep the client.
    void done(int result) override;
    // Ends as done() does, without asking (a signal to end the program).
    void EndWithoutAsking();
    // The question asked before ending while chats are open.
    static QString CloseQuestion();
    bool Asking() const { return m_bAsking; }

    // Each list the listener received: all rows at once.
    void ReplaceUsers(const CUserList& users);

    // An invitation was refused because too many wait already. The status
    // line says so, one line however many.
    void NoteRefusedInvitation();
    QString StatusText() const;
    // "설정": the settings dialog, one at a time, without stopping the chats.
    void OnBnClickedSettings();
    CSettingsDlg* SettingsDialog() const { return m_pSettingsDlg; }

private:
    void ListenBeforeLogin(Socket& server);
    // The "서버연결과 실패" box, naming the server.
    bool ServerNotReached(bool login);
    void OnBnClickedCancel();
    void OnNMDblclkUserList(const QModelIndex& index);
    void keyPressEvent(QKeyEvent* event) override;
    void StopLobbyListener();
    void SaveRowsForObserver() const;

    const ServerEndpoint m_server;
    CUserList m_users;
    QTableView* m_listCtrl = nullptr;
    QLabel* m_staticStatus = nullptr; // below the exit button
    int m_nRefusedInvitations = 0;
    CUserRowsModel* m_rows = nullptr;

    Socket m_listenSocket; // until the listener takes it
    std::unique_ptr<CLobbyListener> m_pListener;

    bool m_bLoggedIn = false;
    bool m_bEnding = false;
    bool m_bAsking = false; // the close question is up
    CChatWindows m_chatWindows; // the chats opened from this list
    bool m_bShowLists = true; // cleared when the window ends: no list is applied after that
    QString m_strRowsFile;
    QPointer<CSettingsDlg> m_pSettingsDlg;
    std::unique_ptr<CTrayNotifier> m_pTray; // while logged in
};
