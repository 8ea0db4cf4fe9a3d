/*
 * Exercises the talk panel inside the test process: most tests build a CTalkDlg, feed it text or
 * resize its world through talk.png, and read the outcome back. Log contents come back through
 * LogText and LogLineCount, with Lines turning the text into a list, while layout and fonts are
 * read from child widgets found by object name. The skin tests load talk.png themselves from the
 * working directory and compare its pixels with the panel's geometry and mask. That file is the
 * state they depend on, and one test removes it before building its panel.
 */
#include "chat_support.h"
#include "dialog_units.h"
#include "hangul_font.h"
#include "post_to_thread.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWindow>
#include <atomic>
#include <climits>
#include <thread>
#include <vector>

namespace {

class TalkPanelTest : public ChatTest {};

// The log text ends with a line feed after its last line, so splitting leaves one empty piece at
// the end, which is dropped. "a\n" gives {"a"}, and an empty log gives an empty list, because
// splitting an empty string still yields one piece.
QStringList Lines(const CTalkDlg& panel)
{
    QStringList lines = panel.LogText().split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

} // namespace

TEST_F(TalkPanelTest, LogKeepsTheLast200Lines)
{
    CTalkDlg panel;
    EXPECT_EQ(panel.LogLineCount(), 1);
    panel.AppendLog(QStringLiteral("line 1"));
    EXPECT_EQ(panel.LogLineCount(), 2); // the text and the empty last line
    for (int i = 2; i <= 200; ++i)
        panel.AppendLog(QStringLiteral("line %1").arg(i));
    QStringList lines = Lines(panel);
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), QStringLiteral("line 1"));

    panel.AppendLog(QStringLiteral("line 201"));
    lines = Lines(panel);
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), QStringLiteral("line 2"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 201"));

    // An empty text is an empty line; a trailing line feed adds none.
    panel.AppendLog(QString());
    panel.AppendLog(QStringLiteral("done\n"));
    lines = Lines(panel);
    EXPECT_EQ(lines.mid(198), (QStringList{QString(), QStringLiteral("done")}));
    EXPECT_EQ(lines.first(), QStringLiteral("line 4"));
}

TEST_F(TalkPanelTest, ABatchGivesTheSameLogAsOneAppendPerText)
{
    // Each row: what the log holds before, then one batch.
    struct Case {
        const char* name;
        int before;
        QStringList batch;
    };
    // 450 lines exceed the limit of 200 on their own, so the batch must displace its own early
    // lines as well as the old ones: "new 250" to "new 449" remain.
    QStringList many;
    for (int i = 0; i < 450; ++i)
        many << QStringLiteral("new %1").arg(i);
    // The counts sit around the limit: 150 + 50 fills it exactly, 190 + 30 pushes out 20 old
    // lines, and in the last row three texts make six lines, so 198 + 6 pushes out four.
    const Case cases[] = {
        {"into an empty log", 0, {QStringLiteral("a"), QString(), QStringLiteral("b\n")}},
        {"up to the limit", 150, many.mid(0, 50)},
        {"past the limit", 190, many.mid(0, 30)},
        {"more than the limit at once", 120, many},
        {"texts with line breaks of their own", 198, {QStringLiteral("x\ny"), QStringLiteral("p\r\nq\nr"), QStringLiteral("z")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTalkDlg oneByOne;
        CTalkDlg batched;
        QStringList first;
        for (int i = 0; i < c.before; ++i)
            first << QStringLiteral("old %1").arg(i);
        for (const QString& text : first)
            oneByOne.AppendLog(text);
        // In the first row this list is empty, and an empty batch must leave the log as untouched
        // as no append at all.
        batched.AppendLines(first);
        for (const QString& text : c.batch)
            oneByOne.AppendLog(text);
        batched.AppendLines(c.batch);
        EXPECT_EQ(batched.LogText(), oneByOne.LogText());
        EXPECT_EQ(batched.LogLineCount(), oneByOne.LogLineCount());
    }
}

TEST_F(TalkPanelTest, ReportsFromSeveralThreadsArriveWholeAndInOrderPerThread)
{
    // Workers never touch the panel: they hand their lines over, as a
    // transfer's worker does, and the panel's thread appends.
    CTalkDlg panel;
    // 4 * 40 = 160 lines stay under the limit of 200, so a missing line means a lost report, not a
    // trimmed one.
    constexpr int THREADS = 4;
    constexpr int EACH = 40;
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i)
                PostToWindowThread(&panel, [&panel, line = QStringLiteral("writer %1 text %2").arg(t).arg(i)] {
                    panel.AppendLog(line);
                });
        });
    for (auto& w : writers)
        w.join(); // none of them waited for this thread
    // The posted calls are still queued, since this thread has not yet run its events. A higher
    // count would mean that a worker had appended directly.
    EXPECT_EQ(panel.LogLineCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return panel.LogLineCount() == THREADS * EACH + 1; }));

    const QStringList lines = Lines(panel);
    ASSERT_EQ(lines.size(), THREADS * EACH);
    // next[t] is the number expected next from writer t. Lines of different writers may interleave
    // freely; within one writer a gap, repeat or swap fails.
    std::vector<int> next(THREADS, 0);
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 4) << qPrintable(line);
        const int t = parts[1].toInt();
        EXPECT_EQ(parts[3].toInt(), next[t]++) << qPrintable(line);
    }
}

