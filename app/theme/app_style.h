#pragma once

#include "base/mix_check_values.h"

#include <QColor>
#include <QFont>

class QApplication;

namespace morrowdale {

// The application's dark look: the Fusion style with a dark palette, the DejaVu fonts (present on
// every machine the set-up prepares, so text measures the same everywhere), and the named colours
// the views draw with. Call applyAppStyle once, right after the QApplication is made.
void applyAppStyle(QApplication& app);

namespace colors {
QColor accent(); // controls, the edit cursor, peaks without band levels
QColor orange(); // selection, grid bars and phrases, target lines, locked badge
QColor red();    // playhead, error banner
QColor green();  // success toast
QColor blue();   // export banner
QColor primaryText();
QColor secondaryText(); // captions and dimmed readouts
QColor windowBackground();
// `color` with its alpha set to `opacity` (0…1).
QColor withOpacity(QColor color, double opacity);
// The marker colour of each kind of mix-check flag.
QColor issueKind(MixIssueKind kind);
} // namespace colors

namespace fonts {
// The platform's text styles.
QFont body();
QFont callout();
QFont caption();
QFont caption2();
QFont title2();
QFont title3();
// The same with the monospaced family.
QFont mono(const QFont& base);
} // namespace fonts

} // namespace morrowdale
