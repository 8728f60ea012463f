/*
 * Derives the gain and the display texts of a repair item from its state and match, changing
 * nothing. The status text looks at the match before the state, so an item that still holds a
 * match shows its positions whatever state it is in.
 */
#include "base/transition_repair_item.h"

#include "base/clock_text.h"
#include "base/int64_cast.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

constexpr double kMaxCompensationDb = 24.0;

// Minutes with two digits, a colon, seconds with one decimal: 75.5 s reads 01:15.5.
QString clock(double seconds) {
    return clockText(seconds, 1);
}

} // namespace

double TransitionRepairItem::levelCompensationDb() const {
    if (!matchLevel || !match) return 0.0;
    double value = 0.0;
    // An inferred join's level is left out. With both inferred, this first test wins and the end
    // level is used. With neither, +3 dB and +1 dB give -2 dB.
    if (match->startInferred)
        value = -match->endLevelDb;
    else if (match->endInferred)
        value = -match->startLevelDb;
    else
        value = -(match->startLevelDb + match->endLevelDb) / 2.0;
    // Must precede the clamp, which would pass NaN through and turn an infinite level into the
    // full 24 dB.
    if (!std::isfinite(value)) return 0.0;
    return std::clamp(value, -kMaxCompensationDb, kMaxCompensationDb);
}

QString TransitionRepairItem::statusLine() const {
    if (!match) {
        switch (state) {
        case State::queued:
            return u"Queued"_qs;
        case State::matching:
            return u"Matching\u2026"_qs;
        case State::failed:
            return failure;
        // The remaining states normally come with a match; without one there is nothing to show.
        default:
            return QString();
        }
    }
    const QString place = clock(match->mixStart) + u" \u2192 "_qs + clock(match->mixEnd);
    if (state == State::stale) return place + u" \u00b7 mix changed, match again"_qs;
    if (state == State::applied) return u"Applied \u00b7 "_qs + place;
    return place + u" \u00b7 "_qs +
           QString::asprintf("%.0f %% / %.0f %%", match->startScore * 100.0,
                             match->endScore * 100.0);
}

QString TransitionRepairItem::stateName(State state) {
    switch (state) {
    case State::failed:
        return u"failed"_qs;
    case State::queued:
        return u"queued"_qs;
    case State::matching:
        return u"matching"_qs;
    case State::ready:
        return u"ready"_qs;
    case State::stale:
        return u"stale"_qs;
    case State::applied:
        return u"applied"_qs;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a case left out.
    return u"failed"_qs;
}

} // namespace morrowdale
