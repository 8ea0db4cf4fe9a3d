/*
 * Passes registry snapshots to a push loop on its own thread: callers leave the newest one in
 * mutex-guarded state, an eventfd signals the loop, and outcomes come back as a signal on the
 * window's thread.
 */
#include "list_pusher.h"

#include "post_to_thread.h"
#include "push_loop.h"
#include "socket.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

CListPusher::CListPusher(QObject* parent) : QObject(parent)
{
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pLoop = std::make_unique<PushLoop>(*this, m_wakeFd);
    if (m_wakeFd < 0 || !m_pLoop->Open())
        qFatal("the push cannot run: %s", SocketErrorText(errno).c_str());
    m_thread = std::jthread([this](std::stop_token stop) { m_pLoop->Run(stop); });
}

CListPusher::~CListPusher()
{
    m_thread.request_stop();
    // The thread uses the loop and the descriptor, so it must end before either goes.
    m_thread.join();
    m_pLoop.reset();
    ::close(m_wakeFd);
}

void CListPusher::Push(std::shared_ptr<const RegistrySnapshot> snapshot)
{
    {
        std::lock_guard lock(m_mutex);
        // Replaces the previous snapshot: three quick calls leave only the third, with nPushes up
        // by three.
        m_shared.latest = std::move(snapshot);
        ++m_shared.nPushes;
        m_shared.bIdle = false;
    }
    Wake();
}

void CListPusher::SetLimits(PushLimits limits)
{
    std::lock_guard lock(m_mutex);
    m_shared.limits = limits;
}

bool CListPusher::Idle() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.bIdle;
}

void CListPusher::Wake()
{
    // An eventfd write adds this 8-byte value to a counter, so wakes before a read merge into one.
    const std::uint64_t one = 1;
    (void)!::write(m_wakeFd, &one, sizeof one);
}

void CListPusher::Report(std::vector<PushOutcome> outcomes)
{
    // Carried out on the window's thread; dropped if this object is gone by then.
    PostToWindowThread(this, [this, outcomes = std::move(outcomes)] { emit Finished(outcomes); });
}