TEST_F(TalkPanelTest, LogFollowsNewLinesUnlessTheReaderScrolledUp)
{
    CTalkDlg panel;
    panel.show();
    // 120 lines stay below the limit, so the later appends remove nothing from the top and
    // position 10 keeps showing the same text.
    for (int i = 0; i < 120; ++i)
        panel.AppendLog(QStringLiteral("line %1").arg(i));
    EXPECT_TRUE(panel.FollowsEnd());
    EXPECT_GT(panel.LogScrollValue(), 0);

    panel.ScrollLogTo(10); // the reader goes back
    panel.AppendLog(QStringLiteral("while reading"));
    EXPECT_EQ(panel.LogScrollValue(), 10);
    EXPECT_FALSE(panel.FollowsEnd());

    panel.ScrollLogTo(INT_MAX); // and returns to the end
    panel.AppendLog(QStringLiteral("followed"));
    EXPECT_TRUE(panel.FollowsEnd());
}

TEST_F(TalkPanelTest, LogFillsTheSkinAndTheProgressBarShowsOnlyDuringATransfer)
{
    CTalkDlg panel;
    panel.show();
    const QSize skin = panel.SkinSize();
    EXPECT_GE(skin.width(), 360);
    EXPECT_GE(skin.height(), 420);
    const QWidget* log = panel.findChild<QWidget*>(QStringLiteral("talkLog"));
    ASSERT_NE(log, nullptr);
    // geometry() is in the parent's coordinates, so this comparison holds only while the log is a
    // direct child of the panel.
    EXPECT_TRUE(panel.rect().contains(log->geometry()));
    EXPECT_GE(log->height(), skin.height() * 3 / 4);
    EXPECT_GE(log->width(), skin.width() * 9 / 10);
    EXPECT_FALSE(panel.ProgressVisible());
    panel.ShowProgress(true);
    EXPECT_TRUE(panel.ProgressVisible());
    panel.ShowProgress(false);
    EXPECT_FALSE(panel.ProgressVisible());
}

TEST_F(TalkPanelTest, StatusShowsTheLastTextSet)
{
    CTalkDlg panel;
    panel.SetStatus(QStringLiteral("나의 IP : 127.0.0.1, Port : 4256"));
    panel.SetStatus(QStringLiteral("나의 IP : 127.0.0.1, Port : 5256"));
    EXPECT_EQ(panel.StatusText(), QStringLiteral("나의 IP : 127.0.0.1, Port : 5256"));
}

TEST_F(TalkPanelTest, DrawsLatinAndHangulInOneFamily)
{
    const QString family = HangulFontFamily();
    if (family.isEmpty())
        GTEST_SKIP() << "no font with Hangul is installed";
    CTalkDlg panel;
    // Polishing applies the style's font without showing the window; font() read earlier could
    // still be the default.
    panel.ensurePolished();
    const auto* log = panel.findChild<QPlainTextEdit*>(QStringLiteral("talkLog"));
    auto* status = panel.findChild<QLabel*>(QStringLiteral("talkStatus"));
    ASSERT_TRUE(log && status);
    status->ensurePolished();
    for (const QString& line : {QStringLiteral("접속한쪽 IP : 127.0.0.1, Port : 40053"),
                               QStringLiteral("alice (12:03) hello, 안녕하세요 file.txt")}) {
        // A second family used for any character would appear in the joined list and break the
        // equality.
        EXPECT_EQ(FamiliesDrawing(log->font(), line).join(", "), family) << qPrintable(line);
        EXPECT_EQ(FamiliesDrawing(status->font(), line).join(", "), family) << qPrintable(line);
    }
}

