/*
 * Turns a time into a clock text in two steps: seconds are rounded to a whole count of the
 * smallest shown unit, then that count is split into hours, minutes, seconds and fraction. The
 * split uses integers alone, so a carry from rounding reaches the minutes: 59.96 s at one decimal
 * becomes 600 units and reads 01:00.0.
 */
#include "base/clock_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace morrowdale {

namespace {

int64_t unitsPerSecond(int decimals) {
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    return scale;
}

} // namespace

QString clockTextOfUnits(int64_t units, int decimals, bool padMinutes) {
    decimals = std::clamp(decimals, 0, 3);
    const int64_t scale = unitsPerSecond(decimals);
    const bool negative = units < 0;
    // The magnitude, kept clear of the one value that has no positive counterpart.
    const uint64_t magnitude =
        negative ? uint64_t(0) - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    const uint64_t whole = magnitude / uint64_t(scale);
    const uint64_t fraction = magnitude % uint64_t(scale);
    const uint64_t hours = whole / 3600;
    const uint64_t minutes = whole / 60 % 60;
    const uint64_t seconds = whole % 60;
    QString text;
    if (hours > 0)
        text = QString::asprintf("%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                                 static_cast<unsigned long long>(minutes),
                                 static_cast<unsigned long long>(seconds));
    else
        text = QString::asprintf(padMinutes ? "%02llu:%02llu" : "%llu:%02llu",
                                 static_cast<unsigned long long>(minutes),
                                 static_cast<unsigned long long>(seconds));
    // The fraction is padded with zeros to the full number of decimals: 5 units at two decimals
    // read .05, not .5.
    if (decimals > 0)
        text += QString::asprintf(".%0*llu", decimals, static_cast<unsigned long long>(fraction));
    return negative && magnitude > 0 ? u"-"_qs + text : text;
}

QString clockText(double seconds, int decimals, bool padMinutes) {
    decimals = std::clamp(decimals, 0, 3);
    if (!std::isfinite(seconds)) seconds = 0.0;
    // A small negative time can round to 0 units and then shows no minus: -0.04 s at one decimal
    // reads 00:00.0.
    const double units = std::round(seconds * static_cast<double>(unitsPerSecond(decimals)));
    // Just below 2^63 (about 9.22e18), so the cast to int64_t stays defined however large the time
    // is.
    constexpr double kLimit = 9.2e18;
    return clockTextOfUnits(static_cast<int64_t>(std::clamp(units, -kLimit, kLimit)), decimals,
                            padMinutes);
}

} // namespace morrowdale
