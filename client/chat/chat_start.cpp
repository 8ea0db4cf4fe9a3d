#include "chat_start.h"

#include "lobby_state.h"
#include "message_box.h"
#include "messenger_dlg.h"

#include <QCoreApplication>
#include <QMetaObject>

void StartChatWindow(int role)
{
    // The window works with the addresses as they stand now, whatever later
    // invitations do to the process-wide records.
    const UserEntry self = SelfInfo.Get();
    const UserEntry peer = PeerInfo.Get();
    QCoreApplication* app = QCoreApplication::instance();
    const bool posted = app
        && QMetaObject::invokeMethod(
               app, [role, self, peer] { ChatWindowThread(role, self, peer); }, Qt::QueuedConnection);
    if (!posted)
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("서버 소켓 생성 실패!"));
}

CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer)
{
    auto* dlg = new CMessengerDlg(role == CHAT_ROLE_INVITER, self, peer);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->OnInitDialog();
    return dlg;
}
