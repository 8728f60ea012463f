/*
 * Turns measurements of a mix into proposed edits, and carries flags, marks and audition frames
 * across those edits. Each proposal holds a half-open range of mix frames and a mode; for cuts,
 * trims and splices the range is what is removed, while a shift also carries its own signed length
 * change. Spans are widened to bar starts where the grid is usable. The preview maps and the
 * after-edit functions rely on the same convention: frames before the range stay put, and frames
 * from its end on move by the length change.
 */
#include "mixcheck/fix_math.h"

#include "base/int64_cast.h"

#include <algorithm>
#include <cmath>

namespace morrowdale::fixmath {

namespace {
constexpr int64_t kBeatsPerBar = 4;
// A loop cut this close to whole beats keeps the grid.
constexpr double kWholeBeatTolerance = 0.02;

// The second addition and modulo keep the result in 0 to 3 for beats before the downbeat: with the
// downbeat at 0, beat -1 gives -1, then 3.
int64_t barOffset(const BeatGrid& grid, int64_t beat) {
    return ((beat - grid.downbeat) % kBeatsPerBar + kBeatsPerBar) % kBeatsPerBar;
}

ProposedCut makeProposal(const QUuid& issueID, int64_t lower, int64_t upper, ProposedCut::Mode mode,
                         bool onGrid, int64_t beats = 0, std::optional<double> joinMatch = {},
                         double fade = kDefaultFadeSeconds) {
    ProposedCut proposal;
    proposal.issueID = issueID;
    proposal.range = {lower, upper};
    proposal.fadeSeconds = fade;
    proposal.joinMatch = joinMatch;
    proposal.beatsRemoved = beats;
    proposal.onGrid = onGrid;
    proposal.mode = mode;
    return proposal;
}
} // namespace

// A NaN tempo or period fails these comparisons too, which matters because loopCut divides by the
// period.
bool usableGrid(const BeatGrid& grid) {
    return grid.valid && grid.bpm > 0.0 && grid.periodFrames() > 0.0;
}

int64_t barStartAtOrBefore(const BeatGrid& grid, int64_t frame) {
    int64_t b = grid.beatIndex(frame);
    // Steps back when the beat found lies after the frame. With the downbeat at 0, beat 6 then has
    // offset 2 and goes back to 4; the search upward would end at 8.
    if (grid.frameOfBeat(b) > frame) --b;
    for (int i = 0; i < 3 && barOffset(grid, b) != 0; ++i) --b;
    return b;
}

int64_t barStartAtOrAfter(const BeatGrid& grid, int64_t frame) {
    int64_t b = grid.beatIndex(frame);
    if (grid.frameOfBeat(b) < frame) ++b;
    for (int i = 0; i < 3 && barOffset(grid, b) != 0; ++i) ++b;
    return b;
}

Bars barsAround(const BeatGrid& grid, int64_t s, int64_t e, int64_t total) {
    const int64_t g = barStartAtOrBefore(grid, s);
    int64_t j = barStartAtOrAfter(grid, e);
    // Both ends meet when an empty span sits on a bar start; one bar is taken then. Otherwise,
    // with the downbeat at 0, a span from beat 5 to beat 9 becomes 4 to 12, which is 8 beats,
    // counted on the grid before the frames are clamped.
    if (g >= j) j = g + kBeatsPerBar;
    return {std::max<int64_t>(grid.frameOfBeat(g), 0), std::min(grid.frameOfBeat(j), total), j - g};
}

std::optional<ProposedCut::TrimEdge> classifySilenceEdge(const MixIssue& issue, int64_t total,
                                                         int64_t sampleRate) {
    if (issue.kind != MixIssueKind::silence) return std::nullopt;
    const FrameRange span = issue.frameRange(sampleRate);
    const int64_t tenth = sampleRate / 10;
    // Tested first, so a silence that covers the whole mix counts as leading. At 44100 Hz the
    // margin is 4410 frames.
    if (span.start <= tenth) return ProposedCut::TrimEdge::leading;
    if (span.end >= total - tenth) return ProposedCut::TrimEdge::trailing;
    return std::nullopt;
}

std::optional<ProposedCut> shiftProposal(const TimingJumpFix& fix, int64_t total,
                                         const QUuid& issueID) {
    const int64_t at = fix.at, step = fix.stepFrames, beat = fix.beatFrames;
    if (step == 0 || std::abs(step) >= beat / 2 || beat >= at || at + beat >= total)
        return std::nullopt;
    // A positive step removes frames: a jump at 100000 with step 300 gives [99700, 100000) and a
    // change of -300. A negative step leaves the range empty at the jump and inserts 300 frames
    // taken from one beat earlier, which is why the jump must lie more than a beat from the start.
    const int64_t lower = step > 0 ? at - step : at;
    return makeProposal(issueID, lower, at, ProposedCut::Shift{-step, at - beat}, true);
}

ProposedCut trimProposal(const MixIssue& issue, ProposedCut::TrimEdge edge,
                         const std::optional<BeatGrid>& grid, int64_t total, int64_t sampleRate) {
    const FrameRange span = issue.frameRange(sampleRate);
    const bool onGrid = grid && usableGrid(*grid);
    int64_t lower = 0, upper = total;
    if (edge == ProposedCut::TrimEdge::trailing) {
        // Back to a bar start, so the trimmed mix ends on a whole bar; the leading case goes
        // forward to one instead. On the grid, the limits leave at least one frame and remove at
        // least one in a mix of two frames or more.
        const int64_t c =
            onGrid ? std::max<int64_t>(grid->frameOfBeat(barStartAtOrBefore(*grid, span.start)), 1)
                   : span.start;
        lower = std::min(total - 1, c);
    } else {
        const int64_t c =
            onGrid ? std::min(grid->frameOfBeat(barStartAtOrAfter(*grid, span.end)), total - 1)
                   : span.end;
        upper = std::max<int64_t>(c, 1);
    }
    return makeProposal(issue.id, lower, upper, ProposedCut::Trim{edge}, onGrid);
}

std::optional<ProposedCut> gridCut(const QUuid& issueID, FrameRange span,
                                   const std::optional<BeatGrid>& grid, int64_t total) {
    const bool onGrid = grid && usableGrid(*grid);
    // Without a grid the flag's (or selection's) own frames, held to the audio: a flag may reach
    // past the end.
    const Bars bars = onGrid ? barsAround(*grid, span.start, span.end, total)
                             : Bars{std::clamp<int64_t>(span.start, 0, total),
                                    std::clamp<int64_t>(span.end, 0, total), 0};
    // Clamping can cross the ends over: a span wholly past the end has its upper end pulled to the
    // total while the lower stays beyond it.
    if (bars.lower >= bars.upper) return std::nullopt;
    return makeProposal(issueID, bars.lower, bars.upper, ProposedCut::Cut{}, onGrid, bars.beats);
}

std::optional<ProposedCut> loopCut(const QUuid& issueID, double startSeconds, double periodSeconds,
                                   const QBLoopCut& fix, const std::optional<BeatGrid>& grid,
                                   double bpmHint, int64_t total, int64_t sampleRate) {
    const double rate = static_cast<double>(sampleRate);
    // The first cycle is kept and the cut starts where it ends. At 48000 Hz, a loop at 10 s with a
    // 2 s period starts its cut at 576000; removing 288000 frames ends it at 864000, which is 12
    // beats at 120 bpm.
    const int64_t j = roundedInt64(rate * (startSeconds + periodSeconds));
    const int64_t a = std::min(
        saturatingInt64(static_cast<double>(j) + static_cast<double>(fix.removeFrames)), total);
    if (j >= a) return std::nullopt;
    const double beat =
        grid && usableGrid(*grid) ? grid->periodFrames() : rate * 60.0 / std::max(bpmHint, 1.0);
    const double x = static_cast<double>(a - j) / beat;
    const int64_t n = roundedInt64(x);
    const double fade = fix.correlation >= kHardCutMatch ? 0.0 : kDefaultFadeSeconds;
    // On grid here means a whole number of beats removed, even when the beat length came from the
    // tempo hint.
    return makeProposal(issueID, j, a, ProposedCut::Cut{},
                        std::abs(x - static_cast<double>(n)) < kWholeBeatTolerance, n,
                        fix.correlation, fade);
}

std::optional<ProposedCut> spliceProposal(const QBSpliceCut& splice, int64_t sampleRate) {
    if (splice.outFrame >= splice.inFrame) return std::nullopt;
    // 96000 frames at 48000 Hz last 2 s, which is 4 beats at 120 bpm; without a tempo the count
    // stays 0.
    const int64_t beats = splice.bpm > 0.0
                              ? roundedInt64(static_cast<double>(splice.inFrame - splice.outFrame) /
                                             static_cast<double>(sampleRate) / (60.0 / splice.bpm))
                              : 0;
    // The weaker band decides: 0.97 and 0.90 give 0.90, below the hard-cut limit, so the join is
    // faded.
    const double match = std::min(splice.bass, splice.mids);
    return makeProposal(QUuid(), splice.outFrame, splice.inFrame,
                        ProposedCut::Splice{splice.score, splice.bass, splice.mids, splice.bpm},
                        splice.onGrid, beats, match,
                        match >= kHardCutMatch ? 0.0 : kDefaultFadeSeconds);
}

int64_t shiftPreviewFrameToMixFrame(int64_t p, int64_t pre, int64_t lower, int64_t delta,
                                    int64_t sourceStart) {
    // With pre 1000, lower 100000, delta 300 and source 80000, frame 999 maps to 99999, 1000 to
    // 80000 and 1300 to 100000. A negative delta makes the middle case unreachable, and the last
    // one then skips the removed frames.
    if (p < pre) return lower - (pre - p);
    if (p < pre + delta) return sourceStart + (p - pre);
    return lower + (p - pre - delta);
}

int64_t cutPreviewFrameToMixFrame(int64_t p, int64_t pre, int64_t lower, int64_t upper) {
    if (p < pre) return lower - (pre - p);
    // The join sits at pre, so that frame already stands for the first one after the cut.
    return upper + (p - pre);
}

int64_t lengthChange(const ProposedCut& proposal) {
    // The range cannot tell a shift's change, since an inserting shift has an empty one. Other
    // modes remove their range: [50000, 80000) gives -30000.
    if (const auto* shift = std::get_if<ProposedCut::Shift>(&proposal.mode))
        return shift->deltaFrames;
    return proposal.range.start - proposal.range.end;
}

QList<MixIssue> issuesAfterEdit(const QList<MixIssue>& issues, const QUuid& fixedID, double lowerS,
                                double upperS, double deltaS) {
    QList<MixIssue> moved;
    moved.reserve(issues.size());
    for (MixIssue issue : issues) {
        if (issue.id == fixedID) continue;
        // After removing 10 s to 14 s, a flag at 11–13 goes and one at 20–22 moves to 16–18. One
        // at 9–12 straddles the edge and keeps its times.
        if (deltaS < 0.0 && lowerS <= issue.start && issue.end <= upperS) continue;
        if (upperS <= issue.start) {
            issue.start += deltaS;
            issue.end += deltaS;
        }
        moved.append(std::move(issue));
    }
    return moved;
}

QList<int64_t> downbeatsAfterEdit(const QList<int64_t>& marks, int64_t lower, int64_t upper,
                                  int64_t delta) {
    QList<int64_t> moved;
    for (int64_t k : marks) {
        if (k < lower) {
            moved.append(k);
        } else if (k >= upper) {
            // Added as doubles and saturated, so an extreme mark cannot overflow. With [1000,
            // 3000) removed, a mark at 3000 moves to 1000 and one at 2000 is dropped.
            moved.append(saturatingInt64(static_cast<double>(k) + static_cast<double>(delta)));
        } else if (delta > 0) {
            moved.append(k);
        }
    }
    return moved;
}

} // namespace morrowdale::fixmath
