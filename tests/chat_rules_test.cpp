// Rules of the chat side on their own: skin names and pictures, the base port
// of an invited chat, waiting invitations, the panel's line limit.

#include "chat_ports.h"
#include "file_protocol.h"
#include "invitation_slot.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <set>

TEST(SkinNames, EveryNameTheLoaderReadsIsASkinName)
{
    for (int skin = INT16_MIN; skin <= INT16_MAX; ++skin)
        ASSERT_TRUE(IsSkinFileName(SkinFileName(static_cast<std::int16_t>(skin)))) << skin;
    EXPECT_TRUE(IsSkinFileName(QStringLiteral("talk.png")));
    for (const char* other : {"5.png", "005.png", "1.5.png", "11.PNG", "x11.png", "11.png ", "-1.png", "+11.png", "32768.png"})
        EXPECT_FALSE(IsSkinFileName(QString::fromLatin1(other))) << other;
}

TEST(SkinPictures, OnlyPngsUpTo2048OnASideAreUsed)
{
    QTemporaryDir dir;
    const auto save = [&](const QString& name, QSize size, const char* format) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::blue);
        EXPECT_TRUE(image.save(dir.filePath(name), format));
        return dir.filePath(name);
    };
    struct Case {
        const char* what;
        QString path;
        bool used;
    };
    const Case cases[] = {
        {"a small PNG", save(QStringLiteral("a.png"), {30, 40}, "PNG"), true},
        {"2048 x 2048", save(QStringLiteral("b.png"), {2048, 2048}, "PNG"), true},
        {"2049 wide", save(QStringLiteral("c.png"), {2049, 1}, "PNG"), false},
        {"5500 x 5500", save(QStringLiteral("d.png"), {5500, 5500}, "PNG"), false},
        {"a JPEG named .png", save(QStringLiteral("e.png"), {30, 40}, "JPG"), false},
        {"text named .png", [&] {
             QFile f(dir.filePath(QStringLiteral("f.png")));
             EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write("not a picture") > 0);
             return f.fileName();
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SkinLoad load = LoadSkinImage(c.path);
        EXPECT_EQ(!load.image.isNull(), c.used);
        EXPECT_EQ(load.problem.isEmpty(), c.used);
    }
    // A missing file is no problem to report: the window keeps its picture quietly.
    const SkinLoad missing = LoadSkinImage(dir.filePath(QStringLiteral("none.png")));
    EXPECT_TRUE(missing.image.isNull());
    EXPECT_TRUE(missing.problem.isEmpty());
}

TEST(InviteePorts, ABasePortIsTakenOnlyWhenItAndItsFilePortAreFree)
{
    EXPECT_FALSE(IsUsableBasePort(0));
    EXPECT_TRUE(IsUsableBasePort(1));
    EXPECT_TRUE(IsUsableBasePort(65535 - FILE_PORT_OFFSET));
    EXPECT_FALSE(IsUsableBasePort(65536 - FILE_PORT_OFFSET));

    // Offered file ports in turn: too low for a base, a base that another
    // program holds (a lobby port, say), a file port taken since, then a good one.
    std::deque<std::uint16_t> offered{200, 8300 + FILE_PORT_OFFSET, 41000, 42000};
    const std::set<std::uint16_t> busy{8300, 41000};
    const auto base = ChooseBasePort(
        [&] {
            const std::uint16_t p = offered.empty() ? 0 : offered.front();
            if (!offered.empty())
                offered.pop_front();
            return p;
        },
        [&](std::uint16_t port) { return !busy.contains(port); });
    EXPECT_EQ(base, 42000 - FILE_PORT_OFFSET);
    // Nothing usable: no base at all rather than a wrong one.
    EXPECT_FALSE(ChooseBasePort([] { return std::uint16_t{0}; }, [](std::uint16_t) { return true; }));
}

TEST(InviteePorts, ChatsOfOneProcessGetDifferentFreePorts)
{
    std::set<std::int32_t> bases;
    for (int i = 0; i < 20; ++i) {
        const auto base = ChooseInviteeBasePort();
        ASSERT_TRUE(base);
        EXPECT_TRUE(IsUsableBasePort(*base));
        bases.insert(*base);
    }
    // The system hands out ports in turn; repeats would be rare and harmless
    // one at a time, but twenty must not collapse into a few.
    EXPECT_GE(bases.size(), 15u);
}

TEST(PendingInvitations, AtMostTenWaitAndAFreedSlotIsTakenAgain)
{
    InvitationSlots places;
    std::vector<InvitationSlot> held;
    for (int i = 0; i < MAX_PENDING_INVITATIONS; ++i) {
        auto slot = places.Take();
        ASSERT_TRUE(slot);
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(places.Take());
    EXPECT_EQ(places.Taken(), MAX_PENDING_INVITATIONS);
    held.front().Release();
    held.front().Release(); // twice gives back once
    EXPECT_EQ(places.Taken(), MAX_PENDING_INVITATIONS - 1);
    auto again = places.Take();
    EXPECT_TRUE(again);
    EXPECT_FALSE(places.Take());
    held.clear();
    again.reset();
    EXPECT_EQ(places.Taken(), 0);
}

TEST(TalkLog, LinesToDropKeepAtMost200LinesOfText)
{
    EXPECT_EQ(LogLinesToDrop(1, 200), 0);
    EXPECT_EQ(LogLinesToDrop(201, 200), 0); // 200 lines and the empty last one
    EXPECT_EQ(LogLinesToDrop(202, 200), 1);
    EXPECT_EQ(LogLinesToDrop(456, 200), 255);
}
