#pragma once

#include <QColor>
#include <QIcon>

namespace morrowdale {

// The small symbols of the views, drawn in code (no icon theme is guaranteed on Linux). Each is
// drawn on a 32 × 32 grid in one colour, so it scales cleanly to the sizes the views use.
enum class AppIcon {
    jumpToStart,
    play,
    pause,
    metronome,
    musicNote,
    flag,
    selectionPin,
    clear,
    sliders,
    zoomIn,
    zoomOut,
    fit,
    exportAudio,
    waveform,
    lockClosed,
    lockOpen,
    chevronLeft,
    sparkles,
};

QIcon appIcon(AppIcon icon, const QColor& color);
QPixmap appIconPixmap(AppIcon icon, const QColor& color, int size);

} // namespace morrowdale
