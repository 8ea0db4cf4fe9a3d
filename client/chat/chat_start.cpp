#include "chat_start.h"

#include "chat_ports.h"
#include "lobby_state.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "post_to_thread.h"

#include <QApplication>
#include <memory>

void StartChatWindow(int role, InvitationSlot slot, ChatOpened opened)
{
    // The window works with the addresses as they stand now, whatever later
    // invitations do to the process-wide records.
    UserEntry self = SelfInfo.Get();
    const UserEntry peer = PeerInfo.Get();
    if (role == CHAT_ROLE_INVITEE)
        self.port = ChooseInviteeBasePort().value_or(self.port);
    auto held = std::make_shared<InvitationSlot>(std::move(slot));
    QCoreApplication* app = QCoreApplication::instance();
    const bool posted = app
        && PostToWindowThread(app, [role, self, peer, held, opened = std::move(opened)] {
               QWidget* window = ChatWindowThread(role, self, peer, std::move(*held));
               if (opened)
                   opened(window);
           });
    if (!posted)
        ShowMessageBox(QCoreApplication::applicationName(), QStringLiteral("서버 소켓 생성 실패!"));
}

CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer, InvitationSlot slot)
{
    auto* dlg = new CMessengerDlg(role == CHAT_ROLE_INVITER, self, peer, std::move(slot));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->OnInitDialog();
    return dlg;
}

int LiveChatCount()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dlg = qobject_cast<CMessengerDlg*>(w); dlg && dlg->isVisible() && dlg->ChatLive())
            ++count;
    return count;
}

QList<QPoint> OpenChatCorners(const QWidget* except)
{
    QList<QPoint> corners;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != except && qobject_cast<CMessengerDlg*>(w) && w->isVisible())
            corners << w->pos();
    return corners;
}
