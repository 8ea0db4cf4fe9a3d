// The lock on an ID after wrong passwords, with a clock the test sets.

#include "sign_in_throttle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = CSignInThrottle::Clock;

const Clock::time_point T0 = Clock::time_point{} + 24h;

Clock::time_point At(double seconds)
{
    return T0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

TEST(SignInThrottle, FiveFailuresWithinAMinuteLockTheIdForThirtySeconds)
{
    struct Step {
        double at;
        std::u16string id;
        bool success = false;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        double askAt;
        std::u16string askId;
        std::optional<std::chrono::seconds> locked;
    };
    const std::vector<Step> five = {{0, u"kim"}, {1, u"kim"}, {2, u"kim"}, {3, u"kim"}, {4, u"kim"}};
    auto with = [&five](std::vector<Step> more) {
        std::vector<Step> steps = five;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    const Case cases[] = {
        {"four failures", {{0, u"kim"}, {1, u"kim"}, {2, u"kim"}, {3, u"kim"}}, 3, u"kim", std::nullopt},
        {"the fifth locks", five, 4, u"kim", 30s},
        {"what is left is rounded up", five, 4.5, u"kim", 30s},
        {"the last part of a second", five, 33.9, u"kim", 1s},
        {"the lock ends after 30 s", five, 34, u"kim", std::nullopt},
        {"five within 59 s", {{0, u"kim"}, {15, u"kim"}, {30, u"kim"}, {45, u"kim"}, {59, u"kim"}}, 59, u"kim", 30s},
        {"spread over a minute",
         {{0, u"kim"}, {15, u"kim"}, {30, u"kim"}, {45, u"kim"}, {60, u"kim"}}, 60, u"kim", std::nullopt},
        {"success clears",
         {{0, u"kim"}, {1, u"kim"}, {2, u"kim"}, {3, u"kim"}, {4, u"kim", true}, {5, u"kim"}}, 5, u"kim",
         std::nullopt},
        {"other cases of the ID count together",
         {{0, u"Kim"}, {1, u"KIM"}, {2, u"kim"}, {3, u"kIm"}, {4, u"KiM"}}, 4, u"kim", 30s},
        {"asked in another case", five, 10, u"KIM", 24s},
        {"another ID stays free", five, 4, u"lee", std::nullopt},
        {"failures while locked do not lengthen it", with({{20, u"kim"}, {33, u"kim"}}), 34, u"kim", std::nullopt},
        {"after the lock the count starts again",
         with({{35, u"kim"}, {36, u"kim"}, {37, u"kim"}, {38, u"kim"}}), 38, u"kim", std::nullopt},
        {"and five more lock again",
         with({{35, u"kim"}, {36, u"kim"}, {37, u"kim"}, {38, u"kim"}, {39, u"kim"}}), 39, u"kim", 30s},
    };
    for (const Case& c : cases) {
        CSignInThrottle throttle;
        for (const Step& s : c.steps) {
            if (s.success)
                throttle.RecordSuccess(s.id);
            else
                throttle.RecordFailure(s.id, At(s.at));
        }
        EXPECT_EQ(throttle.LockedFor(c.askId, At(c.askAt)), c.locked) << c.what;
    }
}

TEST(SignInThrottle, MadeUpIdsNeitherGrowItWithoutBoundNorEndALock)
{
    CSignInThrottle throttle;
    for (int i = 0; i < CSignInThrottle::FAILURES_TO_LOCK; ++i)
        throttle.RecordFailure(u"kim", At(0));
    const int flood = 3 * static_cast<int>(CSignInThrottle::MAX_IDS);
    for (int i = 0; i < flood; ++i) {
        const std::string id = "made-up-" + std::to_string(i);
        throttle.RecordFailure(std::u16string(id.begin(), id.end()), At(1 + 20.0 * i / flood));
        ASSERT_LE(throttle.Size(), CSignInThrottle::MAX_IDS);
    }
    EXPECT_EQ(throttle.LockedFor(u"kim", At(21)), 9s);

    // A minute after the last failure nothing of the flood is left.
    throttle.RecordFailure(u"lee", At(81));
    EXPECT_EQ(throttle.Size(), 1u);
}
