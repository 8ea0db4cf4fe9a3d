/*
 * Builds a small network on one host out of Linux network namespaces: a server namespace, and one
 * more for each named machine, joined to the server by its own veth link and /24 subnet. The
 * constructor runs ip commands in order and stops at the first failure, leaving the reason in
 * m_why and m_bValid unset. The destructor deletes whatever namespaces were made. OnMachine moves
 * the calling thread into one of them for its lifetime, so sockets opened meanwhile belong to that
 * machine.
 */
#include "lan_machines.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace {

const std::string kPrefix = "qlan-";

std::string Quad(std::size_t n, int host)
{
    return "10.91." + std::to_string(n + 1) + "." + std::to_string(host);
}

in_addr Parse(const std::string& text)
{
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return a;
}

// Namespaces of runs that were killed outright: their process is gone.
void RemoveLeftovers()
{
    FILE* list = ::popen("ip netns list 2>/dev/null", "r");
    if (!list)
        return;
    char line[256];
    while (std::fgets(line, sizeof line, list)) {
        std::istringstream fields(line);
        std::string ns;
        fields >> ns;
        if (ns.rfind(kPrefix, 0) != 0)
            continue;
        // Parsing stops at the dash after the pid, so "qlan-1234-0" gives 1234. Signal 0 below
        // only probes whether that process exists.
        const long owner = std::strtol(ns.c_str() + kPrefix.size(), nullptr, 10);
        if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0)
            (void)!std::system(("ip netns del " + ns + " 2>/dev/null").c_str());
    }
    ::pclose(list);
}

} // namespace

LanMachines::LanMachines(const std::vector<std::string>& names) : m_names(names)
{
    if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0) {
        m_why = "making network namespaces needs root and iproute2";
        return;
    }
    RemoveLeftovers();
    m_prefix = kPrefix + std::to_string(::getpid()) + "-";
    // The server takes index 0 under the empty name, which keeps m_names and m_made in step.
    m_names.insert(m_names.begin(), std::string());
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        const std::string ns = m_prefix + std::to_string(i);
        if (!Run("ip netns add " + ns))
            return;
        // Recorded at once, so the destructor removes it even if a later command fails.
        m_made.push_back(ns);
        if (!Run("ip -n " + ns + " link set lo up"))
            return;
    }
    const std::string server = m_made[0];
    for (std::size_t i = 1; i < m_names.size(); ++i) {
        const std::string ns = m_made[i];
        const std::string link = "l" + std::to_string(i);
        if (!Run("ip -n " + server + " link add " + link + " type veth peer name eth0 netns " + ns)
            || !Run("ip -n " + server + " addr add " + Quad(i - 1, 1) + "/24 dev " + link)
            || !Run("ip -n " + server + " link set " + link + " up")
            || !Run("ip -n " + ns + " addr add " + Quad(i - 1, 2) + "/24 dev eth0")
            || !Run("ip -n " + ns + " link set eth0 up"))
            return;
    }
    m_bValid = true;
}

LanMachines::~LanMachines()
{
    for (const std::string& ns : m_made)
        Run("ip netns del " + ns);
}

bool LanMachines::Run(const std::string& command)
{
    if (std::system((command + " 2>/dev/null").c_str()) == 0)
        return true;
    if (m_why.empty())
        m_why = "failed: " + command;
    return false;
}

std::size_t LanMachines::Index(const std::string& name) const
{
    // Starts past the server, so an empty name aborts here; Namespace() handles it before calling.
    for (std::size_t i = 1; i < m_names.size(); ++i)
        if (m_names[i] == name)
            return i;
    std::abort(); // a test that names a machine it did not ask for
}

in_addr LanMachines::Address(const std::string& name) const
{
    return Parse(Quad(Index(name) - 1, 2));
}

in_addr LanMachines::ServerAddress(const std::string& name) const
{
    return Parse(Quad(Index(name) - 1, 1));
}

std::string LanMachines::Namespace(const std::string& name) const
{
    return name.empty() ? m_made.at(0) : m_made.at(Index(name));
}

OnMachine::OnMachine(const std::string& ns)
{
    // setns() moves only the calling thread, so the way back is that thread's own namespace, and
    // the destructor must run on the same thread.
    m_back = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    m_bEntered = m_back >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
}

OnMachine::~OnMachine()
{
    if (m_bEntered)
        ::setns(m_back, CLONE_NEWNET);
    if (m_back >= 0)
        ::close(m_back);
}
