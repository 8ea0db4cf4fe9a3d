/*
 * Paints the decoration inside a chat skin and the small bubble used as a mark, both straight onto
 * the caller's painter. The motif is chosen by the theme and placed relative to the given area,
 * with translucent fills that let the background show through. Shapes may reach beyond the area,
 * so the caller sets a clip first. Pen and brush are left changed, so the caller saves them or
 * sets its own afterwards.
 */
#include "skin_motifs.h"

#include <QPainterPath>
#include <QRandomGenerator>
#include <cmath>

void DrawMotif(QPainter& p, const Theme& t, const QRectF& area)
{
    // The same pictures on every run.
    QRandomGenerator generator(static_cast<quint32>(t.width * 7919 + t.height));
    // The seed comes from the theme's size alone: 320 by 420 gives 2534500. Each bounded() call
    // takes the next value, so adding or removing one changes what is drawn after it.
    QRandomGenerator* rng = &generator;
    p.setPen(Qt::NoPen);
    switch (t.motif) {
    case Motif::Bubbles:
        for (int i = 0; i < 14; ++i) {
            const qreal r = 6 + rng->bounded(22);
            p.setBrush(WithAlpha(Qt::white, 18 + rng->bounded(30)));
            p.drawEllipse(QPointF(area.left() + rng->bounded(area.width()), area.top() + rng->bounded(area.height())), r, r);
        }
        break;
    case Motif::Waves:
        for (int k = 0; k < 4; ++k) {
            QPainterPath wave;
            // Each crest lies 22 higher than the one before, but every layer is filled down to the
            // bottom edge, so the overlaps build up towards the foot.
            const qreal base = area.bottom() - 18 - k * 22;
            wave.moveTo(area.left(), area.bottom());
            for (qreal x = area.left(); x <= area.right() + 1; x += 2)
                wave.lineTo(x, base + 7 * std::sin((x + k * 37) / 19.0));
            wave.lineTo(area.right(), area.bottom());
            wave.closeSubpath();
            p.setBrush(WithAlpha(Qt::white, 28 - k * 5));
            p.drawPath(wave);
        }
        break;
    case Motif::Trees:
        for (int i = 0; i < 9; ++i) {
            // Nine trees span eight equal gaps between insets of 12, and each is then shifted by
            // -5 to +4.
            const qreal x = area.left() + 12 + i * (area.width() - 24) / 8.0 + rng->bounded(10) - 5;
            const qreal hTree = 40 + rng->bounded(50);
            QPolygonF tree;
            tree << QPointF(x, area.bottom() - hTree) << QPointF(x - hTree / 3.2, area.bottom())
                 << QPointF(x + hTree / 3.2, area.bottom());
            p.setBrush(WithAlpha(QColor(0x0e, 0x2a, 0x1a), 70 + rng->bounded(40)));
            p.drawPolygon(tree);
        }
        break;
    case Motif::Sun: {
        const QPointF c(area.center().x(), area.bottom() - 62);
        // Largest disc first, radius 80 down to 38 with alpha 22 up to 64, so the glow strengthens
        // towards the centre.
        for (int k = 4; k >= 1; --k) {
            p.setBrush(WithAlpha(t.accent, 22 + (4 - k) * 14));
            p.drawEllipse(c, 24.0 + k * 14, 24.0 + k * 14);
        }
        p.setBrush(WithAlpha(t.accent, 200));
        p.drawEllipse(c, 26, 26);
        // The horizon: a dark band from 8 below the sun's centre to the bottom hides the lower
        // part of the disc.
        p.setBrush(WithAlpha(t.bottom.darker(130), 150));
        p.drawRect(QRectF(area.left(), c.y() + 8, area.width(), area.bottom() - c.y() - 8));
        break;
    }
    case Motif::Dots:
        for (qreal y = area.top() + 10; y < area.bottom(); y += 18)
            for (qreal x = area.left() + 10 + (int(y) / 18 % 2) * 9; x < area.right(); x += 18) {
                // Rows are 18 apart, so int(y) / 18 changes parity on each one and shifts every
                // other row by half a step. Alpha climbs from about 20 at the top towards 60 at
                // the bottom.
                p.setBrush(WithAlpha(Qt::white, 20 + int(40 * (y - area.top()) / area.height())));
                p.drawEllipse(QPointF(x, y), 2.2, 2.2);
            }
        break;
    case Motif::Stars:
        for (int i = 0; i < 60; ++i) {
            // The floating-point argument gives fractional radii, from 0.6 to just under 2.2.
            const qreal r = 0.6 + rng->bounded(1.6);
            p.setBrush(WithAlpha(t.accent, 90 + rng->bounded(160)));
            p.drawEllipse(QPointF(area.left() + rng->bounded(area.width()), area.top() + rng->bounded(area.height())), r, r);
        }
        {
            // A crescent moon.
            const QPointF c(area.right() - 52, area.top() + 48);
            QPainterPath moon;
            moon.addEllipse(c, 24, 24);
            QPainterPath bite;
            // The removed disc is slightly smaller and lies up and to the right, leaving the
            // crescent's thick side at the lower left.
            bite.addEllipse(c + QPointF(10, -6), 22, 22);
            p.setBrush(WithAlpha(t.accent, 220));
            p.drawPath(moon.subtracted(bite));
        }
        break;
    case Motif::Petals:
        for (int i = 0; i < 22; ++i) {
            // Without the save and restore, each petal's shift and turn would add to those of the
            // petals before it.
            p.save();
            p.translate(area.left() + rng->bounded(area.width()), area.top() + rng->bounded(area.height()));
            p.rotate(rng->bounded(360));
            p.setBrush(WithAlpha(Qt::white, 70 + rng->bounded(90)));
            p.drawEllipse(QRectF(-7, -3.5, 14, 7));
            p.restore();
        }
        break;
    case Motif::Dunes:
        for (int k = 0; k < 3; ++k) {
            QPainterPath dune;
            const qreal base = area.bottom() - 20 - k * 28;
            dune.moveTo(area.left(), area.bottom());
            dune.lineTo(area.left(), base);
            dune.cubicTo(area.left() + area.width() * 0.3, base - 30 + k * 8, area.left() + area.width() * 0.6,
                         base + 25, area.right(), base - 10);
            dune.lineTo(area.right(), area.bottom());
            dune.closeSubpath();
            p.setBrush(WithAlpha(t.header, 40 + k * 10));
            p.drawPath(dune);
        }
        break;
    case Motif::Rings:
        // Rings are stroked only, the reverse of the other motifs, so the pen is switched off
        // again after the loop.
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 10; ++i) {
            const qreal r = 5 + rng->bounded(18);
            p.setPen(QPen(WithAlpha(Qt::white, 60 + rng->bounded(60)), 1.6));
            p.drawEllipse(QPointF(area.left() + rng->bounded(area.width()), area.top() + rng->bounded(area.height())), r, r);
        }
        p.setPen(Qt::NoPen);
        break;
    case Motif::Stripes:
        p.setBrush(WithAlpha(Qt::white, 10));
        // Stripes lean right by the full height of the area, so they start that far left of it to
        // fill the upper left corner too.
        for (qreal x = area.left() - area.height(); x < area.right(); x += 16) {
            QPolygonF s;
            s << QPointF(x, area.bottom()) << QPointF(x + 6, area.bottom()) << QPointF(x + 6 + area.height(), area.top())
              << QPointF(x + area.height(), area.top());
            p.drawPolygon(s);
        }
        break;
    }
}

void DrawBubbleMark(QPainter& p, QPointF at, qreal size, QColor colour)
{
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(at.x(), at.y(), size * 1.3, size), size * 0.35, size * 0.35);
    QPolygonF tail;
    tail << QPointF(at.x() + size * 0.3, at.y() + size * 0.8) << QPointF(at.x() + size * 0.2, at.y() + size * 1.25)
         << QPointF(at.x() + size * 0.65, at.y() + size * 0.85);
    bubble.addPolygon(tail);
    bubble.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(bubble.simplified());
    p.setBrush(WithAlpha(Qt::black, 70));
    // The dots sit at 0.35, 0.65 and 0.95 of the size, which centres them in the 1.3 wide body.
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(at.x() + size * (0.35 + 0.3 * i), at.y() + size * 0.5), size * 0.09, size * 0.09);
}
