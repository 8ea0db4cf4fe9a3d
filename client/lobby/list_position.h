#pragma once
// The list window opens where it was left, kept on a screen that exists now.

class QWidget;

// Before the window is shown; nothing when no place was kept.
void RestoreListPosition(QWidget* window);
void RememberListPosition(const QWidget* window);
