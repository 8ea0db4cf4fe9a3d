#include "message_box.h"
#include "skin_image.h"
#include "talvane_app.h"
#include "termination.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InstallPresenterFromEnvironment();
    // Skins come from where the program started, whatever happens to the
    // working directory later.
    SetSkinFolder(QDir::currentPath());
    // Windows come and go (boxes, chat windows): the program ends when InitInstance returns.
    app.setQuitOnLastWindowClosed(false);
    CloseLobbyOnTermination();

    CTalvaneApp theApp;
    theApp.InitInstance();
    // Chat windows still open end with the program, each through its own close.
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
