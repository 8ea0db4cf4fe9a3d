// Draws the chat window skins 00.png to 09.png and the talk panel's talk.png.
//
// Usage: make_skins <output folder>
//
// Pure green RGB(0, 255, 0) is see-through in both windows. The outline of
// every body is filled without anti-aliasing, so that no blended pixel sits
// next to the key colour; inside the body everything is drawn smoothly.
// The chat window lays its edit line at h - 50 and its buttons at h - 20 from
// x = 10 to the right edge: the bottom 58 pixels are a plain band for them.

#include "skin_motifs.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

constexpr QRgb KEY = qRgb(0, 255, 0);
constexpr int HEADER = 46;
constexpr int CONTROL_BAND = 58;

const Theme THEMES[] = {
    {"00.png", "기본", 320, 420, Shape::Rounded, Motif::Bubbles, QColor(0x5b, 0x7d, 0xb8), QColor(0x2c, 0x41, 0x70), QColor(0x1f, 0x2d, 0x52), QColor(0xff, 0xd1, 0x66)},
    {"01.png", "바다", 300, 400, Shape::Tab, Motif::Waves, QColor(0x3c, 0xb4, 0xc8), QColor(0x0e, 0x4f, 0x7a), QColor(0x0b, 0x3a, 0x5c), QColor(0xe0, 0xfb, 0xff)},
    {"02.png", "숲", 340, 440, Shape::Cut, Motif::Trees, QColor(0x6f, 0xa8, 0x6b), QColor(0x23, 0x4f, 0x34), QColor(0x1a, 0x3a, 0x26), QColor(0xf3, 0xe9, 0xb5)},
    {"03.png", "노을", 310, 380, Shape::Rounded, Motif::Sun, QColor(0xff, 0xa0, 0x6b), QColor(0x8e, 0x36, 0x6b), QColor(0x5c, 0x22, 0x4a), QColor(0xff, 0xe6, 0x8a)},
    {"04.png", "라벤더", 360, 460, Shape::Tab, Motif::Dots, QColor(0xb7, 0x9c, 0xe0), QColor(0x5a, 0x3f, 0x8f), QColor(0x3e, 0x2a, 0x66), QColor(0xfb, 0xf0, 0xff)},
    {"05.png", "밤하늘", 380, 480, Shape::Rounded, Motif::Stars, QColor(0x2a, 0x35, 0x6e), QColor(0x0a, 0x0e, 0x26), QColor(0x07, 0x0a, 0x1c), QColor(0xff, 0xf4, 0xc2)},
    {"06.png", "벚꽃", 300, 440, Shape::Cut, Motif::Petals, QColor(0xff, 0xc8, 0xd8), QColor(0xd9, 0x6a, 0x93), QColor(0x9c, 0x3b, 0x63), QColor(0xff, 0xff, 0xff)},
    {"07.png", "모래", 350, 400, Shape::Rounded, Motif::Dunes, QColor(0xf0, 0xd9, 0xa8), QColor(0xb0, 0x7f, 0x45), QColor(0x7a, 0x52, 0x2a), QColor(0xff, 0xf6, 0xe0)},
    {"08.png", "민트", 330, 460, Shape::Tab, Motif::Rings, QColor(0x9e, 0xe6, 0xd0), QColor(0x2f, 0x9a, 0x86), QColor(0x1d, 0x6b, 0x5d), QColor(0xff, 0xff, 0xff)},
    {"09.png", "흑연", 400, 420, Shape::Cut, Motif::Stripes, QColor(0x4a, 0x4d, 0x55), QColor(0x1b, 0x1c, 0x21), QColor(0x10, 0x11, 0x14), QColor(0xe8, 0xb8, 0x4a)},
};

