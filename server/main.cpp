#include "message_box.h"
#include "quenrow_app.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(PROGRAM_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("로비 서버"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("시작할 때 열 파일"), QStringLiteral("[file]"));
    parser.addHelpOption();
    parser.addVersionOption();
    // parse() and not process(): an option the program does not know is passed over.
    parser.parse(app.arguments());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp();
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // Lets a test that drives this program as a process record its boxes.
    InstallPresenterFromEnvironment();
    CQuenrowApp theApp;
    if (!theApp.InitInstance(parser.positionalArguments()))
        return 1;
    return app.exec();
}
