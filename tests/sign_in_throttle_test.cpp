// The lock on an ID after wrong passwords, per source address, and on a
// source that tries many IDs, with a clock the test sets.

#include "sign_in_throttle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = CSignInThrottle::Clock;

// A day past the clock's epoch, so that times a minute or a lock earlier than the first step still
// lie after the epoch.
const Clock::time_point T0 = Clock::time_point{} + 24h;

// Takes fractions, as the rounding cases need them: At(4.5) is 4500 ms after T0. The cast cuts off
// what is finer than a tick of the clock.
Clock::time_point At(double seconds)
{
    return T0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The first number lands in the highest byte: Ip(10, 0, 0, 66) is 0x0A000042. Each number must be
// within 0 to 255, or it runs into its neighbour's bits.
constexpr CSignInThrottle::Source Ip(int a, int b, int c, int d)
{
    return static_cast<CSignInThrottle::Source>(a) << 24 | b << 16 | c << 8 | d;
}

const CSignInThrottle::Source HOME = Ip(127, 0, 0, 1);
const CSignInThrottle::Source GUESSER = Ip(10, 0, 0, 66);
const CSignInThrottle::Source OFFICE = Ip(10, 0, 0, 5);

std::u16string Numbered(const char* prefix, int i)
{
    const std::string id = prefix + std::to_string(i);
    // Widens char by char, which is right only for ASCII prefixes.
    return std::u16string(id.begin(), id.end());
}

} // namespace

TEST(SignInThrottle, FiveFailuresWithinAMinuteLockTheIdForThirtySeconds)
{
    struct Step {
        // Seconds after T0. Unused when success is set, as RecordSuccess takes no time.
        double at;
        std::u16string id;
        bool success = false;
        CSignInThrottle::Source from = HOME;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        double askAt;
        std::u16string askId;
        // Whole seconds still to wait; nullopt means that the source may try this ID now.
        std::optional<std::chrono::seconds> locked;
        CSignInThrottle::Source askFrom = HOME;
    };
    const std::vector<Step> five = {{0, u"kim"}, {1, u"kim"}, {2, u"kim"}, {3, u"kim"}, {4, u"kim"}};
    // Puts further steps behind a copy of the five failures at 0 to 4 s, which lock kim from 4 to
    // 34 s. The added times must therefore be later than 4.
    auto with = [&five](std::vector<Step> more) {
        std::vector<Step> steps = five;
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // The fifth failure at 4 s locks until 34 s. Asked at 4.5 s, 29.5 s are left and 30 is
    // expected; at 33.9 s the remaining 0.1 s gives 1; at 34 s the lock is over. In the spread
    // case the failure at 0 s no longer counts at 60 s, which leaves four. After a lock the old
    // five are gone: 35 to 38 s are four new failures, and only the one at 39 s locks again.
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
        {"a guesser elsewhere does not lock the user out",
         {{0, u"kim", false, GUESSER}, {1, u"kim", false, GUESSER}, {2, u"kim", false, GUESSER},
          {3, u"kim", false, GUESSER}, {4, u"kim", false, GUESSER}},
         5, u"kim", std::nullopt, OFFICE},
        {"while the guesser stays locked",
         {{0, u"kim", false, GUESSER}, {1, u"kim", false, GUESSER}, {2, u"kim", false, GUESSER},
          {3, u"kim", false, GUESSER}, {4, u"kim", false, GUESSER}},
         5, u"kim", 29s, GUESSER},
        {"failures from two sources do not add up",
         {{0, u"kim", false, GUESSER}, {1, u"kim", false, GUESSER}, {2, u"kim", false, GUESSER},
          {3, u"kim", false, OFFICE}, {4, u"kim", false, OFFICE}},
         4, u"kim", std::nullopt, OFFICE},
        {"success clears its own source's count only",
         {{0, u"kim", false, GUESSER}, {1, u"kim", false, GUESSER}, {2, u"kim", false, GUESSER},
          {3, u"kim", false, GUESSER}, {4, u"kim", true, OFFICE}, {5, u"kim", false, GUESSER}},
         5, u"kim", 30s, GUESSER},
    };
    for (const Case& c : cases) {
        // A new throttle for each case, so that no count or lock carries over to the next.
        CSignInThrottle throttle;
        for (const Step& s : c.steps) {
            if (s.success)
                throttle.RecordSuccess(s.from, s.id);
            else
                throttle.RecordFailure(s.from, s.id, true, At(s.at));
        }
        EXPECT_EQ(throttle.LockedFor(c.askFrom, c.askId, At(c.askAt)), c.locked) << c.what;
    }
}

