#pragma once

#include <QImage>

class QWidget;

namespace morrowdale {

// What the user is looking at, as one picture: the active top-level window (a dialog, the
// settings window, else `main`) with every visible popup and panel that belongs to it drawn
// where it stands on screen, also where it reaches past the window's edges. Null when no window
// is visible.
QImage captureActiveWindow(QWidget* main);

} // namespace morrowdale
