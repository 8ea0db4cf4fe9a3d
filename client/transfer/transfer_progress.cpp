/*
 * Turns byte counts into a percentage, its text line and throttled updates of the progress bar;
 * the constructor shows the empty bar, and Finish shows it again only if the position has moved
 * since.
 */
#include "transfer_progress.h"

#include <algorithm>

int TransferPercentage(std::int64_t done, std::int64_t total)
{
    if (total <= 0 || done <= 0)
        return 0;
    // Shifting both sides down first costs detail: 1536 of 3072 bytes gives 1 * 100 / 3 = 33, not
    // 50.
    const std::int64_t percent = total >= 1024 ? ((done >> 10) * 100) / (total >> 10) : done * 100 / total;
    return static_cast<int>(std::min<std::int64_t>(percent, 100));
}

QString PercentageLine(int percent)
{
    return QStringLiteral("전송률 = %1%").arg(percent, 3);
}

ProgressBar::ProgressBar(const TransferContext& ctx, std::int64_t maximum)
    : m_ctx(ctx), m_maximum(std::max<std::int64_t>(maximum, 0))
{
    Show();
}

void ProgressBar::Finish()
{
    if (m_position != m_shown)
        Show();
}

void ProgressBar::MaybeShow()
{
    m_nextCheck = m_position + UPDATE_BYTES;
    if (std::chrono::steady_clock::now() - m_shownAt >= UPDATE_INTERVAL)
        Show();
}

void ProgressBar::Show()
{
    m_ctx.SetProgress(m_maximum, m_position);
    m_shown = m_position;
    m_shownAt = std::chrono::steady_clock::now();
}
