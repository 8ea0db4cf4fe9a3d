#pragma once
// --help and --version answered before anything needs a display, so that
// they work over a plain terminal session: a QApplication cannot start
// without a display, a QCoreApplication can.

#include <functional>

class QCommandLineParser;

// Reads argv with the program's options (addOptions adds them, --help and
// --version among them). When --help (or --help-all) or --version is given,
// prints the answer on standard output and ends the process with 0;
// otherwise returns, having made no application object.
void AnswerHelpOrVersion(int argc, char** argv, const std::function<void(QCommandLineParser&)>& addOptions);
