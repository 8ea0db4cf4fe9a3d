/*
 * Paints the icon in code at whatever size is asked for, so no image has to be loaded. ServerIcon
 * collects five sizes of the same drawing into one QIcon.
 */
#include "server_icon.h"

#include <QPainter>
#include <QPixmap>

namespace {

const QColor NAVY(0x1f, 0x3a, 0x68);
const QColor SKY(0x8c, 0xc8, 0xf0);
const QColor AMBER(0xff, 0xc8, 0x4a);

} // namespace

QImage DrawServerIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in 32nds of the picture: at size 64 one unit is two pixels.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(NAVY, 1.2));
    p.setBrush(SKY);
    p.drawRoundedRect(QRectF(6, 2, 20, 28), 3, 3);
    for (int i = 0; i < 3; ++i) {
        // The tops are 6, 14 and 22; the last slot ends at 27, inside the cabinet's lower edge at
        // 30.
        const qreal top = 6 + i * 8;
        p.setPen(Qt::NoPen);
        p.setBrush(NAVY);
        p.drawRoundedRect(QRectF(9, top, 14, 5), 1.2, 1.2);
        p.setBrush(AMBER);
        p.drawEllipse(QPointF(20.5, top + 2.5), 1.3, 1.3);
        p.setBrush(SKY.lighter(115));
        for (int k = 0; k < 3; ++k)
            p.drawRect(QRectF(10.5 + k * 2.2, top + 1.5, 1.2, 2));
    }
    return image;
}

QIcon ServerIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawServerIcon(size)));
    return icon;
}
