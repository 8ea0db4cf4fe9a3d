#pragma once

#include <QStringList>

// The value of --server HOST[:PORT] (or --server=HOST[:PORT]); empty without one.
QString ServerArgument(const QStringList& arguments);

// The client program: the login dialog, then (after OK) the list window.
class CTalvaneApp {
public:
    // Always false: the program ends when it returns. arguments: the command
    // line without the program's name.
    bool InitInstance(const QStringList& arguments = {});
};
