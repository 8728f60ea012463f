#pragma once

#include "repair/anchor_search.h"
#include "repair/match_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How one join of a re-recorded transition is found, step by step. An anchor window of the
// recording (4 s guided, 10 s otherwise) is tried from a few recording positions near its end of
// the recording against the whole mix at five speeds on smoothed rows; the best distinct
// alignments are refined row by row at every sub-row phase and tracked along the recording; the
// best then settles on its own peak among the rows next to it, the others' best counting as the
// runner-up its margin is measured against.
namespace quillbarrow::repair {

// Where the other join says this one must lie: a recording time c belongs at mix time
// mixTime + (c − clipTime) × speed, give or take `radius` seconds.
struct JoinLine {
    double mixTime = 0.0;
    double clipTime = 0.0;
    double speed = 1.0;
    double radius = 0.0;
    double at(double clip) const { return mixTime + (clip - clipTime) * speed; }
};

// One alignment with the recording rows' sub-row phase it was scored on.
struct PhasedCandidate {
    AnchorCandidate c;
    int phase = 0;
};

// What one anchor search looks at: the mix, the recording's phases (the first the recording
// itself), which join (0 the start), the anchor length in rows and where the hints and the other
// join allow a window.
struct AnchorSearch {
    FeatureRows mix;
    std::span<const FeatureRows> phases;
    const MatchParams& params;
    const JoinLine* line = nullptr;
    bool isStart = true;
    int32_t rows = 0; // the anchor window, recording rows
    double mixHint = -1.0;

    int64_t mixRows() const { return static_cast<int64_t>(mix.size()); }
    int phaseCount() const { return static_cast<int>(phases.size()); }
    // Recording time of row `row` of phase `phase` (seconds).
    double clipSeconds(double row, int phase) const;
    // Whether a window at mix row i, recording row p and phase `phase` lies where the hint and
    // the other join allow.
    bool admits(int64_t i, double speed, int64_t p, int phase) const;
    double scoreAt(int64_t i, int64_t p, int phase, int32_t stride, double speed) const;
};

// The recording rows the anchor's first row may take, [lo, hi]: around the recording hint when
// given; else the first or last third of the recording (half guided) unless the whole recording
// is searched.
struct ClipRegion {
    int64_t lo = 0;
    int64_t hi = 0;
};
ClipRegion anchorClipRegion(int32_t recordingRows, int32_t anchorRows, bool isStart,
                            double clipHint, const MatchParams& params);

// The recording positions tried, as offsets into the region from its end of the recording: the
// region's two ends and middle within the first 30 s (120 s guided) of it, or spread every half
// anchor over the hinted or whole region.
std::vector<int64_t> clipOffsets(const ClipRegion& region, int32_t anchorRows, bool clipHinted,
                                 const MatchParams& params);

// One stretch of the coarse scan: a recording row at one speed against mix rows [first, end).
struct ScanStretch {
    int64_t clipRow, first, end;
    double speed;
};

// The coarse scan's stretches: every position at every coarse speed over the mix rows the mix
// hint and the other join allow, cut into pieces for the cores.
std::vector<ScanStretch> coarseStretches(const AnchorSearch& search, const ClipRegion& region,
                                         const std::vector<int64_t>& offsets);

// The coarse alignments that pass the candidate score, best first (in scan order among equals).
std::vector<PhasedCandidate> coarseCandidates(const AnchorSearch& search,
                                              const std::vector<ScanStretch>& stretches);

// The best distinct alignments, each refined row by row and speed by speed at every phase, then
// tracked along the recording within `region`; best first.
std::vector<PhasedCandidate> refinedCandidates(const AnchorSearch& search, const ClipRegion& region,
                                               const std::vector<PhasedCandidate>& candidates);

// The peak among the scores of the rows next to the best alignment (`near`): its highest row, and
// the best score outside the slopes falling from it either side, or `runnerUp` when higher.
struct NearPeak {
    size_t top = 0;
    double runnerUp = 0.0;
};
NearPeak nearPeak(const std::vector<double>& near, double runnerUp);

// The best refined alignment moved to the best row within the distinct-alignment distance of it,
// and the runner-up its margin is measured against.
PhasedCandidate settleOnNearRows(const AnchorSearch& search,
                                 const std::vector<PhasedCandidate>& refined, double& runnerUp);

// The join found by `best`, with its margin over `runnerUp`.
MatchEnd anchorEnd(const AnchorSearch& search, const PhasedCandidate& best, double runnerUp);

} // namespace quillbarrow::repair
