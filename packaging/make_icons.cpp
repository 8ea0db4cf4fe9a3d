// Draws the menu icons of both programs at the sizes the desktop asks for.
//
// Usage: make_icons <output folder> <client icon name> <server icon name>
//
// Writes <folder>/hicolor/<n>x<n>/apps/<name>.png for n = 48, 128, 256. The
// client's icon is its window icon (two speech bubbles); the server's is a
// cabinet in the same colours, three slots lit for the users it holds.

#include "app_icon.h"
#include "server_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <cstdio>

namespace {

constexpr int SIZES[] = {48, 128, 256};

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
