#include "skin_image.h"

#include "skin_folder.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr QRgb KEY_COLOUR = qRgb(0, 255, 0);

// A rounded body on the key colour. No anti-aliasing: a blended edge pixel
// would be neither key nor body and leave a green fringe.
QImage PlainBody(QSize size, QColor top, QColor bottom, int radius)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(KEY_COLOUR);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRect(QPoint(0, 0), size), radius, radius);
    return image;
}

} // namespace

SkinLoad LoadSkinImage(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setDecideFormatFromContent(false);
    if (!QFile::exists(path))
        return {}; // no skin, no complaint
    if (reader.format() != "png" || !reader.canRead())
        return {{}, QStringLiteral("PNG 그림이 아닙니다")};
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > SKIN_MAX_SIDE || size.height() > SKIN_MAX_SIDE)
        return {{}, QStringLiteral("그림이 %1×%2보다 큽니다").arg(SKIN_MAX_SIDE).arg(SKIN_MAX_SIDE)};
    QImage image = reader.read();
    if (image.isNull())
        return {{}, QStringLiteral("그림을 읽을 수 없습니다")};
    return {image, {}};
}

QBitmap SkinMask(const QImage& skin)
{
    return QBitmap::fromImage(
        skin.convertToFormat(QImage::Format_RGB32).createMaskFromColor(KEY_COLOUR, Qt::MaskInColor));
}

QImage PlainChatSkin()
{
    return PlainBody(QSize(320, 400), QColor(0x4a, 0x55, 0x68), QColor(0x2b, 0x31, 0x3d), 10);
}

QImage PlainPanelSkin(QSize size)
{
    return PlainBody(size, QColor(0x4a, 0x55, 0x68), QColor(0x2b, 0x31, 0x3d), 8);
}

std::optional<ChatSkin> LoadChatSkin(std::int16_t index, bool haveSkin, QString* problem)
{
    SkinLoad load = LoadSkinImage(SkinPath(SkinFileName(index)));
    if (problem)
        *problem = load.problem;
    if (!load.image.isNull())
        return ChatSkin{index, load.image};
    if (haveSkin)
        return std::nullopt;
    QImage image = LoadSkinImage(SkinPath(SkinFileName(0))).image;
    return ChatSkin{0, image.isNull() ? PlainChatSkin() : image};
}

QString SkinRefusals::FirstRefusal(std::int16_t skin, const QString& problem)
{
    if (problem.isEmpty() || m_told.contains(skin))
        return {};
    m_told.insert(skin);
    return QStringLiteral("스킨 그림을 쓰지 않습니다 (%1): %2").arg(problem, SkinFileName(skin));
}
