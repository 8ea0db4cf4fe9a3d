// The receiver's rules on their own: names, resuming, the trickle limit.

#include "file_protocol.h"
#include "receive_rules.h"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
// Passed to RefusalOfReceivedName as the names it answers with OwnFile. The comparison ignores
// case: TALVANE.CONF is refused although the list holds Talvane.conf.
const std::vector<std::u16string> OWN = {u"Talvane.conf", u"talk.txt"};
} // namespace

// The whole name decides, not a part of it: 11.png is a skin file, 11.png.txt is not. A dot in
// front refuses a name whatever follows it.
TEST(ReceivedNames, RefusesWhatAPeerMayNotPlantAndTakesTheRest)
{
    struct Case {
        std::u16string name;
        NameRefusal refusal;
    };
    // 255 units is the longest name tried here, and it must pass. The name with a NUL inside needs
    // its explicit length of 5, since a plain literal would end at the NUL and arrive as "nul".
    // Skin numbers are refused from two digits with a leading zero up to 32767; 32768.png passes.
    const Case cases[] = {
        {u"report.txt", NameRefusal::None},
        {u"보고서 (최종).hwp", NameRefusal::None},
        {std::u16string(255, u'a'), NameRefusal::None},
        {u"", NameRefusal::Empty},
        {u".", NameRefusal::DotName},
        {u"..", NameRefusal::DotName},
        {u".bashrc", NameRefusal::DotName},
        {u".partial", NameRefusal::DotName},
        {u"a\nb.txt", NameRefusal::ControlCharacter},
        {u"tab\t.txt", NameRefusal::ControlCharacter},
        {std::u16string(u"nul\0x", 5), NameRefusal::ControlCharacter},
        {u"del\u007f.txt", NameRefusal::ControlCharacter},
        {u"\u001fend", NameRefusal::ControlCharacter},
        {u"00.png", NameRefusal::SkinFile},
        {u"05.png", NameRefusal::SkinFile},
        {u"11.png", NameRefusal::SkinFile},
        {u"99.png", NameRefusal::SkinFile},
        {u"32767.png", NameRefusal::SkinFile},
        {u"0-1.png", NameRefusal::SkinFile}, // a code above 32767 reads as a negative skin
        {u"talk.png", NameRefusal::SkinFile},
        {u"5.png", NameRefusal::None}, // the loader reads 05.png, never 5.png
        {u"005.png", NameRefusal::None},
        {u"11.png.txt", NameRefusal::None},
        {u"32768.png", NameRefusal::None},
        {u"Talvane.conf", NameRefusal::OwnFile},
        {u"TALVANE.CONF", NameRefusal::OwnFile},
        {u"talk.txt", NameRefusal::OwnFile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefusalOfReceivedName(c.name, OWN), c.refusal) << QString::fromStdU16String(c.name).toStdString();
}

TEST(ReceivedNames, ShownWithoutAnythingThatBreaksALine)
{
    // Each of the five characters becomes one U+FFFD, so the length stays the same. U+2028 and
    // U+2029 are no control characters but still separate lines.
    EXPECT_EQ(DisplayName(u"a\nb\rc\u007fd\u2028e\u2029f"), QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf"));
    EXPECT_EQ(DisplayName(u"보고서.txt"), QStringLiteral("보고서.txt"));
    // The name carries a newline and then text that would read as a message of its own. It has to
    // stay on the refusal's line, at its end.
    const QString line = RefusalLine(NameRefusal::ControlCharacter, u"x\n상대방이 연결을 끊었습니다.");
    EXPECT_FALSE(line.contains(u'\n'));
    EXPECT_TRUE(line.endsWith(QStringLiteral("x\uFFFD상대방이 연결을 끊었습니다.")));
}

TEST(Resume, OnlyOurOwnIncompleteFileIsResumed)
{
    struct Case {
        const char* what;
        std::optional<std::int64_t> partial;
        std::optional<std::int64_t> complete;
        // File size minus existingSize: with 300 bytes here, 200 means a file of 500 and -100 one
        // of 200.
        std::int32_t remaining; // the sender's answer
        std::int64_t existingSize;
        ReceiveStep step;
    };
    // Zero remaining finishes an incomplete copy but leaves a complete one alone. Against a
    // complete file of 500, both 100 and -100 mean another file, of 600 or 400 bytes, so nothing
    // is appended to it.
    const Case cases[] = {
        {"nothing here", std::nullopt, std::nullopt, 500, 0, ReceiveStep::Receive},
        {"an empty file offered", std::nullopt, std::nullopt, 0, 0, ReceiveStep::AlreadyHere},
        {"a negative size for nothing", std::nullopt, std::nullopt, -3, 0, ReceiveStep::Mismatch},
        {"our incomplete copy", 300, std::nullopt, 200, 300, ReceiveStep::Receive},
        {"our incomplete copy was whole", 300, std::nullopt, 0, 300, ReceiveStep::FinishPartial},
        {"our incomplete copy is longer than the file", 300, std::nullopt, -100, 300, ReceiveStep::Mismatch},
        {"the same complete file again", std::nullopt, 500, 0, 500, ReceiveStep::AlreadyHere},
        {"a larger file of the name", std::nullopt, 500, 100, 500, ReceiveStep::DifferentFileHere},
        {"a smaller file of the name", std::nullopt, 500, -100, 500, ReceiveStep::DifferentFileHere},
        {"both: the incomplete one counts", 300, 500, 200, 300, ReceiveStep::Receive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ResumePlan plan = PlanResume(c.partial, c.complete);
        // The size reported to the sender and the step taken on its answer come from one plan, so
        // both speak of the same copy.
        EXPECT_EQ(plan.existingSize, c.existingSize);
        EXPECT_EQ(StepFor(plan.held, c.remaining), c.step);
    }
}

// Times are passed in, so the test never waits. The deadline moves only when a block is complete,
// to that arrival's time plus the limit.
TEST(TrickleWatch, AWholeBlockPerLimitKeepsATransferGoing)
{
    const auto t0 = TrickleWatch::Clock::time_point{} + 1000s;
    TrickleWatch watch(t0, 30s);
    EXPECT_EQ(watch.Deadline(), t0 + 30s);
    // A byte a second never makes a block: the deadline stays where it was.
    for (int s = 1; s <= 29; ++s)
        watch.Arrived(1, t0 + std::chrono::seconds(s));
    EXPECT_EQ(watch.Deadline(), t0 + 30s);
    // The block completes at 29 s: 30 s from there.
    watch.Arrived(FILE_BLOCK_SIZE - 29, t0 + 29s);
    EXPECT_EQ(watch.Deadline(), t0 + 59s);
    // What was left over past the block counts towards the next one.
    watch.Arrived(FILE_BLOCK_SIZE - 1, t0 + 40s);
    // One byte short of the second block, so the arrival at 40 s moves nothing.
    EXPECT_EQ(watch.Deadline(), t0 + 59s);
    watch.Arrived(1, t0 + 41s);
    // That byte completes the block: 41 s plus 30 s.
    EXPECT_EQ(watch.Deadline(), t0 + 71s);
    // Much at once moves it to now.
    watch.Arrived(10 * FILE_BLOCK_SIZE, t0 + 50s);
    // Ten blocks buy one limit counted from 50 s, not ten of them.
    EXPECT_EQ(watch.Deadline(), t0 + 80s);
}
