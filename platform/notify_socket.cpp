#include "notify_socket.h"

bool NotifySocket::Attach(Socket socket)
{
    Close();
    m_socket = std::move(socket);
    if (!m_socket.SetNonBlocking())
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.Fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    return true;
}

Socket NotifySocket::Detach()
{
    m_notifier.reset();
    return std::move(m_socket);
}

void NotifySocket::Close()
{
    m_notifier.reset();
    m_socket.Close();
}
