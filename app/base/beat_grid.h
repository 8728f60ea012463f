#pragma once

#include "base/frame_range.h"

#include "base/engine_values.h"

#include <cstdint>
#include <optional>

namespace morrowdale {

// The engine's beat grid for one analysed stretch of audio, with the two conversions between
// frames and beat numbers on which bar and phrase lines, beat-aligned fixes and bar-start marks
// rest. Beat 0 lies on `firstBeatFrame`; one beat lasts 60 ÷ `bpm` × `sampleRate` frames. A grid
// also records the request it answers (`range`, `sampleRate`, `revision`), so that users can drop
// a grid made for another stretch or an older state of the audio. Neither conversion looks at
// `valid` or `range`: whether a grid is usable is the caller's decision. A plain value, safe to
// copy between threads.
struct BeatGrid {
    double bpm = 0.0; // 0 or less: no usable tempo
    int64_t firstBeatFrame = 0;
    int64_t downbeat = 0; // a beat number on which a bar (4 beats) and a phrase (16 beats) start
    double strength = 0.0;
    bool valid = false;
    FrameRange range;
    int64_t sampleRate = 0;
    int64_t revision = 0; // the application's audio revision when the grid was requested

    // Whether `frame` lies in the analysed stretch. The request's `to` frame was analysed too, so
    // both ends count, unlike `FrameRange::contains`.
    bool covers(Frame frame) const { return range.start <= frame && frame <= range.end; }
    // Frames per beat, 60 ÷ `bpm` × `sampleRate`; 0 when `bpm` is not above 0 (NaN included).
    double periodFrames() const;
    // The number of the beat nearest to `frame` (halves away from zero); 0 without a tempo.
    int64_t beatIndex(int64_t frame) const;
    // The frame of beat `n`, rounded to the nearest frame; `firstBeatFrame` without a tempo.
    int64_t frameOfBeat(int64_t n) const;

    bool operator==(const BeatGrid&) const = default;
};

// The grid from the engine's answer (a tempo or strength that is not finite reads as 0) and the
// request that asked for it.
BeatGrid toBeatGrid(const QBBeatGrid& answer, FrameRange range, int64_t sampleRate,
                    int64_t revision);

// The tempi around a re-recorded transition (a value of 0 or less: no clear beat there) and the
// recording's own grid at the beginning join.
struct TransitionBeats {
    double mixStartBPM = 0.0;
    double clipStartBPM = 0.0;
    double mixEndBPM = 0.0;
    double clipEndBPM = 0.0;
    std::optional<BeatGrid> clipGrid;

    bool operator==(const TransitionBeats&) const = default;
};

} // namespace morrowdale
