#include "scan/dropout/dropout_runs.h"

#include "scan/dropout/dropout_context.h"
#include "scan/dropout/dropout_extent.h"
#include "scan/dropout/dropout_lost.h"
#include "scan/dropout/dropout_rests.h"
#include "scan/dropout/dropout_stutter.h"
#include "scan/grid/bar_places.h"
#include "scan/level/level_parts.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// A fall that the music makes itself comes back at the same place of the bar: in sparse music
// between hits, in a stop or a gated pad. A dropout is the mix losing sound that the bars on both
// sides say should be there. The same place one and two bars before and after is looked at (a
// pattern may last two bars), a few frames either way for the tempo's rounding; the fall repeats
// when at least half the run's frames fall about as deep there too (a shallow dip between hits
// repeats no deep fall).
constexpr int kRepeatBars[] = {1, 2, 3, 4};
constexpr int kRepeatSlackFrames = 3;
constexpr double kRepeatShare = 0.5;

} // namespace

std::vector<DropRun> dropRuns(const std::vector<float>& level, const std::vector<float>& near) {
    std::vector<DropRun> runs;
    for (size_t i = 0; i < level.size();) {
        if (near[i] - level[i] < kDropoutRunDb) {
            ++i;
            continue;
        }
        DropRun run{i, i, 0.0f, level[i]};
        while (run.end < level.size() && near[run.end] - level[run.end] >= kDropoutRunDb) {
            run.depth = std::max(run.depth, near[run.end] - level[run.end]);
            run.floor = std::min(run.floor, level[run.end]);
            ++run.end;
        }
        runs.push_back(run);
        i = std::max<size_t>(i + 1, run.end);
    }
    return runs;
}

// Whether the fall of `run` repeats at the same place of the bar before or after it.
bool fallRepeats(const std::vector<float>& level, const std::vector<float>& near,
                 const DropRun& run, double barFrames) {
    return alikeAtBarPlaces(static_cast<size_t>(run.start), static_cast<size_t>(run.end),
                            level.size(), barFrames, kRepeatBars, kRepeatSlackFrames, kRepeatShare,
                            [&](size_t j, size_t k) { return fallsAlike(level, near, j, k); });
}

// The run over frames [a, b), its depth and floor read again.
DropRun runOver(const std::vector<float>& level, const std::vector<float>& near, size_t a,
                size_t b) {
    DropRun run{a, b, 0.0f, level[a]};
    for (size_t i = a; i < b; ++i) {
        run.depth = std::max(run.depth, near[i] - level[i]);
        run.floor = std::min(run.floor, level[i]);
    }
    return run;
}

// Whether some of the run lies under the music of the bars either side at one distance.
bool lostUnderBarsMusicAt(const std::vector<float>& level, const DropRun& run, double barFrames) {
    const auto [a, b] = lostUnderBarsMusic(level, run.start, run.end, barFrames);
    return b > a;
}

// The runs whose fall the music around them does not make itself, where a tempo is known. A run
// that the bars around repeat may still hold the mix losing signal: where the music of the same
// place in the bars before and after goes on at one distance over some of it, or where a mute
// lands in the quiet the bars share and the mute alone is no rest of theirs. Such a run is
// judged over that part alone.
std::vector<DropRun> unrepeatedRuns(const std::vector<float>& level, const std::vector<float>& near,
                                    const std::vector<DropRun>& runs, double frameSeconds,
                                    const std::vector<double>& windowTempos, size_t minFrames) {
    if (windowTempos.empty()) return runs;
    std::vector<DropRun> out;
    out.reserve(runs.size());
    std::vector<FrameSpan> rests; // runs the music's own rests make
    for (const DropRun& run : runs) {
        const double tempo =
            windowTempoAt(windowTempos, static_cast<double>(run.start) * frameSeconds);
        if (!(tempo > 0.0)) {
            out.push_back(run);
            continue;
        }
        const double barFrames = kBeatsPerBar * 60.0 / tempo / frameSeconds;
        const auto rest = [&](const DropRun& r) {
            return fallRepeats(level, near, r, barFrames) ||
                   fallDeepensRest(level, near, r.start, r.end, barFrames);
        };
        if (!rest(run)) {
            out.push_back(run);
            continue;
        }
        if (const auto [a, b] = lostUnderBarsMusic(level, run.start, run.end, barFrames); b > a) {
            out.push_back(runOver(level, near, a, b));
            continue;
        }
        const auto [a, b] = muteInside(level, run.start, run.end, minFrames);
        if (b > a) {
            const DropRun mute = runOver(level, near, a, b);
            if (!rest(mute)) {
                out.push_back(mute);
                continue;
            }
        }
        rests.push_back({static_cast<size_t>(run.start), static_cast<size_t>(run.end)});
    }
    // Mutes to digital zero that the rests took in come back where another mute, one the music
    // does not make, lies within a second: the signal stuttering.
    std::vector<FrameSpan> judged;
    judged.reserve(out.size());
    for (const DropRun& r : out)
        judged.push_back({static_cast<size_t>(r.start), static_cast<size_t>(r.end)});
    const auto stutters =
        mutesBesideMutes(level, rests, judged, minFrames,
                         static_cast<size_t>(std::ceil(kStutterMuteSeconds / frameSeconds)),
                         static_cast<size_t>(std::floor(kStutterSeconds / frameSeconds)));
    if (stutters.empty()) return out;
    for (const FrameSpan& m : stutters) {
        out.push_back(runOver(level, near, m.start, m.end));
        out.back().besideMute = true;
    }
    std::sort(out.begin(), out.end(),
              [](const DropRun& x, const DropRun& y) { return x.start < y.start; });
    return out;
}

} // namespace quillbarrow::scan
