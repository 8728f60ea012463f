/*
 * Finds the Unicode characters that steer text direction and swaps each for a visible one, one for
 * one, so the text keeps its length.
 */
#include "base/bidi_controls.h"

#include <algorithm>

namespace morrowdale {

bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

QString withBidiControlsNeutralised(const QString& text) {
    // Text without controls goes back sharing its storage, with no characters copied.
    if (std::none_of(text.begin(), text.end(), isBidiControl)) return text;
    QString out = text;
    for (QChar& c : out)
        if (isBidiControl(c)) c = QChar::ReplacementCharacter;
    return out;
}

} // namespace morrowdale
