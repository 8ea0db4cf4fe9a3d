// What the chat shows and where its windows go, as pure functions: the lines
// of a conversation, the placement of a window and its panel inside the
// screen's available area, the transfer's progress lines, the registry of
// open chats and the choice of Qt's translation.

#include "chat_lines.h"
#include "chat_windows.h"
#include "qt_translations.h"
#include "transfer_progress.h"
#include "window_placement.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// The right edge is at 1366 and the bottom at 768 in the sums below.
const QRect LAPTOP(0, 0, 1366, 768);
const QSize PANEL(360, 440);

} // namespace

TEST(ConversationLine, StartsWithWhoAndTheTimeAndKeepsTheTextAsItCame)
{
    // The hour is padded to two digits, and the seconds are cut off rather than rounded: 23:59:59
    // shows as 23:59. Markup and entities pass through unchanged.
    EXPECT_EQ(ConversationLine(QStringLiteral("나"), QTime(9, 5), QStringLiteral("안녕")), QStringLiteral("나 09:05 안녕"));
    EXPECT_EQ(ConversationLine(QStringLiteral("127.0.0.1"), QTime(23, 59, 59), QStringLiteral("<b>x</b> &amp;")),
              QStringLiteral("127.0.0.1 23:59 <b>x</b> &amp;"));
}

