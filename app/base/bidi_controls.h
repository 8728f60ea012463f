#pragma once

#include <QChar>
#include <QString>

namespace morrowdale {

// Bidirectional controls (the embeddings, overrides and isolates, and the marks) in outside
// text such as a file name reorder what is shown after them: "Set\u202Ewav.exe" reads as an
// audio file, a name with a right-to-left override turns a toast around it backwards. Text shown
// to the user has them neutralised; the log escapes them (AppLogger).
bool isBidiControl(QChar c);

// `text` with each bidirectional control replaced by U+FFFD, so the name shows in its stored
// order and the replaced character stays visible.
QString withBidiControlsNeutralised(const QString& text);

} // namespace morrowdale
