#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/fix_values.h"
#include "base/mix_check_values.h"

#include <QList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace morrowdale::fixmath {

// The arithmetic of the mix check's fixes, apart from the flows that run them: bar starts on a
// beat grid, the proposals built from engine measurements, the audition frame maps, and how
// flags and downbeat marks follow an applied edit. Pure functions; frames are 64-bit.

constexpr double kDefaultFadeSeconds = 0.02;
// A join this alike (or better) is cut hard.
constexpr double kHardCutMatch = 0.95;

// valid, a tempo, and a beat of at least a frame.
bool usableGrid(const BeatGrid& grid);
// The beat that starts a bar at or before (after) `frame`: at most three beats back (on).
int64_t barStartAtOrBefore(const BeatGrid& grid, int64_t frame);
int64_t barStartAtOrAfter(const BeatGrid& grid, int64_t frame);

struct Bars {
    int64_t lower = 0;
    int64_t upper = 0;
    int64_t beats = 0;
    bool operator==(const Bars&) const = default;
};
// From the bar start at or before `s` to the one at or after `e` (a bar later when they meet),
// held to 0 … total.
Bars barsAround(const BeatGrid& grid, int64_t s, int64_t e, int64_t total);

// Leading when the silence starts within a tenth of a second of the start, trailing when it ends
// within a tenth of a second of the end, none otherwise or for other kinds.
std::optional<ProposedCut::TrimEdge> classifySilenceEdge(const MixIssue& issue, int64_t total,
                                                         int64_t sampleRate);

// The shift of a measured timing jump, or none when the step is zero, half a beat or more, or
// the jump lies within a beat of either end.
std::optional<ProposedCut> shiftProposal(const TimingJumpFix& fix, int64_t total,
                                         const QUuid& issueID);
// Trim of a silence touching `edge`, on the grid when it is usable.
ProposedCut trimProposal(const MixIssue& issue, ProposedCut::TrimEdge edge,
                         const std::optional<BeatGrid>& grid, int64_t total, int64_t sampleRate);
// The cut from the bar before [s, e) to the bar after it, or [s, e) itself held to 0 … total
// without a usable grid; none when empty.
std::optional<ProposedCut> gridCut(const QUuid& issueID, FrameRange span,
                                   const std::optional<BeatGrid>& grid, int64_t total);
// Cut of the repeated cycles of a loop starting at `startSeconds`; none when nothing is left to
// cut.
std::optional<ProposedCut> loopCut(const QUuid& issueID, double startSeconds, double periodSeconds,
                                   const QBLoopCut& fix, const std::optional<BeatGrid>& grid,
                                   double bpmHint, int64_t total, int64_t sampleRate);
// A splice out of [out, inFrame), or none when it removes nothing.
std::optional<ProposedCut> spliceProposal(const QBSpliceCut& splice, int64_t sampleRate);

// Audition maps: a frame of the rendered preview to the frame of the mix it stands for.
int64_t shiftPreviewFrameToMixFrame(int64_t p, int64_t pre, int64_t lower, int64_t delta,
                                    int64_t sourceStart);
int64_t cutPreviewFrameToMixFrame(int64_t p, int64_t pre, int64_t lower, int64_t upper);

// The change of length an applied proposal makes (frames).
int64_t lengthChange(const ProposedCut& proposal);
// The flags after an edit of [lowerS, upperS) that changed the length by deltaS: the fixed flag
// and (for removals) flags inside the removed stretch go, flags after it move.
QList<MixIssue> issuesAfterEdit(const QList<MixIssue>& issues, const QUuid& fixedID, double lowerS,
                                double upperS, double deltaS);
// The user's downbeat marks after the same edit in frames.
QList<int64_t> downbeatsAfterEdit(const QList<int64_t>& marks, int64_t lower, int64_t upper,
                                  int64_t delta);

} // namespace morrowdale::fixmath
