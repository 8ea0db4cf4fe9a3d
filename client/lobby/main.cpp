#include "command_line.h"
#include "message_box.h"
#include "qt_translations.h"
#include "skin_folder.h"
#include "talvane_app.h"
#include "termination.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(PROGRAM_VERSION));
    // Before the QApplication, which needs a display.
    AnswerHelpOrVersion(argc, argv, AddCommandLineOptions);
    QApplication app(argc, argv);
    InstallQtTranslations();
    InstallPresenterFromEnvironment();
    ChooseSkinFolderAtStart();
    // Windows come and go (boxes, chat windows): the program ends when InitInstance returns.
    app.setQuitOnLastWindowClosed(false);
    CloseLobbyOnTermination();

    CTalvaneApp theApp;
    theApp.InitInstance(app.arguments().mid(1));
    // Chat windows still open end with the program, each through its own close.
    QApplication::closeAllWindows();
    // Closed chats write what their history still holds as they go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return theApp.ExitCode();
}
