// How many accounts one source may make, with a clock the test sets.

#include "sign_up_limit.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = SignUpLimit::Clock;

// Two days past the epoch, so that a day before the first sign-up is still a valid time after it.
const Clock::time_point T0 = Clock::time_point{} + 48h;
const SignUpLimit::Source LAN = 0x0A000042;   // 10.0.0.66
const SignUpLimit::Source OTHER = 0x0A000005; // 10.0.0.5

} // namespace

TEST(SignUpLimit, FivePerMinuteAndFiftyPerDayFromOneSource)
{
    struct Case {
        const char* what;
        SignUpLimit::Source from;
        int made;
        Clock::duration apart; // between the sign-ups made
        Clock::duration askAfter; // after the last one
        SignUpLimit::Source askFrom;
        bool allowed;
    };
    // At 1 s apart only the minute's limit matters: the fifth is made at 4 s, and 56 s later the
    // first is 60 s old and no longer counts. At 15 min apart only the day's limit does: the
    // fiftieth is made after 49 * 15 min = 12 h 15 min, and the last wait ends exactly 24 h after
    // the first.
    const Case cases[] = {
        {"four in a minute", LAN, 4, 1s, 1s, LAN, true},
        {"the sixth within the minute", LAN, 5, 1s, 1s, LAN, false},
        {"a minute after the first", LAN, 5, 1s, 56s, LAN, true},
        {"another source", LAN, 5, 1s, 1s, OTHER, true},
        {"forty-nine in a day", LAN, 49, 15min, 15min, LAN, true},
        {"the fifty-first in a day", LAN, 50, 15min, 15min, LAN, false},
        {"a day after the first", LAN, 50, 15min, 24h - 49 * 15min, LAN, true},
        {"loopback is not limited", 0x7F000002, 200, 1ms, 1ms, 0x7F000002, true},
    };
    for (const Case& c : cases) {
        SignUpLimit limit;
        Clock::time_point t = T0;
        for (int i = 0; i < c.made; ++i, t += c.apart) {
            ASSERT_TRUE(limit.Allows(c.from, t)) << c.what << ": sign-up " << i + 1;
            limit.Record(c.from, t);
        }
        // The loop leaves t one step past the last sign-up, so that step is taken back before the
        // wait is added.
        EXPECT_EQ(limit.Allows(c.askFrom, t - c.apart + c.askAfter), c.allowed) << c.what;
    }
}

TEST(SignUpLimit, SourcesAreForgottenADayAfterTheirLastSignUp)
{
    SignUpLimit limit;
    for (SignUpLimit::Source s = 0; s < 1000; ++s)
        limit.Record(0x0A000000 + s, T0);
    EXPECT_EQ(limit.Size(), 1000u);
    // LAN is one of the thousand (0x0A000000 + 66). Its new sign-up keeps it, while the others,
    // exactly a day old, are dropped.
    limit.Record(LAN, T0 + 24h);
    EXPECT_EQ(limit.Size(), 1u);
}
