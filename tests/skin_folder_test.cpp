/*
 * Checks which folder the skin pictures come from and that the chat window really uses it. The
 * first two tests lay out folders under a temporary root, with PutPicture writing the files, and
 * compare what ChooseSkinFolder returns. The last one goes through UseSkinFolder instead and tells
 * the pictures apart by their sizes, which the window and its panel take on. That folder is shared
 * state: it must be set before the window opens and reset after the test.
 */
#include "chat_support.h"
#include "skin_folder.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QDir>
#include <QFile>
#include <QImage>

// Paths in failure messages as text.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

struct FolderCase {
    const char* what;
    QStringList holding00; // of "work", "installed", "build"
    QString alsoInWork; // another skin file in the working directory
    // A key of the test's folder map, not a path.
    const char* expected;
};

bool PutPicture(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::gray);
    // The folder is made first, as QImage::save does not create missing ones.
    return QDir().mkpath(QFileInfo(path).path()) && image.save(path, "PNG");
}

} // namespace

TEST(SkinFolderTest, TheFirstFolderHoldingSkinZeroIsChosen)
{
    const FolderCase cases[] = {
        {"all three", {"work", "installed", "build"}, {}, "work"},
        {"installed and build", {"installed", "build"}, {}, "installed"},
        {"only the build tree", {"build"}, {}, "build"},
        {"none: the working directory", {}, {}, "work"},
        {"other skins in the working directory do not count", {"installed"}, "01.png", "installed"},
        {"talk.png alone does not count", {"build"}, "talk.png", "build"},
    };
    for (const FolderCase& c : cases) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QMap<QString, QString> folders{
            {"work", root.filePath("work")},
            {"installed", root.filePath("prefix/share/talvane/skins")},
            {"build", root.filePath("source/client/resources/skins")},
        };
        // The installed folder is not passed to ChooseSkinFolder; it has to be found from this
        // one, through the share folder beside bin.
        const QString programDir = root.filePath("prefix/bin");
        // Only these two exist in every case. The installed and build folders appear only when a
        // picture is put there, so the cases also cover missing folders.
        ASSERT_TRUE(QDir().mkpath(folders["work"]) && QDir().mkpath(programDir));
        for (const QString& name : c.holding00)
            ASSERT_TRUE(PutPicture(folders[name] + "/00.png", {10, 10}));
        if (!c.alsoInWork.isEmpty()) {
            ASSERT_TRUE(PutPicture(folders["work"] + "/" + c.alsoInWork, {10, 10}));
        }

        EXPECT_EQ(ChooseSkinFolder(folders["work"], programDir, folders["build"]), folders[c.expected]) << c.what;
    }
}

TEST(SkinFolderTest, UnknownFoldersAndAFolderNamedLikeTheSkinAreSkipped)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // "00.png" that is a folder is no skin.
    ASSERT_TRUE(QDir().mkpath(root.filePath("work/00.png")));
    ASSERT_TRUE(PutPicture(root.filePath("build/00.png"), {10, 10}));
    EXPECT_EQ(ChooseSkinFolder(root.filePath("work"), QString(), root.filePath("build")), root.filePath("build"));
    // With no skin file anywhere the working directory is still the answer, not an empty path.
    EXPECT_EQ(ChooseSkinFolder(root.filePath("work"), QString(), QString()), root.filePath("work"));
}

class SkinFolderWindowTest : public ChatTest {
protected:
    void TearDown() override
    {
        // Undoes the test's choice, so that later tests in this process do not read from a deleted
        // temporary folder.
        UseSkinFolder(QString());
        ChatTest::TearDown();
    }
};

// The working directory holds no skins; the chat window and its panel read
// theirs from the chosen folder.
TEST_F(SkinFolderWindowTest, WindowAndPanelReadTheirSkinsFromTheChosenFolder)
{
    QTemporaryDir skins;
    ASSERT_TRUE(skins.isValid());
    // Moves every picture, not just the three replaced below, so that the window finds the rest of
    // its skins in the new folder and none in the old one.
    for (const QString& name : QDir().entryList({"*.png"}))
        ASSERT_TRUE(QFile::rename(name, skins.filePath(name)));
    // Sizes that no shipped picture has, so that nothing else can explain them.
    ASSERT_TRUE(PutPicture(skins.filePath("00.png"), {211, 301}));
    ASSERT_TRUE(PutPicture(skins.filePath("01.png"), {233, 307}));
    ASSERT_TRUE(PutPicture(skins.filePath("talk.png"), {97, 61}));
    // Must come before OpenInvitee, as the window has already taken its size from 00.png when it
    // is checked.
    UseSkinFolder(skins.path());

    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(chat.dlg);
    EXPECT_EQ(chat.dlg->size(), QSize(211, 301));
    EXPECT_EQ(chat.dlg->TalkPanel()->size(), QSize(97, 61));
    // Skin 1 is 01.png; a later change of skin must use the chosen folder too.
    chat.dlg->LoadSkin(1);
    EXPECT_EQ(chat.dlg->size(), QSize(233, 307));
}
