/*
 * Chooses an invitee's base port on the calling thread, then posts the opening of the window, with
 * a message box when it cannot be posted.
 */
#include "chat_opening.h"

#include "chat_ports.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "post_to_thread.h"

#include <QCoreApplication>
#include <memory>

void StartChatWindow(int role, UserEntry self, const UserEntry& peer, InvitedPlaces places, ChatOpened opened)
{
    if (role == CHAT_ROLE_INVITEE)
        self.port = ChooseInviteeBasePort().value_or(self.port);
    // Captures of a non-mutable lambda are const; behind the pointer the places can still be moved
    // out.
    auto held = std::make_shared<InvitedPlaces>(std::move(places));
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
