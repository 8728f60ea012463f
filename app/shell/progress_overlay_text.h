#pragma once

#include <QString>

// The texts of the busy card beside its label: the time an operation has run and its progress.
namespace morrowdale::progresstext {

// "m:ss" below an hour, "h:mm:ss" from an hour on (no day field); seconds are whole, counted
// toward zero; a negative or non-finite span shows 0:00, one too large for a 64-bit count shows
// the largest count.
QString formatElapsed(double seconds);
// The progress as a whole percentage (halves away from zero) with "%": a fraction outside 0…1 is
// held inside it and a non-finite one shows 0 %, so the card never reads past 100 % or below 0 %.
QString percentText(double fraction);
// The fraction the bar shows, held inside 0…1 the same way.
double shownFraction(double fraction);

} // namespace morrowdale::progresstext