TEST(SignInThrottle, MadeUpIdsNeitherGrowItWithoutBoundNorEndALock)
{
    CSignInThrottle throttle;
    // All at 0 s, so kim's lock runs until 30 s. HOME is a loopback address, which is not refused
    // as a source however many IDs fail from it; the flood below relies on that.
    for (int i = 0; i < CSignInThrottle::FAILURES_TO_LOCK; ++i)
        throttle.RecordFailure(HOME, u"kim", true, At(0));
    // Throwaway accounts: wrong passwords that count.
    const int flood = 3 * static_cast<int>(CSignInThrottle::MAX_ENTRIES);
    for (int i = 0; i < flood; ++i) {
        // The times run from 1 s to just under 21 s. The factor 20.0 keeps the division in
        // floating point; in integers the failures would fall on whole seconds only.
        throttle.RecordFailure(HOME, Numbered("made-up-", i), true, At(1 + 20.0 * i / flood));
        ASSERT_LE(throttle.Size(), CSignInThrottle::MAX_ENTRIES);
    }
    // 30 - 21 = 9: the flood has neither dropped kim's lock nor changed its end.
    EXPECT_EQ(throttle.LockedFor(HOME, u"kim", At(21)), 9s);

    // A minute after the last failure nothing of the flood is left.
    throttle.RecordFailure(HOME, u"lee", true, At(81));
    // The flood's last failure came before 21 s and kim's lock ended at 30 s, so at 81 s only lee
    // remains. Recording a failure is enough to clear out what has expired.
    EXPECT_EQ(throttle.Size(), 1u);
}

TEST(SignInThrottle, AFloodCannotPushOutAnIdThatIsStillCounting)
{
    CSignInThrottle throttle;
    // One failure short of the lock, a second apart from 0 s on. All must still be within the
    // minute at 30 s, when the last one follows.
    for (int i = 0; i < CSignInThrottle::FAILURES_TO_LOCK - 1; ++i)
        throttle.RecordFailure(OFFICE, u"bob", true, At(i));
    // Wrong proofs for throwaway accounts from many machines fill the table.
    const int flood = 2 * static_cast<int>(CSignInThrottle::MAX_ENTRIES);
    // Each address fails once with one ID, so no source comes near its own lock. The addresses
    // stay distinct while i / 250 is below 256, which limits the flood to 64000.
    for (int i = 0; i < flood; ++i)
        throttle.RecordFailure(Ip(10, 1, i / 250, i % 250), Numbered("throwaway-", i), true, At(5 + 20.0 * i / flood));
    EXPECT_LE(throttle.Size(), CSignInThrottle::MAX_ENTRIES);

    // bob's count survived: his fifth wrong password still locks him.
    EXPECT_EQ(throttle.LockedFor(OFFICE, u"bob", At(30)), std::nullopt);
    EXPECT_EQ(throttle.RecordFailure(OFFICE, u"bob", true, At(30)), CSignInThrottle::Locking::Id);
    EXPECT_EQ(throttle.LockedFor(OFFICE, u"bob", At(30)), 30s);

    // Nothing new could be counted meanwhile, so nothing new may try until
    // the oldest entry ends: bob's first failure, a minute after it.
    const auto refused = throttle.LockedFor(Ip(10, 2, 0, 1), u"carol", At(30));
    // Stops the test here if there is no value, as reading an empty optional is undefined.
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, 30s);
    // At 66 s bob's lock, which ended at 60 s, and the flood's first failure, made at 5 s, are
    // both over, so there is room again.
    EXPECT_EQ(throttle.LockedFor(Ip(10, 2, 0, 1), u"carol", At(66)), std::nullopt);
}

