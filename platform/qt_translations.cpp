#include "qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// "ko_KR" -> qtbase_ko_KR.qm, then qtbase_ko.qm, as QTranslator looks them up.
QString FileForLanguage(const QString& language, const QDir& dir)
{
    QString name = language;
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    while (!name.isEmpty()) {
        const QString path = dir.filePath(QStringLiteral("qtbase_%1.qm").arg(name));
        if (QFileInfo::exists(path))
            return path;
        const qsizetype cut = name.lastIndexOf(QLatin1Char('_'));
        if (cut < 0)
            break;
        name.truncate(cut);
    }
    return {};
}

} // namespace

QString QtTranslationFile(const QLocale& locale, const QString& dir)
{
    const QDir folder(dir);
    for (const QString& language : locale.uiLanguages()) {
        if (const QString path = FileForLanguage(language, folder); !path.isEmpty())
            return path;
    }
    return FileForLanguage(QStringLiteral("ko"), folder);
}

QString InstallQtTranslations()
{
    const QString path =
        QtTranslationFile(QLocale::system(), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (path.isEmpty())
        return {};
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(path)) {
        delete translator;
        return {};
    }
    QCoreApplication::installTranslator(translator);
    return path;
}
