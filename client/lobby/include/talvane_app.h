#pragma once

#include <QStringList>

class QCommandLineParser;

// The program's options: --server HOST[:PORT] (or --server=HOST[:PORT]),
// --help and --version.
void AddCommandLineOptions(QCommandLineParser& parser);

// The value of --server; empty without one. arguments: the command line
// without the program's name.
QString ServerArgument(const QStringList& arguments);

// The client program: the login dialog, then (after OK) the list window.
class CTalvaneApp {
public:
    // Always false: the program ends when it returns. arguments: the command
    // line without the program's name.
    bool InitInstance(const QStringList& arguments = {});
};
