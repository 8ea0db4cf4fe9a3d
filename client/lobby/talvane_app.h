#pragma once

// The client program: the login dialog, then (after OK) the list window.
class CTalvaneApp {
public:
    // Always false: the program ends when it returns.
    bool InitInstance();
};
