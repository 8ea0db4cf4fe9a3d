#pragma once

#include <QStringList>

class QCommandLineParser;

// The program's options: --server HOST[:PORT] (or --server=HOST[:PORT]),
// --help and --version.
void AddCommandLineOptions(QCommandLineParser& parser);

// The value of --server; empty without one. arguments: the command line
// without the program's name.
QString ServerArgument(const QStringList& arguments);

// Moves the settings and history that older builds kept under the old
// organisation's folders to the client's own (see app_folders.h); the
// organisation and application names must be set. Returns the lines it logged.
QStringList MoveOldClientFiles();

// The client program: the login dialog, then (after OK) the list window.
class CTalvaneApp {
public:
    // Always false: the program ends when it returns. arguments: the command
    // line without the program's name.
    bool InitInstance(const QStringList& arguments = {});
    // What the process ends with once its windows are gone and their
    // history written: EXIT_LOGOUT_FAILED when LOGOUT could not reach the server.
    int ExitCode() const { return m_nExitCode; }

    static constexpr int EXIT_LOGOUT_FAILED = -1;

private:
    int m_nExitCode = 0;
};
