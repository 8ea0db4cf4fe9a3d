/*
 * Paints two overlapping speech bubbles on a transparent pixmap from shapes laid out on a 32 by 32
 * grid, then gathers two renderings in one icon. The painter's scale alone fits the grid to the
 * requested size, outline width included.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPainterPath Bubble(QRectF body, bool tailLeft)
{
    QPainterPath path;
    path.addRoundedRect(body, body.height() * 0.35, body.height() * 0.35);
    const qreal x = tailLeft ? body.left() + body.width() * 0.25 : body.right() - body.width() * 0.25;
    const qreal dx = tailLeft ? -body.width() * 0.12 : body.width() * 0.12;
    QPainterPath tail;
    // The base sits one unit inside the body, so the union below yields a single outline with no
    // line across the joint.
    tail.moveTo(x - body.width() * 0.08, body.bottom() - 1);
    tail.lineTo(x + dx, body.bottom() + body.height() * 0.35);
    tail.lineTo(x + body.width() * 0.08, body.bottom() - 1);
    tail.closeSubpath();
    return path.united(tail);
}

} // namespace

QPixmap DrawAppIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(0x1f, 0x3a, 0x68), 1.2));
    p.setBrush(QColor(0x8c, 0xc8, 0xf0));
    // Drawn first, because the second bubble must cover the corner they share.
    p.drawPath(Bubble(QRectF(11, 13, 19, 12), false));
    p.setBrush(QColor(0xff, 0xc8, 0x4a));
    p.drawPath(Bubble(QRectF(2, 3, 20, 13), true));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x3a, 0x68));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(7.0 + i * 5.0, 9.5), 1.4, 1.4);
    return pixmap;
}

QIcon AppIcon()
{
    QIcon icon;
    icon.addPixmap(DrawAppIcon(16));
    icon.addPixmap(DrawAppIcon(32));
    return icon;
}
