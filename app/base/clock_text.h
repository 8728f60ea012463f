#pragma once

#include <QString>

#include <cstdint>

namespace morrowdale {

// Times shown as clock texts: minutes and seconds ("01:15.5"), with hours in front from one hour
// on ("3:02:50.101", minutes then always two digits). The value is rounded once to the shown
// decimals before it is split, so no text reads "00:60.0". Negative times carry a "-"; a time
// that is not finite reads as zero.

// `seconds` rounded to `decimals` (0…3). `padMinutes`: minutes below an hour get two digits.
QString clockText(double seconds, int decimals, bool padMinutes = true);
// A time already counted in whole units of 10^−decimals seconds (for texts that truncate, like a
// playhead that must not read ahead of itself).
QString clockTextOfUnits(int64_t units, int decimals, bool padMinutes = true);

} // namespace morrowdale
