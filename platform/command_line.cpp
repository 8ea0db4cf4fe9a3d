#include "command_line.h"

#include "qt_translations.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

void AnswerHelpOrVersion(int argc, char** argv, const std::function<void(QCommandLineParser&)>& addOptions)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    addOptions(parser);
    // parse() and not process(): options the program does not know, Qt's
    // own among them (-platform, say), are passed over here.
    parser.parse(arguments);
    const bool help = parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
    if (!help && !parser.isSet(QStringLiteral("version")))
        return;
    // The help text names the program as it was started.
    QCoreApplication app(argc, argv);
    // Qt's own lines of the help (usage, the built-in options) in the user's
    // language as well: they are translated when the options are made.
    InstallQtTranslations();
    QCommandLineParser answer;
    addOptions(answer);
    answer.parse(QCoreApplication::arguments());
    if (help)
        answer.showHelp();
    answer.showVersion();
}
