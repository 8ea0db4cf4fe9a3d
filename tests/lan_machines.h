#pragma once
// Machines on a LAN for one test: network namespaces that the test makes
// and removes, each joined to the server's by a link of its own. A socket
// belongs to the namespace of the thread that made it, for good: the test
// makes each one On() its machine and then uses it from anywhere.

#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

class LanMachines {
public:
    // The server's machine and one machine per name, each at 10.91.<n>.2,
    // the server's side of its link at 10.91.<n>.1. Needs root and iproute2;
    // Valid() tells whether it could be made (Why() says what failed).
    explicit LanMachines(const std::vector<std::string>& names);
    ~LanMachines();
    LanMachines(const LanMachines&) = delete;
    LanMachines& operator=(const LanMachines&) = delete;

    bool Valid() const { return m_bValid; }
    const std::string& Why() const { return m_why; }
    // The machine's address, and the server's on that machine's link.
    in_addr Address(const std::string& name) const;
    in_addr ServerAddress(const std::string& name) const;
    // The namespace's name ("" for the server's machine).
    std::string Namespace(const std::string& name) const;

private:
    std::size_t Index(const std::string& name) const;
    bool Run(const std::string& command);

    std::string m_prefix;
    std::vector<std::string> m_names;
    std::vector<std::string> m_made;
    bool m_bValid = false;
    std::string m_why;
};

// While it lives, the calling thread is in the namespace (the server's
// machine for ""); then back where it was.
class OnMachine {
public:
    explicit OnMachine(const std::string& ns);
    ~OnMachine();
    OnMachine(const OnMachine&) = delete;
    OnMachine& operator=(const OnMachine&) = delete;
    bool Entered() const { return m_bEntered; }

private:
    int m_back = -1;
    bool m_bEntered = false;
};