QFont TitleFont(int pixels, bool bold)
{
    QFont f(QStringLiteral("NanumSquareRound"));
    f.setFamilies({QStringLiteral("NanumSquareRound"), QStringLiteral("NanumGothic")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The outline of a body of the given size.
QPainterPath BodyPath(Shape shape, int w, int h)
{
    QPainterPath path;
    switch (shape) {
    case Shape::Rounded:
        path.addRoundedRect(QRectF(0, 0, w, h), 20, 20);
        break;
    case Shape::Tab: {
        // A raised tab carries the title; the body starts below it.
        const int drop = 12;
        const int tabWidth = w * 3 / 5;
        QPainterPath body;
        body.addRoundedRect(QRectF(0, drop, w, h - drop), 16, 16);
        QPainterPath tab;
        tab.addRoundedRect(QRectF(0, 0, tabWidth, HEADER), 16, 16);
        path = body.united(tab);
        break;
    }
    case Shape::Cut: {
        const qreal c = 18;
        path.moveTo(c, 0);
        path.lineTo(w - c, 0);
        path.lineTo(w, c);
        path.lineTo(w, h - 6);
        path.lineTo(w - 6, h);
        path.lineTo(6, h);
        path.lineTo(0, h - 6);
        path.lineTo(0, c);
        path.closeSubpath();
        break;
    }
    }
    // Keep the bottom corners small: the buttons reach the right edge.
    QPainterPath bottom;
    bottom.addRoundedRect(QRectF(0, h - 30, w, 30), 6, 6);
    QPainterPath clipTop;
    clipTop.addRect(QRectF(0, 0, w, h - 15));
    return path.intersected(clipTop).united(bottom);
}

// Cuts the body out of the key colour: inside the outline the picture, outside
// pure green, with no blended pixel between them. No body pixel is the key.
QImage Compose(const QImage& picture, const QPainterPath& outline)
{
    QImage mask(picture.size(), QImage::Format_RGB32);
    mask.fill(Qt::black);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing, false);
        m.fillPath(outline, Qt::white);
    }
    QImage out(picture.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            QRgb c = picture.pixel(x, y) | 0xFF000000u;
            if (qRed(mask.pixel(x, y)) == 0)
                c = KEY;
            else if (c == KEY)
                c = qRgb(0, 254, 0);
            out.setPixel(x, y, c);
        }
    return out;
}

// A thin line just inside the outline hides the staircase of the hard edge.
void DrawRim(QPainter& p, const QPainterPath& outline, QColor colour)
{
    p.save();
    p.setClipPath(outline);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 3));
    p.drawPath(outline);
    p.restore();
}

