#include "message_box.h"
#include "quenrow_app.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Lets a test that drives this program as a process record its boxes.
    InstallPresenterFromEnvironment();
    CQuenrowApp theApp;
    if (!theApp.InitInstance(app.arguments().mid(1)))
        return 1;
    return app.exec();
}
