#include "skin_names.h"

QString SkinFileName(std::int16_t skin)
{
    return skin < 10 ? QStringLiteral("0%1.png").arg(skin) : QStringLiteral("%1.png").arg(skin);
}

bool IsSkinFileName(const QString& name)
{
    if (name == QLatin1String("talk.png"))
        return true;
    if (!name.endsWith(QLatin1String(".png")))
        return false;
    // Parsed back and formatted again: only the exact spelling SkinFileName
    // gives is read by the loader ("05.png" is, "5.png" and "005.png" are not).
    QStringView stem = QStringView(name).chopped(4);
    if (stem.startsWith(u'0'))
        stem = stem.mid(1);
    bool ok = false;
    const int skin = stem.toInt(&ok);
    return ok && skin >= INT16_MIN && skin <= INT16_MAX && SkinFileName(static_cast<std::int16_t>(skin)) == name;
}
