#include "skin_image.h"

#include "skin_folder.h"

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

QString SkinFileName(std::int16_t skin)
{
    return skin < 10 ? QStringLiteral("0%1.png").arg(skin) : QStringLiteral("%1.png").arg(skin);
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

std::optional<ChatSkin> LoadChatSkin(std::int16_t index, bool haveSkin)
{
    QImage image(SkinPath(SkinFileName(index)));
    if (!image.isNull())
        return ChatSkin{index, image};
    if (haveSkin)
        return std::nullopt;
    image = QImage(SkinPath(SkinFileName(0)));
    return ChatSkin{0, image.isNull() ? PlainChatSkin() : image};
}
