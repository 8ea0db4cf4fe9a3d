#pragma once
// The folder the skin pictures are read from, chosen once when the client
// starts. Received files keep landing in the working directory whatever it is.

#include <QString>

// The first folder that holds "00.png": the working directory (skins beside
// the user's files win), then the installed skins next to the program
// (<prefix>/share/talvane/skins for <prefix>/bin/Talvane), then the skins of
// the build tree. The working directory when none does; empty folders never match.
QString ChooseSkinFolder(const QString& workingDir, const QString& programDir, const QString& buildSkinDir);

// Skins are read from the working directory until a folder is chosen.
void UseSkinFolder(const QString& folder);
// The path under which a skin file is read.
QString SkinPath(const QString& fileName);

// Chooses for this process and uses the result. Logged under "talvane.skins"
// (debug: the folder; warning: no folder with "00.png").
void ChooseSkinFolderAtStart();
