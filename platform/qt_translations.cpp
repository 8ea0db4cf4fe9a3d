/*
 * Loads Qt's own texts in the system language, or in Korean if there are none, and installs them
 * once per application.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

// For Korean the file looked for is qtbase_ko in dir. False means that neither language could be
// loaded.
bool LoadQtTranslation(QTranslator& translator, const QLocale& locale, const QString& dir)
{
    const QString name = QStringLiteral("qtbase");
    const QString prefix = QStringLiteral("_");
    return translator.load(locale, name, prefix, dir)
        || translator.load(QLocale(QLocale::Korean), name, prefix, dir);
}

QString InstallQtTranslations()
{
    // Once per application: a start-up run again (as the tests do) finds it in place.
    static QPointer<QTranslator> installed;
    // The application owns the translator, so the pointer turns null when the application is
    // destroyed and the next one loads its own.
    if (installed)
        return installed->filePath();
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!LoadQtTranslation(*translator, QLocale::system(), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return {};
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return translator->filePath();
}
