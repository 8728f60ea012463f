#pragma once

// Generated beat clashes and timing jumps as they happen in a DJ mix, with exact truth: a club
// track (club_music.h) with a second track laid over part of it out of phase, whole or only its
// drums, faded in and out, possibly at a slightly different tempo so that the clash drifts; and a
// club track whose beats jump when the platter is nudged (the audio skips or repeats a stretch).
// Mono at the analysis rate (11025 Hz). The same description gives the same samples.

#include "support/club_music.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace testaudio {

struct ClubClash {
    ClubTrack base;              // plays from start to end
    ClubTrack other;             // its own tempo and first beat set where the clash is wanted
    double from = 0.0, to = 0.0; // seconds: the other track at full level over [from, to) …
    double fade = 0.0;           // … rising over `fade` s before `from` and falling after `to`
    bool otherDrumsOnly = false; // only the other track's kicks, snares and hats
    double level = 1.0;          // the other track's level at full

    // The other track's gain at time t.
    double gainAt(double t) const {
        if (t >= from && t < to) return level;
        if (fade <= 0.0) return 0.0;
        if (t < from) return level * std::clamp(1.0 - (from - t) / fade, 0.0, 1.0);
        return level * std::clamp(1.0 - (t - to) / fade, 0.0, 1.0);
    }
};

// Two tracks of one style, `seconds` long, in keys and seeds of their own: the base at `bpm` with
// its first beat at 0.25 s (A minor), the other at `otherBpm` with its first beat at
// `otherFirstBeat` s (D major). The stretch, fades and level are the caller's to set.
inline ClubClash sameStyleClash(ClubStyle style, double bpm, double seconds, double otherBpm,
                                double otherFirstBeat) {
    ClubClash c;
    c.base = {style, bpm, seconds, 0.25, 9, true, 3};
    c.other = {style, otherBpm, seconds, otherFirstBeat, 2, false, 11};
    return c;
}

// The audio of `c`: the base track for its length with the other track laid over it.
inline std::vector<float> clubClash(const ClubClash& c) {
    std::vector<float> out = clubTrack(c.base);
    ClubTrack other = c.other;
    other.seconds = c.base.seconds;
    std::vector<float> layer = clubTrack(other);
    if (c.otherDrumsOnly) {
        // The same track without drums draws the same random numbers, so the difference is
        // exactly its drums.
        ClubTrack quiet = other;
        quiet.drums = 0.0;
        const std::vector<float> music = clubTrack(quiet);
        for (size_t i = 0; i < layer.size(); ++i) layer[i] -= music[i];
    }
    for (size_t i = 0; i < out.size() && i < layer.size(); ++i)
        out[i] += static_cast<float>(c.gainAt(i / clubdetail::kRate) * layer[i]);
    return out;
}

// A track whose beats land `step` seconds later from `at` on (earlier when negative): the audio
// after `at` is the audio of `step` seconds before it, as when a DJ nudges the platter.
struct ClubJump {
    ClubTrack track;
    double at = 0.0;
    double step = 0.0;

    // The true time of beat k.
    double beatTime(int k) const {
        const double t = track.beatTime(k);
        return t + step >= at ? t + step : t;
    }
};

inline std::vector<float> clubJump(const ClubJump& j) {
    ClubTrack longer = j.track;
    longer.seconds += std::max(0.0, -j.step) + 1.0;
    const std::vector<float> source = clubTrack(longer);
    std::vector<float> out(static_cast<size_t>(j.track.seconds * clubdetail::kRate), 0.0f);
    const auto at = static_cast<ptrdiff_t>(std::llround(j.at * clubdetail::kRate));
    const auto shift = static_cast<ptrdiff_t>(std::llround(j.step * clubdetail::kRate));
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(out.size()); ++i) {
        const ptrdiff_t from = i < at ? i : i - shift;
        if (from >= 0 && from < static_cast<ptrdiff_t>(source.size()))
            out[static_cast<size_t>(i)] = source[static_cast<size_t>(from)];
    }
    return out;
}

} // namespace testaudio
