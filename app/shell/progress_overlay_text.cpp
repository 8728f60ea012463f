/*
 * Turns the raw seconds and fractions of a running operation into what the card shows, bringing
 * odd input into range before any conversion to an integer.
 */
#include "shell/progress_overlay_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace morrowdale::progresstext {

namespace {
constexpr int64_t kSecondsPerHour = 3600;
constexpr int64_t kSecondsPerMinute = 60;
} // namespace

QString formatElapsed(double seconds) {
    int64_t s = 0;
    // The limit of 9.2e18 lies just under the largest 64-bit count, so the cast cannot overflow,
    // which would be undefined.
    if (std::isfinite(seconds) && seconds > 0)
        s = seconds >= 9.2e18 ? std::numeric_limits<int64_t>::max()
                              : static_cast<int64_t>(std::trunc(seconds));
    // For 3725 seconds this gives 1 hour, 2 minutes and 5 seconds, shown as 1:02:05.
    const int64_t h = s / kSecondsPerHour;
    const int64_t m = (s - kSecondsPerHour * h) / kSecondsPerMinute;
    const int64_t sec = s - kSecondsPerMinute * (s / kSecondsPerMinute);
    if (s < kSecondsPerHour)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(m),
                                 static_cast<long long>(sec));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(h),
                             static_cast<long long>(m), static_cast<long long>(sec));
}

double shownFraction(double fraction) {
    // The finite test comes first because clamping would let a NaN through and turn positive
    // infinity into a full bar.
    return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

QString percentText(double fraction) {
    return QString::number(static_cast<int>(std::round(shownFraction(fraction) * 100.0))) + u"%"_qs;
}

} // namespace morrowdale::progresstext
