#pragma once
// Qt's own texts (file dialog, standard buttons) in the user's language:
// Qt's translations for the system's locale, Korean when it has none.

#include <QLocale>
#include <QString>

// The Qt translation file for the locale in dir ("qtbase_ko.qm"), falling back
// to Korean; empty when not even that exists.
QString QtTranslationFile(const QLocale& locale, const QString& dir);

// Loads it into the application (once, after the application object exists).
// Returns the file loaded, empty when none.
QString InstallQtTranslations();
