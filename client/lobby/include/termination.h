#pragma once

// SIGTERM, SIGINT and SIGHUP close any open box or dialog, then the open
// lobby window as its close box would, so that a client that is told to end
// still logs out. A second signal ends the program at once.
void CloseLobbyOnTermination();

// True once such a signal has come: the program is ending, and nothing that
// would keep it running (the login dialog coming back) may start.
bool TerminationRequested();
