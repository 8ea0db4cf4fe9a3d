#pragma once
// Skin pictures: file names, the see-through mask (pure green) and the plain
// pictures used when a skin file is missing.

#include <QBitmap>
#include <QImage>
#include <QString>
#include <cstdint>

// "0%d.png" below 10, "%d.png" from 10 up; read from the skin folder (skin_folder.h).
QString SkinFileName(std::int16_t skin);

// Every pure green RGB(0, 255, 0) pixel is left out; alpha plays no part.
QBitmap SkinMask(const QImage& skin);

// Used when not even 00.png can be read, so that the window stays usable.
QImage PlainChatSkin();
QImage PlainPanelSkin(QSize size);
