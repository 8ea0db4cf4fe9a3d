/*
 * Guards one pending file's name and path with a mutex; TakePendingFile returns a copy and leaves
 * the stored entry in place.
 */
#include "transfer_reports.h"

TransferReports::TransferReports(Link link, QObject* parent) : QObject(parent), m_link(std::move(link))
{
}

void TransferReports::SetPendingFile(const QString& name, const QString& path)
{
    std::lock_guard lock(m_fileMutex);
    m_pending = {name, path};
}

TransferHost::PendingFile TransferReports::TakePendingFile() const
{
    std::lock_guard lock(m_fileMutex);
    return m_pending;
}