TEST(SignInThrottle, ASourceFailingOnManyIdsIsRefusedForEveryId)
{
    struct Case {
        const char* what;
        CSignInThrottle::Source from;
        int ids;          // distinct IDs, each failing once
        double spread;    // seconds from the first failure to the last
        double askAt;
        std::optional<std::chrono::seconds> locked;
    };
    const int n = CSignInThrottle::SOURCE_IDS_TO_LOCK;
    // The cast drops any part of a second, so the expected values fit only a lock time of whole
    // seconds.
    const auto lock = std::chrono::duration_cast<std::chrono::seconds>(CSignInThrottle::SOURCE_LOCK_TIME);
    const double lockSeconds = static_cast<double>(lock.count());
    // In the spread case the failures are 61 / (n - 2) s apart, so that no minute holds more than
    // n - 2 of them. Were n 12, the gap would be 6.1 s and the last failure at 67.1 s. Asking at
    // 70 s comes after the last failure only while n is at least 9.
    const Case cases[] = {
        {"one ID short", GUESSER, n - 1, 10, 10, std::nullopt},
        {"the last ID locks the source", GUESSER, n, 10, 10, lock},
        {"for a while", GUESSER, n, 10, 10 + lockSeconds - 1, 1s},
        {"then it may try again", GUESSER, n, 10, 10 + lockSeconds, std::nullopt},
        {"spread over more than a minute", GUESSER, n, 61 * (n - 1) / static_cast<double>(n - 2), 70, std::nullopt},
        {"loopback is never refused as a source", Ip(127, 0, 0, 7), 3 * n, 10, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        CSignInThrottle throttle;
        // Spaces the failures evenly from 0 s to spread; max() avoids dividing by zero for a
        // single ID. The flag alternates, so the source's count has to include failures recorded
        // with either value.
        for (int i = 0; i < c.ids; ++i)
            throttle.RecordFailure(c.from, Numbered("who", i), i % 2 == 0, At(c.spread * i / std::max(1, c.ids - 1)));
        // This ID has never failed, so only a lock on the source can refuse it. OFFICE then asks
        // for the same ID to show that the lock stays with that source.
        EXPECT_EQ(throttle.LockedFor(c.from, u"a-fresh-id", At(c.askAt)), c.locked) << c.what;
        EXPECT_EQ(throttle.LockedFor(OFFICE, u"a-fresh-id", At(c.askAt)), std::nullopt) << c.what << ": elsewhere";
    }

    // One ID tried over and over counts once; a success does not clear the source.
    CSignInThrottle throttle;
    for (int i = 0; i < 3 * n; ++i)
        throttle.RecordFailure(GUESSER, u"same", false, At(i * 0.1));
    // With "same" counted once this makes n - 1 distinct IDs, one short of the lock.
    for (int i = 0; i < n - 2; ++i)
        throttle.RecordFailure(GUESSER, Numbered("other", i), false, At(10));
    throttle.RecordSuccess(GUESSER, u"own");
    EXPECT_EQ(throttle.LockedFor(GUESSER, u"own", At(10)), std::nullopt);
    // The n-th distinct ID. Had the success above cleared the source, or had "same" not counted,
    // this would not lock it.
    EXPECT_EQ(throttle.RecordFailure(GUESSER, u"last", false, At(11)), CSignInThrottle::Locking::Source);
    // Even the ID that has just signed in is refused from this source.
    EXPECT_EQ(throttle.LockedFor(GUESSER, u"own", At(11)), lock);
}
