#include "command_line.h"
#include "message_box.h"
#include "quenrow_app.h"

#include <QApplication>
#include <QCommandLineParser>

namespace {

void AddServerOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("로비 서버"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("시작할 때 열 파일"), QStringLiteral("[file]"));
    parser.addHelpOption();
    parser.addVersionOption();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(PROGRAM_VERSION));
    // Before the QApplication, which needs a display.
    AnswerHelpOrVersion(argc, argv, AddServerOptions);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    AddServerOptions(parser);
    // parse() and not process(): an option the program does not know is passed over.
    parser.parse(app.arguments());

    // Lets a test that drives this program as a process record its boxes.
    InstallPresenterFromEnvironment();
    CQuenrowApp theApp;
    if (!theApp.InitInstance(parser.positionalArguments()))
        return 1;
    return app.exec();
}
