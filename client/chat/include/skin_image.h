#pragma once
// Skin pictures: file names, the see-through mask (pure green) and the plain
// pictures used when a skin file is missing.

#include "skin_names.h"

#include <QBitmap>
#include <QImage>
#include <QSet>
#include <QString>
#include <cstdint>
#include <optional>

// The largest skin picture used; a larger one would make a window the size of
// several screens and cost its memory.
constexpr int SKIN_MAX_SIDE = 2048;

// A skin file's picture, or a null image with the reason when it must not be
// used: not a PNG, unreadable, or larger than SKIN_MAX_SIDE on a side. The
// size is checked before the picture is decoded. A missing file gives a null
// image and no reason.
struct SkinLoad {
    QImage image;
    QString problem;
};
SkinLoad LoadSkinImage(const QString& path);

// Every pure green RGB(0, 255, 0) pixel is left out; alpha plays no part.
QBitmap SkinMask(const QImage& skin);

// Used when not even 00.png can be read, so that the window stays usable.
QImage PlainChatSkin();
QImage PlainPanelSkin(QSize size);

// The picture for skin index: its file, or when that cannot be read and the
// window has no picture yet, skin 0 or the plain picture; nullopt means keep
// what is shown. problem, when given, tells why the skin's file was not used
// (empty when it was, or when there is none).
struct ChatSkin {
    std::int16_t index = 0;
    QImage image;
};
std::optional<ChatSkin> LoadChatSkin(std::int16_t index, bool haveSkin, QString* problem = nullptr);

// The skins a window refused, each told once.
class SkinRefusals {
public:
    // The panel's line for skin's refusal (problem as LoadChatSkin gave it),
    // the first time only; empty otherwise.
    QString FirstRefusal(std::int16_t skin, const QString& problem);

private:
    QSet<int> m_told;
};
