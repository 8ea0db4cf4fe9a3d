#pragma once
// The names of the client's skin files: the chat window reads them, and a
// received file may never take one.

#include <QString>
#include <cstdint>

// "0%d.png" below 10, "%d.png" from 10 up; read from the skin folder (skin_folder.h).
QString SkinFileName(std::int16_t skin);

// True for every name the skin loaders read: SkinFileName() of any skin
// index (a record's code can name any of them) and "talk.png".
bool IsSkinFileName(const QString& name);
