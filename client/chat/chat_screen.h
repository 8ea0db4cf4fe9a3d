#pragma once
// The chat window and its talk panel put on the screen: the geometry of
// window_placement applied to the widgets.

#include <QList>
#include <QPoint>
#include <QRect>

class QWidget;

// The available area of the screen the widget is on (the primary one before it has one).
QRect AvailableAreaOf(const QWidget* widget);
// A new chat window: at the middle of the area, a cascade step past the
// other chat windows' corners (taken), with its panel beside it.
void PlaceNewChat(QWidget* window, QWidget* panel, const QList<QPoint>& taken);
// The window moved back inside the area as far as needed, its panel beside it.
void KeepChatOnScreen(QWidget* window, QWidget* panel);
// The panel beside the window where it stays; shown once the window is exposed.
void GluePanel(const QWidget* window, QWidget* panel);
