#pragma once
// One family for Latin and Hangul: a family that holds both (NanumGothic where
// installed), so that Latin letters are not drawn in another, larger font than
// the Hangul beside them.

#include <QFont>
#include <QString>

// The first installed family that holds Hangul and Latin; empty when none is.
QString HangulFontFamily();

// The font with its family replaced by that one (unchanged when none is installed).
QFont WithHangulFamily(QFont font);
