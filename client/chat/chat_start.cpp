#include "chat_start.h"

#include "lobby_state.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "post_to_thread.h"

#include <QApplication>

void StartChatWindow(int role, ChatOpened opened)
{
    // The window works with the addresses as they stand now, whatever later
    // invitations do to the process-wide records.
    const UserEntry self = SelfInfo.Get();
    const UserEntry peer = PeerInfo.Get();
    QCoreApplication* app = QCoreApplication::instance();
    const bool posted = app
        && PostToWindowThread(app, [role, self, peer, opened = std::move(opened)] {
               QWidget* window = ChatWindowThread(role, self, peer);
               if (opened)
                   opened(window);
           });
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
