#pragma once
// What both transfer directions show while data flows: the percentage lines
// of the talk panel and the (hidden) progress bar.

#include "transfer_worker.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>

// Whole percent of total that done reaches, counted in whole KiB as both peers
// do; in bytes when the total is below 1 KiB, where whole KiB give no divisor.
// 0 for a total of 0 or less, and never above 100 (a file that grew while it
// was sent must not flood the log).
int TransferPercentage(std::int64_t done, std::int64_t total);

// "전송률 =  42%"
QString PercentageLine(int percent);

// Which percentages a transfer writes to the talk panel: one line each time
// it reaches a new quarter (the percentage as it stands then), so that a file
// adds a handful of lines however large it is; the progress bar shows the rest.
class ProgressLines {
public:
    static constexpr int STEP = 25;
    // The percentage to log for this one, or 0 for none.
    int Next(int percent)
    {
        if (percent / STEP <= m_lastStep)
            return 0;
        m_lastStep = percent / STEP;
        return percent;
    }

private:
    int m_lastStep = 0;
};

// Drives the progress bar without a round trip to the window per block: the
// bar moves at most once per 64 KiB and 250 ms, and Finish() gives its last state.
class ProgressBar {
public:
    ProgressBar(const TransferContext& ctx, std::int64_t maximum);
    void Advance(std::int64_t bytes)
    {
        m_position += bytes;
        if (m_position >= m_nextCheck)
            MaybeShow();
    }
    void Finish();

private:
    static constexpr std::int64_t UPDATE_BYTES = 64 * 1024;
    static constexpr std::chrono::milliseconds UPDATE_INTERVAL{250};

    void MaybeShow();
    void Show();

    const TransferContext& m_ctx;
    const std::int64_t m_maximum;
    std::int64_t m_position = 0;
    std::int64_t m_shown = 0;
    std::int64_t m_nextCheck = UPDATE_BYTES; // the clock is read once per 64 KiB
    std::chrono::steady_clock::time_point m_shownAt;
};