// The click area lies over what talk.png paints there: every bright pixel of
// the mark and of "대화 기록" in the right half of the foot.
TEST_F(TalkPanelTest, HistoryAreaCoversThePaintedLabel)
{
    CTalkDlg panel;
    const QImage skin = QImage(QStringLiteral("talk.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(skin.isNull());
    const QRect area = panel.HistoryArea();
    ASSERT_FALSE(area.isEmpty());
    EXPECT_TRUE(panel.rect().contains(area));
    const auto* log = panel.findChild<QPlainTextEdit*>(QStringLiteral("talkLog"));
    ASSERT_NE(log, nullptr);
    // Counted so that the test cannot pass on a picture with nothing bright in the foot.
    int bright = 0;
    // QRect::bottom() is the last row inside the log, so the foot starts one row below it.
    for (int y = log->geometry().bottom() + 1; y < skin.height(); ++y)
        for (int x = skin.width() / 2; x < skin.width(); ++x)
            if (qGray(skin.pixel(x, y)) > 140) {
                ++bright;
                EXPECT_TRUE(area.contains(x, y)) << x << "," << y << " is painted but not clickable";
            }
    EXPECT_GT(bright, 40) << "nothing painted in the foot";
    EXPECT_FALSE(area.intersects(log->geometry()));
}

TEST_F(TalkPanelTest, IsASemiTransparentToolWindowOfItsChatShapedByTalkPng)
{
    QWidget chat;
    // Shown first so that the chat has a native window; without one its windowHandle() is null and
    // the transient parent could not be compared meaningfully.
    chat.show();
    CTalkDlg panel(&chat);
    panel.show();
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    // Above its chat only, as its transient, not above every window.
    EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_NE(panel.windowHandle(), nullptr);
    EXPECT_EQ(panel.windowHandle()->transientParent(), chat.windowHandle());
    EXPECT_NEAR(panel.windowHandle()->opacity(), 200 / 255.0, 1e-6);
    EXPECT_FALSE(panel.ProgressVisible());

    const QImage skin = QImage(QStringLiteral("talk.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(panel.size(), skin.size());
    const QRegion mask = panel.mask();
    int green = 0;
    for (int y = 0; y < skin.height(); ++y)
        for (int x = 0; x < skin.width(); ++x) {
            // Only exact pure green is cut out. RGB32 pixels read back as opaque, which lets them
            // equal qRgb's value.
            const bool isKey = skin.pixel(x, y) == qRgb(0, 255, 0);
            green += isKey;
            ASSERT_EQ(mask.contains(QPoint(x, y)), !isKey) << x << "," << y;
        }
    EXPECT_GT(green, 0); // the corners are cut out
}

TEST_F(TalkPanelTest, WithoutTalkPngThePanelKeepsAPlainPicture)
{
    // Must come before the panel is built, so that the constructor finds no picture.
    QFile::remove(QStringLiteral("talk.png"));
    CTalkDlg panel;
    EXPECT_EQ(panel.SkinSize(), DluRect(0, 0, 150, 87).size());
    // QWidget::mask() is empty when no mask is set, so the fallback picture must set one too.
    EXPECT_FALSE(panel.mask().isEmpty());
}

TEST_F(TalkPanelTest, TextsOfManyLinesKeepTheLogAt200LinesOfText)
{
    CTalkDlg panel;
    for (int record = 0; record < 5; ++record) {
        QStringList lines;
        for (int i = 0; i < 255; ++i)
            lines << QStringLiteral("record %1 line %2").arg(record).arg(i);
        panel.AppendLog(lines.join(u'\n'));
        EXPECT_LE(panel.LogLineCount(), CTalkDlg::LOG_MAX_LINES + 1);
    }
    // Line breaks of every kind count.
    panel.AppendLog(QStringLiteral("a\r\nb\u2028c\u2029d"));
    const QStringList lines = Lines(panel);
    ASSERT_EQ(lines.size(), CTalkDlg::LOG_MAX_LINES);
    EXPECT_EQ(lines.first(), QStringLiteral("record 4 line 59"));
    EXPECT_EQ(lines.mid(196), (QStringList{"a", "b", "c", "d"}));
}
