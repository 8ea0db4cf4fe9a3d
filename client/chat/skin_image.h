#pragma once
// Skin pictures: file names, the see-through mask (pure green) and the plain
// pictures used when a skin file is missing.

#include <QBitmap>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>

// "0%d.png" below 10, "%d.png" from 10 up; read from the skin folder (skin_folder.h).
QString SkinFileName(std::int16_t skin);

// Every pure green RGB(0, 255, 0) pixel is left out; alpha plays no part.
QBitmap SkinMask(const QImage& skin);

// Used when not even 00.png can be read, so that the window stays usable.
QImage PlainChatSkin();
QImage PlainPanelSkin(QSize size);

// The picture for skin index: its file, or when that cannot be read and the
// window has no picture yet, skin 0 or the plain picture; nullopt means keep
// what is shown.
struct ChatSkin {
    std::int16_t index = 0;
    QImage image;
};
std::optional<ChatSkin> LoadChatSkin(std::int16_t index, bool haveSkin);
