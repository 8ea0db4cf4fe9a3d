/*
 * Picks the skin folder once and keeps it in a process-wide string that SkinPath reads on each
 * call. The folder should be set before the first skin is loaded, as later changes affect only
 * later reads.
 */
#include "skin_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSkins, "talvane.skins", QtInfoMsg)

namespace {

const QString FIRST_SKIN = QStringLiteral("00.png");

QString& ChosenFolder()
{
    static QString folder;
    return folder;
}

bool HoldsSkins(const QString& folder)
{
    return !folder.isEmpty() && QFileInfo(QDir(folder).filePath(FIRST_SKIN)).isFile();
}

} // namespace

QString ChooseSkinFolder(const QString& workingDir, const QString& programDir, const QString& buildSkinDir)
{
    // For /opt/x/bin this gives /opt/x/share/talvane/skins. An empty programDir stays empty, or
    // the path would wrongly start at the root.
    const QString installed =
        programDir.isEmpty() ? QString() : QDir::cleanPath(programDir + QStringLiteral("/../share/talvane/skins"));
    for (const QString& folder : {workingDir, installed, buildSkinDir})
        if (HoldsSkins(folder))
            return folder;
    return workingDir;
}

void UseSkinFolder(const QString& folder)
{
    ChosenFolder() = folder;
}

QString SkinPath(const QString& fileName)
{
    const QString& folder = ChosenFolder();
    // With no folder chosen, the bare name resolves against the working directory.
    return folder.isEmpty() ? fileName : QDir(folder).filePath(fileName);
}

void ChooseSkinFolderAtStart()
{
#ifdef TALVANE_BUILD_SKIN_DIR
    const QString buildSkins = QStringLiteral(TALVANE_BUILD_SKIN_DIR);
#else
    const QString buildSkins;
#endif
    const QString folder = ChooseSkinFolder(QDir::currentPath(), QCoreApplication::applicationDirPath(), buildSkins);
    UseSkinFolder(folder);
    // Checked again because ChooseSkinFolder returns the working directory both as a match and as
    // the last resort.
    if (HoldsSkins(folder))
        qCDebug(lcSkins, "skin folder: %s", qUtf8Printable(folder));
    else
        qCWarning(lcSkins, "no skin folder holds %s; plain skins stand in", qUtf8Printable(FIRST_SKIN));
}
