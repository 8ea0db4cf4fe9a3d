#pragma once
// Qt's own texts (file dialog, standard buttons) in the user's language:
// Qt's translations for the system's locale, Korean when it has none.

#include <QLocale>
#include <QString>

class QTranslator;

// Loads Qt's translation for the locale from dir ("qtbase_ko.qm"), falling
// back to Korean; false when not even that exists.
bool LoadQtTranslation(QTranslator& translator, const QLocale& locale, const QString& dir);

// Loads it into the application, after the application object exists; a
// second call keeps the first one's. Returns the file loaded, empty when none.
QString InstallQtTranslations();
