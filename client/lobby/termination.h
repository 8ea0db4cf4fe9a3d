#pragma once

// SIGTERM, SIGINT and SIGHUP close any open box or dialog, then the open
// lobby window as its close box would, so that a client that is told to end
// still logs out. A second signal ends the program at once.
void CloseLobbyOnTermination();
