#pragma once

#include "model/audio_graph.h"
#include "tools/progress_counter.h"

#include <cstdint>

namespace quillbarrow::tools {

// The true-peak limiter of apply_limiter and apply_loudness_normalize: frames [from, to) of every
// channel are multiplied by `gain` and held under `ceilingDb` measured on the signal oversampled
// as ITU-R BS.1770 reads true peak (metrics::TruePeakDetector), each channel on its own.
//
// The gain curve is worked out offline with a lookahead: the gain each oversampled point needs is
// held over the lookahead and the interpolator's reach around it, released with `releaseMs`, and
// smoothed by a moving average as long as the lookahead, so the gain falls in a short ramp ahead
// of a peak instead of stepping (which would itself add overs and distortion). The output stays
// aligned with the input; a span whose true peak never exceeds the ceiling passes unchanged
// (only scaled by `gain`).
struct TruePeakLimit {
    double ceilingDb = -1.0;
    double releaseMs = 80.0;
    float gain = 1.0f;
    uint64_t from = 0, to = 0;
};

// What the limited audio measures: the integrated loudness of the whole audio (frames outside
// [from, to) as they are) and the true peak of the range, linear.
struct LimitedReading {
    double lufs = -70.0;
    double truePeak = 0.0;
};

// Works in fixed stretches of the audio, each started one second early so that the gain curve
// and the loudness filter have settled, on every available core; the stretches do not depend on
// the thread count, so neither does the result.
//
// With `write`, the audio is changed in place; without, it is left alone and only measured, so a
// caller can try gains before it commits to one. `measure` asks for the reading (otherwise it
// stays at its start values). The counter, when given, advances by the frames of each channel
// the pass covers.
LimitedReading limitTruePeak(AudioGraph& audio, const TruePeakLimit& limit, bool write,
                             bool measure, ProgressCounter* counter = nullptr);

// Frames on either side of a point whose oversampled input the limiter's gain at that point
// reads (the lookahead ramp, its hold and the interpolator's reach): the lookahead ahead of the
// point, the margin both sides of it.
struct LimiterReach {
    int64_t lookahead = 0;
    int64_t margin = 0;
};
LimiterReach limiterReach(uint32_t sampleRate);

// The linear level the limiter holds the oversampled points of its output under for a ceiling.
double limiterAim(double ceilingDb);

// The true peak of frames [from, to) of every channel times `gain`, linear.
double truePeakOfRange(const AudioGraph& audio, uint64_t from, uint64_t to);

} // namespace quillbarrow::tools
