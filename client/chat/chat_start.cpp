/*
 * Creates chat windows and answers questions about the open ones. No list of windows is kept: both
 * queries scan Qt's top-level widgets, so they belong on the GUI thread.
 */
#include "chat_start.h"

#include "messenger_dlg.h"

#include <QApplication>

CMessengerDlg* ChatWindowThread(int role, const UserEntry& self, const UserEntry& peer, InvitedPlaces places)
{
    auto* dlg = new CMessengerDlg(role == CHAT_ROLE_INVITER, self, peer, std::move(places));
    // Closing the window deletes it, so the returned pointer must not be used after that.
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
