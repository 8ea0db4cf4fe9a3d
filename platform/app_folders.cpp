/*
 * Builds the data folder paths and moves files from old places to new ones. MoveOldPlaces walks
 * each place and passes its files to MoveOne, which records one outcome per file, then clears the
 * emptied folders. MoveReport turns those records into log lines, matching them to places by
 * index, so it needs the same list in the same order. A failed file does not stop the rest.
 */
#include "app_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The generic location has no application name appended, so callers add the program's folder
// themselves.
QString DataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// Makes each missing folder of the path, for the owner only.
bool MakeFolders(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    // exists() follows links and is false for a dangling one, so the link is tested separately.
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    // The recursion ends at an existing folder, or at the root, whose parent is itself.
    if (parent != info.absoluteFilePath() && !MakeFolders(parent))
        return false;
    // The second test accepts a folder that another process made after the first check.
    return QDir().mkdir(path, kOwnerOnly) || QFileInfo(path).isDir();
}

MovedFile MoveOne(int place, const QString& from, const QString& to)
{
    MovedFile moved{place, from, to, MovedFile::Result::Moved, {}};
    // A dangling link at the new place also counts as taken.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
        moved.result = MovedFile::Result::Kept;
        return moved;
    }
    if (!MakeFolders(QFileInfo(to).absolutePath())) {
        moved.result = MovedFile::Result::Failed;
        moved.reason = QStringLiteral("cannot make %1").arg(QFileInfo(to).absolutePath());
        return moved;
    }
    // QFile::rename never replaces a file, and copies then removes when a
    // plain rename cannot cross file systems.
    QFile file(from);
    if (!file.rename(to)) {
        // If the target exists after a failed rename, the file counts as Kept; MoveReport shows
        // the reason for Failed only.
        moved.result = QFileInfo::exists(to) ? MovedFile::Result::Kept : MovedFile::Result::Failed;
        moved.reason = file.errorString();
    }
    return moved;
}

// Removes the folders below and including root that hold nothing.
void RemoveEmptyFolders(const QString& root)
{
    // The list is complete before the first removal, so the walk never runs over folders being
    // deleted. Links are neither followed nor listed.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    QStringList folders;
    while (it.hasNext())
        folders << it.next();
    // Deepest first; rmdir leaves a folder that still holds something.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : folders)
        QDir().rmdir(folder);
    QDir().rmdir(root);
}

} // namespace

QString ProgramDataFolder(const QString& program)
{
    return DataHome() + u'/' + program;
}

QString OldProgramDataFolder(const QString& program)
{
    return DataHome() + u'/' + OLD_ORGANISATION_NAME + u'/' + program;
}

QList<MovedFile> MoveOldPlaces(const QList<OldPlace>& places)
{
    QList<MovedFile> moved;
    for (int i = 0; i < places.size(); ++i) {
        const OldPlace& place = places[i];
        const QFileInfo from(place.from);
        // A link at the old place is left alone, and a missing place adds no record.
        if (from.isSymLink() || !from.exists())
            continue;
        if (!from.isDir()) {
            moved << MoveOne(i, place.from, place.to);
        } else {
            QDirIterator it(place.from, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            const QDir root(place.from);
            while (it.hasNext()) {
                const QString file = it.next();
                // With a place moving from /old to /new, /old/a/b.txt becomes /new/a/b.txt.
                moved << MoveOne(i, file, place.to + u'/' + root.relativeFilePath(file));
            }
            RemoveEmptyFolders(place.from);
        }
        // The old organisation's folder goes once nothing is left in it.
        const QString parent = from.absolutePath();
        // The name test keeps any other parent folder from being removed just because it is empty.
        if (QFileInfo(parent).fileName() == OLD_ORGANISATION_NAME)
            QDir().rmdir(parent);
    }
    return moved;
}

QStringList MoveReport(const QList<OldPlace>& places, const QList<MovedFile>& moved)
{
    QStringList lines;
    for (int i = 0; i < places.size(); ++i) {
        const auto count = std::count_if(moved.begin(), moved.end(), [i](const MovedFile& m) {
            return m.place == i && m.result == MovedFile::Result::Moved;
        });
        // The two paths are filled in by one arg() call, so a "%3" inside the first is not taken
        // for a placeholder.
        if (count > 0)
            lines << QStringLiteral("예전 위치의 파일 %1개를 옮겼습니다: %2 → %3").arg(count).arg(places[i].from, places[i].to);
    }
    for (const MovedFile& m : moved) {
        if (m.result == MovedFile::Result::Kept)
            lines << QStringLiteral("새 위치에 이미 있어 옮기지 않았습니다: %1 (새 위치: %2)").arg(m.from, m.to);
        else if (m.result == MovedFile::Result::Failed)
            lines << QStringLiteral("옮기지 못했습니다: %1 → %2: %3").arg(m.from, m.to, m.reason);
    }
    return lines;
}
