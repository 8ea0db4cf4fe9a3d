#pragma once
// Where each program keeps its files: settings in <config>/<program>/<program>.conf,
// data in <data>/<program> (<config> is XDG_CONFIG_HOME or ~/.config, <data>
// XDG_DATA_HOME or ~/.local/share). Older builds kept them under a folder
// named OLD_ORGANISATION_NAME; they are moved from there once, at start.

#include <QList>
#include <QString>
#include <QStringList>

inline const QString OLD_ORGANISATION_NAME = QStringLiteral("Local AppWizard-Generated Applications");

// <data>/<program>
QString ProgramDataFolder(const QString& program);
// <data>/OLD_ORGANISATION_NAME/<program>
QString OldProgramDataFolder(const QString& program);

// A file, or a folder with everything in it, and where it belongs now.
struct OldPlace {
    QString from;
    QString to;
};

struct MovedFile {
    enum class Result {
        Moved,
        Kept, // something is already at the new place: both stay as they are
        Failed,
    };
    int place = 0; // index into the places asked for
    QString from;
    QString to;
    Result result = Result::Moved;
    QString reason; // why it failed
};

// Moves every file of each place to the same relative path under its new
// place, never over an existing one (a move across file systems copies, then
// removes), and removes the folders it emptied, the old organisation's folder
// too. New folders are made for the owner only. What is left finds nothing to
// move the next time.
QList<MovedFile> MoveOldPlaces(const QList<OldPlace>& places);

// Lines for the program's log: per place how many files were moved, and each
// file that stayed behind with why.
QStringList MoveReport(const QList<OldPlace>& places, const QList<MovedFile>& moved);
