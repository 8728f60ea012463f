#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <span>
#include <string>

namespace quillbarrow::repair {

// The splice search: for a failed transition selected as [from, to) seconds, where to cut out
// the stretch in between so that the track before it joins the place where the same music
// continues after it. Out points are tried at or before the selection, in points at or after
// it, on 40 ms three-band feature rows: a pair scores how alike the five seconds before each
// point are. Among the pairs scoring near the best the shortest removal wins; the points are
// then snapped to the beat grids of both sides when that is possible, the in point is refined
// on samples, and the join's bass and mids are measured.
//
// The routines work on one channel, the mono analysis buffer (the search takes it as the only
// channel of a set, as the beat-grid estimate wants one), and are pure: safe on any number of
// threads at once.

// out and in are seconds; score is the three-band similarity at the chosen points (−1 … 1),
// bass and mids the band correlations of the join. A fresh result (nothing found) has every
// number 0, both flags false and an empty note.
struct SpliceResult {
    bool valid = false;
    double out = 0.0;
    double in = 0.0;
    double score = 0.0;
    double bass = 0.0;
    double mids = 0.0;
    bool onGrid = false;
    double bpm = 0.0;
    std::string note;
};

// One out point with its best in point.
struct SpliceCandidate {
    double out = 0.0;
    double in = 0.0;
    double score = 0.0;
};

// Index of the candidate to use: of those scoring within 0.03 of the best, the one removing
// the least audio, the earlier one on equal lengths. The list must not be empty.
size_t pickSpliceCandidate(std::span<const SpliceCandidate> candidates);

// Searches out points from 8 s before `from` to `from`, in points from `to` to
// `spanAfter` seconds after it, with features from `spanBefore` + 5 s before the selection;
// `bpm` ≤ 0 when no tempo is known.
SpliceResult findSpliceCut(const PlanarChannels& channels, uint32_t sampleRate, double from,
                           double to, double bpm, double spanBefore, double spanAfter);

// Measures a splice whose points the user chose: refines the in point and measures bass and
// mids; `score` stays 0 and `valid` says only whether the in point lies more than half a
// second after the out point.
SpliceResult measureSplice(std::span<const float> channel, uint32_t sampleRate, double out,
                           double in, double bpm);

} // namespace quillbarrow::repair
