#pragma once
// The list window: shows the other online users of its lobby session and
// logs out when it ends (exit button, Esc or close box alike). It never waits
// on the network: LOGIN and LOGOUT are the session's, and the window ends
// once LOGOUT has been answered or has failed.

#include "chat_windows.h"
#include "lobby_session.h"
#include "server_address.h"
#include "settings_dlg.h"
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

    // A session of its own, which logs in when the window starts.
    explicit CListDlg(const ServerEndpoint& server = LoopbackServer(), QWidget* parent = nullptr);
    // A session that has logged in already (the login dialog's).
    explicit CListDlg(std::unique_ptr<CLobbySession> session, QWidget* parent = nullptr);
    ~CListDlg() override;

    // Columns and styles, then LOGIN unless the session is in already.
    void OnInitDialog();
    // OnInitDialog, then runs the window until it has ended. Not
    // application-modal: chat windows stay usable beside it.
    int DoModal();

    CLobbySession& Session() { return *m_session; }
    // LOGIN failed (its box was shown), or LOGOUT was answered or failed.
    bool Ended() const { return m_bEnded; }
    // The LOGOUT at the end could not reach the server (its box was shown).
    bool LogoutFailed() const { return m_bLogoutFailed; }


    // Every way out ends here: LOGOUT once, listener stopped, then the window ends.
    // While chats are open the user is asked first, and may keep the client.
    void done(int result) override;
    // Ends as done() does, without asking (a signal to end the program).
    void EndWithoutAsking();
    // The question asked before ending while chats are open.
    static QString CloseQuestion();
    bool Asking() const { return m_bAsking; }

    // An invitation was refused because too many wait already. The status
    // line says so, one line however many.
    void NoteRefusedInvitation();
    // An invitation came from outside the lobby; counted the same way.
    void NoteStrangerInvitation();
    QString StatusText() const;
    // How the tray names who is logged in.
    QString OwnName() const;
    CTrayNotifier* Tray() const { return m_pTray.get(); }
    // "설정": the settings dialog, one at a time, without stopping the chats.
    void OnBnClickedSettings();
    CSettingsDlg* SettingsDialog() const { return m_pSettingsDlg; }

signals:
    void ended();

private:
    void OnLoggedIn();
    void OnLoginFailed(const QString& why);
    void OnLoggedOut(bool reached, const QString& why);
    void ShowUsers();
    void StartTray();
    void WidenForColumns();
    // The account's 대화명 and password, from "설정".
    void OpenAccountChange();
    void OnBnClickedCancel();
    void OnNMDblclkUserList(const QModelIndex& index);
    void keyPressEvent(QKeyEvent* event) override;

    std::unique_ptr<CLobbySession> m_session;
    QTableView* m_listCtrl = nullptr;
    QLabel* m_staticStatus = nullptr; // below the exit button
    int m_nRefusedInvitations = 0;
    int m_nStrangerInvitations = 0;
    CUserRowsModel* m_rows = nullptr; // the session's

    bool m_bEnding = false;
    bool m_bEnded = false;
    bool m_bLoginFailed = false;
    bool m_bLogoutFailed = false;
    bool m_bAsking = false; // the close question is up
    CChatWindows m_chatWindows; // the chats opened from this list
    QPointer<CSettingsDlg> m_pSettingsDlg;
    QPointer<QDialog> m_pAccountDlg;
    std::unique_ptr<CTrayNotifier> m_pTray; // while logged in
};
