// Draws the menu icons of both programs at the sizes the desktop asks for.
//
// Usage: make_icons <output folder> <client icon name> <server icon name>
//
// Writes <folder>/hicolor/<n>x<n>/apps/<name>.png for n = 48, 128, 256. The
// client's icon is its window icon (two speech bubbles); the server's is a
// cabinet in the same colours, three slots lit for the users it holds.

#include "app_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

namespace {

constexpr int SIZES[] = {48, 128, 256};

const QColor NAVY(0x1f, 0x3a, 0x68);
const QColor SKY(0x8c, 0xc8, 0xf0);
const QColor AMBER(0xff, 0xc8, 0x4a);

QImage DrawServerIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 32-unit grid like the client's icon.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(NAVY, 1.2));
    p.setBrush(SKY);
    p.drawRoundedRect(QRectF(6, 2, 20, 28), 3, 3);
    for (int i = 0; i < 3; ++i) {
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

bool Save(const QImage& image, const QDir& root, int size, const QString& name)
{
    const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(size);
    const QString path = root.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    if (!root.mkpath(folder) || !image.save(path, "PNG")) {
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_icons <output folder> <client icon name> <server icon name>\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString client = QString::fromLocal8Bit(argv[2]);
    const QString server = QString::fromLocal8Bit(argv[3]);
    bool ok = true;
    for (int size : SIZES) {
        ok = Save(DrawAppIcon(size).toImage(), root, size, client) && ok;
        ok = Save(DrawServerIcon(size), root, size, server) && ok;
    }
    return ok ? 0 : 1;
}