QImage ChatSkin(const Theme& t)
{
    const int w = t.width;
    const int h = t.height;
    const QPainterPath outline = BodyPath(t.shape, w, h);
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    picture.fill(t.bottom);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, t.top);
    body.setColorAt(1, t.bottom);
    p.fillRect(picture.rect(), body);
    // A soft sheen from the upper left.
    QRadialGradient sheen(QPointF(w * 0.2, h * 0.1), w * 0.9);
    sheen.setColorAt(0, WithAlpha(Qt::white, 55));
    sheen.setColorAt(1, WithAlpha(Qt::white, 0));
    p.fillRect(picture.rect(), sheen);

    // Header band (on a tab skin: the tab and the strip beside it).
    QLinearGradient head(0, 0, 0, HEADER);
    head.setColorAt(0, t.header.lighter(125));
    head.setColorAt(1, t.header);
    p.fillRect(QRectF(0, 0, w, HEADER), head);
    p.fillRect(QRectF(0, HEADER - 1, w, 1), WithAlpha(Qt::white, 60));
    p.fillRect(QRectF(0, HEADER, w, 1), WithAlpha(Qt::black, 60));
    if (t.motif == Motif::Stripes)
        p.fillRect(QRectF(0, HEADER + 1, w, 2), WithAlpha(t.accent, 200));

    DrawBubbleMark(p, QPointF(16, 13), 18, t.accent);
    p.setPen(Qt::white);
    p.setFont(TitleFont(17, true));
    const QRectF titleBox(46, 0, w - 60, HEADER);
    p.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("대화하기"));
    const qreal titleWidth = QFontMetricsF(TitleFont(17, true)).horizontalAdvance(QStringLiteral("대화하기"));
    p.setPen(WithAlpha(t.accent, 235));
    p.setFont(TitleFont(12, false));
    p.drawText(QRectF(46 + titleWidth + 10, 2, w, HEADER), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromUtf8(t.name));

    // The picture area between header and controls.
    const QRectF area(10, HEADER + 10, w - 20, h - HEADER - CONTROL_BAND - 20);
    QPainterPath areaPath;
    areaPath.addRoundedRect(area, 10, 10);
    p.save();
    p.setClipPath(areaPath);
    p.fillPath(areaPath, WithAlpha(Qt::white, 26));
    DrawMotif(p, t, area);
    p.restore();
    p.setPen(QPen(WithAlpha(Qt::white, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(areaPath);

    // How to use it, on a dark pill at the foot of the picture area.
    const QString hint = QStringLiteral("Enter 보내기 · F1~F9 상대 스킨 바꾸기");
    p.setFont(TitleFont(11, false));
    const qreal hintWidth = QFontMetricsF(p.font()).horizontalAdvance(hint) + 22;
    const QRectF pill(area.center().x() - hintWidth / 2, area.bottom() - 30, hintWidth, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(WithAlpha(t.header, 170));
    p.drawRoundedRect(pill, 10, 10);
    p.setPen(WithAlpha(Qt::white, 230));
    p.drawText(pill, Qt::AlignCenter, hint);

    // Band behind the edit line and the buttons.
    QLinearGradient band(0, h - CONTROL_BAND, 0, h);
    band.setColorAt(0, WithAlpha(t.header, 150));
    band.setColorAt(1, WithAlpha(t.header, 230));
    p.fillRect(QRectF(0, h - CONTROL_BAND, w, CONTROL_BAND), band);
    p.fillRect(QRectF(0, h - CONTROL_BAND, w, 1), WithAlpha(Qt::white, 70));

    DrawRim(p, outline, t.header.darker(140));
    p.end();
    return Compose(picture, outline);
}

QImage TalkSkin()
{
    // Large enough to follow a conversation: the log fills all but the head
    // band (status line) and the foot (progress bar and the panel's mark).
    const int w = 360;
    const int h = 440;
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w, h), 12, 12);
    QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient body(0, 0, 0, h);
    body.setColorAt(0, QColor(0x3d, 0x47, 0x5c));
    body.setColorAt(1, QColor(0x1e, 0x24, 0x31));
    p.fillRect(picture.rect(), body);
    QLinearGradient head(0, 0, 0, 26);
    head.setColorAt(0, QColor(0x52, 0x60, 0x7c));
    head.setColorAt(1, QColor(0x33, 0x3d, 0x52));
    p.fillRect(QRectF(0, 0, w, 26), head);
    p.fillRect(QRectF(0, 25, w, 1), WithAlpha(Qt::white, 50));
    // Footer under the log: a small mark and the panel's name.
    DrawBubbleMark(p, QPointF(w - 84, h - 23), 11, QColor(0xff, 0xd1, 0x66));
    p.setFont(TitleFont(11, true));
    p.setPen(WithAlpha(Qt::white, 200));
    p.drawText(QRectF(w - 64, h - 27, 56, 20), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("대화 기록"));
    DrawRim(p, outline, QColor(0x12, 0x16, 0x1f));
    p.end();
    return Compose(picture, outline);
}

bool Save(const QImage& image, const QDir& dir, const char* name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_skins <output folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    for (const Theme& t : THEMES)
        ok = Save(ChatSkin(t), dir, t.file) && ok;
    ok = Save(TalkSkin(), dir, "talk.png") && ok;
    return ok ? 0 : 1;
}