TEST(ConversationLine, NamesOwnSideByIdElseNaAndThePeerByNameElseAddress)
{
    // The own side goes by the ID with its outer spaces removed. The nickname plays no part, even
    // when there is one.
    EXPECT_EQ(OwnChatName({u"", u"", u"127.0.0.1", 1}), QStringLiteral("나"));
    EXPECT_EQ(OwnChatName({u"별명", u"  kim ", u"127.0.0.1", 1}), QStringLiteral("kim"));

    // The peer's name is the first of nickname, ID and address that is not empty, and a fixed word
    // when all three are.
    EXPECT_EQ(PeerChatName({u"김철수", u"kim", u"127.0.0.1", 1}), QStringLiteral("김철수"));
    EXPECT_EQ(PeerChatName({u"", u"kim", u"127.0.0.1", 1}), QStringLiteral("kim"));
    EXPECT_EQ(PeerChatName({u"", u"", u"127.0.0.2", 1}), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(PeerChatName({}), QStringLiteral("상대"));

    // One history folder per account, whatever its name; the title names both.
    EXPECT_EQ(PeerHistoryName({u"김철수", u"kim", u"127.0.0.1", 1}), QStringLiteral("kim"));
    EXPECT_EQ(PeerHistoryName({u"", u"", u"127.0.0.2", 1}), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(ChatWindowTitle({u"김철수", u"kim", u"127.0.0.1", 1}), QStringLiteral("대화 - 김철수 (kim)"));
    EXPECT_EQ(ChatWindowTitle({u"", u"kim", u"127.0.0.1", 1}), QStringLiteral("대화 - kim"));
    // Unlike the name in a conversation line, the title does not fall back to the address.
    EXPECT_EQ(ChatWindowTitle({u"", u"", u"127.0.0.2", 1}), QStringLiteral("대화"));

    EXPECT_FALSE(AddsConversationLine(u""));
    EXPECT_TRUE(AddsConversationLine(u" "));
    // A chat stopped from this side ends without a line. A failed read and a plain close read the
    // same, and differ from a peer that quit.
    EXPECT_TRUE(ChatEndLine(ChatEnd::Stopped).isEmpty());
    EXPECT_EQ(ChatEndLine(ChatEnd::PeerQuit), QStringLiteral("상대방이 연결을 끊었습니다."));
    EXPECT_NE(ChatEndLine(ChatEnd::Closed), ChatEndLine(ChatEnd::PeerQuit));
    EXPECT_EQ(ChatEndLine(ChatEnd::ReadFailed), ChatEndLine(ChatEnd::Closed));
}

TEST(ChatPlacement, WindowAndPanelStayInsideTheAreaAndApart)
{
    struct Case {
        const char* what;
        QRect area;
        QPoint wanted;
        QSize window;
        QRect expectWindow;
        QRect expectPanel;
    };
    // The panel goes left if it fits, as in 523 - 360 = 163, else right, as in 100 + 400 = 500. In
    // the second row 400 + 480 passes 768, so the window rises to 288. In the fourth both are
    // clamped separately: the window to 768 - 420 = 348, the taller panel to 768 - 440 = 328. In
    // the 800 wide area neither side of x = 240 has 360 free, so the window shifts to 360. At 500
    // wide even that fails, since 360 + 320 = 680, and the panel goes below at 50 + 420 = 470.
    const Case cases[] = {
        {"room on the left", LAPTOP, {523, 174}, {320, 420}, {523, 174, 320, 420}, {163, 174, 360, 440}},
        {"tallest skin near the bottom", LAPTOP, {523, 400}, {380, 480}, {523, 288, 380, 480}, {163, 288, 360, 440}},
        {"at the left edge: panel on the right", LAPTOP, {100, 50}, {400, 420}, {100, 50, 400, 420}, {500, 50, 360, 440}},
        {"past the right edge", LAPTOP, {1300, 700}, {400, 420}, {966, 348, 400, 420}, {606, 328, 360, 440}},
        {"no side has room: the window moves over", {0, 0, 800, 800}, {240, 190}, {320, 420}, {360, 190, 320, 420},
         {0, 190, 360, 440}},
        {"too narrow for both side by side: below", {0, 0, 500, 1000}, {50, 50}, {320, 420}, {50, 50, 320, 420},
         {50, 470, 360, 440}},
        {"area not at the origin", {100, 30, 1266, 738}, {0, 0}, {320, 420}, {100, 30, 320, 420}, {420, 30, 360, 440}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChatPlacement p = PlaceChatWindow(c.area, c.wanted, c.window, PANEL);
        EXPECT_EQ(p.window, c.expectWindow);
        EXPECT_EQ(p.panel, c.expectPanel);
        // These hold for each row whatever rectangles it expects, so a mistaken expectation in a
        // new row fails as well.
        EXPECT_TRUE(c.area.contains(p.window));
        EXPECT_TRUE(c.area.contains(p.panel));
        EXPECT_FALSE(p.window.intersects(p.panel));
    }
}

TEST(ChatPlacement, PanelOfAWindowBeingDraggedKeepsToTheScreenWithoutMovingTheWindow)
{
    // Dragged half off the left edge: the panel goes right.
    EXPECT_EQ(PlacePanel(LAPTOP, {-150, 100, 320, 420}, PANEL), QRect(170, 100, 360, 440));
    // Nowhere whole: left, kept inside.
    EXPECT_EQ(PlacePanel({0, 0, 500, 500}, {100, 20, 320, 420}, PANEL), QRect(0, 20, 360, 440));
    // Each axis is clamped by itself: -5 becomes 0, and 90 becomes 100 - 50 = 50.
    EXPECT_EQ(KeepInside({0, 0, 100, 100}, {-5, 90, 50, 50}), QRect(0, 50, 50, 50));
    // Larger than the area: its top-left corner stays inside.
    EXPECT_EQ(KeepInside({0, 0, 100, 100}, {30, 30, 200, 200}), QRect(0, 0, 200, 200));
}

TEST(ChatPlacement, NewWindowsCascadeInsteadOfStacking)
{
    const QSize size(320, 420);
    // The second area is narrow enough that the panel limits where a window can go, so the cascade
    // has to find twelve different places with less room.
    for (const QRect& area : {LAPTOP, QRect(0, 0, 800, 800)}) {
        SCOPED_TRACE(area.width());
        QList<QPoint> taken;
        for (int i = 0; i < 12; ++i) {
            const ChatPlacement p = PlaceNewChatWindow(area, size, PANEL, taken);
            EXPECT_FALSE(taken.contains(p.window.topLeft())) << i;
            EXPECT_TRUE(area.contains(p.window)) << i;
            EXPECT_TRUE(area.contains(p.panel)) << i;
            // Each window's corner is fed back, as the placement knows of other windows only
            // through this list.
            taken << p.window.topLeft();
        }
    }
    // With room, the first one's top-left corner at the middle.
    EXPECT_EQ(PlaceNewChatWindow({0, 0, 1920, 1080}, size, PANEL, {}).window, QRect(959, 539, 320, 420));
    // On the laptop it would reach past the bottom: its middle at the middle,
    // the next one step on.
    const ChatPlacement first = PlaceNewChatWindow(LAPTOP, size, PANEL, {});
    // The centre is 682, 383, and 383 + 420 = 803 passes 768. Centred instead, the corner is 682 -
    // 160 = 522 and 383 - 210 = 173.
    EXPECT_EQ(first.window, QRect(522, 173, 320, 420));
    EXPECT_EQ(PlaceNewChatWindow(LAPTOP, size, PANEL, {first.window.topLeft()}).window.topLeft(),
              QPoint(522 + CASCADE_STEP, 173 + CASCADE_STEP));
}

TEST(ProgressLines, AFileAddsALineAtEachNewQuarterWhateverItsSize)
{
    struct Case {
        const char* what;
        std::vector<int> percents;
        std::vector<int> logged;
    };
    // An empty list of percents stands for 1 to 100. The line shows the percent that reached the
    // quarter, not the quarter: starting at 44 logs 44 for the first, 52 for the second, and then
    // nothing until 76.
    const Case cases[] = {
        {"every percent", {}, {25, 50, 75, 100}},
        {"one block", {100}, {100}},
        {"resumed at 44, steps of 8", {44, 52, 60, 68, 76, 84, 92, 100}, {44, 52, 76, 100}},
        {"stops at 40", {10, 20, 30, 40}, {30}},
        {"nothing yet", {0, 0, 24}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> percents = c.percents;
        if (percents.empty())
            for (int p = 1; p <= 100; ++p)
                percents.push_back(p);
        // Made anew for each case, because it remembers the last quarter shown. Next returns 0
        // when no line is due.
        ProgressLines lines;
        std::vector<int> logged;
        for (int p : percents)
            if (const int shown = lines.Next(p))
                logged.push_back(shown);
        EXPECT_EQ(logged, c.logged);
    }
}

TEST(ChatWindows, FindsTheOpenChatOfAUserUntilItCloses)
{
    CChatWindows chats;
    const UserEntry a{u"", u"", u"127.0.0.1", 40001};
    const UserEntry sameAddressOtherPort{u"", u"", u"127.0.0.1", 40002};
    auto window = std::make_unique<QWidget>();
    // Shown before it is added, because a hidden window counts as closed.
    window->show();
    EXPECT_EQ(chats.Find(a), nullptr);
    chats.Add(a, window.get());
    EXPECT_EQ(chats.Find(a), window.get());
    EXPECT_EQ(chats.Find({u"x", u"y", u"127.0.0.1", 40001}), window.get()); // names play no part
    EXPECT_EQ(chats.Find(sameAddressOtherPort), nullptr);
    window->hide(); // a closed chat window hides before it is deleted
    EXPECT_EQ(chats.Find(a), nullptr);
    window->show();
    chats.Add(a, window.get());
    // Deleted this time without being hidden first: the lookup must give null and not a pointer to
    // the dead window.
    window.reset();
    EXPECT_EQ(chats.Find(a), nullptr);
}

TEST(QtTranslation, TheLocalesLanguageElseKorean)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The files hold only the mark that opens every translation file: empty translations.
    const QByteArray empty("\x3c\xb8\x64\x18\xca\xef\x9c\x95\xcd\x21\x1c\xbf\x60\xa1\xbd\xdd", 16);
    for (const char* name : {"qtbase_ko.qm", "qtbase_de.qm", "qtbase_pt_BR.qm"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(empty), empty.size());
    }
    // Gives the name of the file that was loaded, or an empty string when none was. A translator
    // of its own for each call keeps an earlier result from showing through.
    const auto file = [&](const char* locale) {
        QTranslator translator;
        if (!LoadQtTranslation(translator, QLocale(QString::fromLatin1(locale)), dir.path()))
            return QString();
        return QFileInfo(translator.filePath()).fileName();
    };
    EXPECT_EQ(file("ko_KR"), QStringLiteral("qtbase_ko.qm"));
    // There is no file for Austria, so the language alone decides. The Brazilian one below is
    // found by language and country together, as no plain Portuguese file exists.
    EXPECT_EQ(file("de_AT"), QStringLiteral("qtbase_de.qm"));
    EXPECT_EQ(file("pt_BR"), QStringLiteral("qtbase_pt_BR.qm"));
    EXPECT_EQ(file("C"), QStringLiteral("qtbase_ko.qm"));
    EXPECT_EQ(file("sw_KE"), QStringLiteral("qtbase_ko.qm"));
    // With the Korean file gone there is nothing left to fall back on, and loading reports
    // failure.
    QFile::remove(dir.filePath(QStringLiteral("qtbase_ko.qm")));
    EXPECT_TRUE(file("sw_KE").isEmpty());
}
