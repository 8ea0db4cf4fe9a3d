#include "hangul_font.h"

#include <QFontDatabase>
#include <QStringList>

QString HangulFontFamily()
{
    // In the order of preference; each draws Latin as well as Hangul.
    static const char* const candidates[] = {"NanumGothic", "Noto Sans CJK KR", "UnDotum"};
    const QStringList installed = QFontDatabase::families();
    for (const char* family : candidates)
        if (installed.contains(QLatin1String(family), Qt::CaseInsensitive))
            return QString::fromLatin1(family);
    return {};
}

QFont WithHangulFamily(QFont font)
{
    if (const QString family = HangulFontFamily(); !family.isEmpty())
        font.setFamilies({family});
    return font;
}
