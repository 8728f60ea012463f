#include "scan/dropout/dropout_detector.h"

#include "analysis/band_features.h"
#include "analysis/beat_grid.h"
#include "scan/dropout/dropout_bands.h"
#include "scan/dropout/dropout_context.h"
#include "scan/dropout/dropout_early_rest.h"
#include "scan/dropout/dropout_extent.h"
#include "scan/dropout/dropout_grid.h"
#include "scan/dropout/dropout_lost.h"
#include "scan/dropout/dropout_phrase.h"
#include "scan/dropout/dropout_rests.h"
#include "scan/dropout/dropout_rules.h"
#include "scan/dropout/dropout_stutter.h"
#include "scan/grid/bar_places.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/level_frames.h"
#include "scan/level/level_parts.h"
#include "scan/level/level_tones.h"
#include "scan/level/rest_between_notes.h"
#include "scan/note_text.h"
#include "scan/scan_debug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <span>

namespace quillbarrow::scan {
namespace {

constexpr double kClusterDepthMarginDb = 3.0; // neighbours count from this much shallower
constexpr double kClusterSeconds = 6.0;       // neighbours within this distance of the start
constexpr size_t kRecoveryFrames = 20;        // the level must be back this many frames later
constexpr double kRecoveryDb = 6.0;           // … to within this much of the near context
constexpr double kSilenceMarginSeconds = 0.3; // dropouts this close to a silence are its edge
// A cluster of deep runs is a rhythm (a gate, a stutter) unless its runs are mutes, where the
// sound stopped altogether, and there are few of them: a gate repeats on every beat or faster.
constexpr size_t kMaxMuteNeighbours = 3;
constexpr double kShallowDb = 20.0;
constexpr double kBriefSeconds = 0.1;
constexpr double kMinSixteenths = 0.85;  // on-beat dropouts last a sixteenth or more …
constexpr double kSixteenthSlack = 0.15; // … within 15 % of a whole number of them
// The level frames place a fall's edges up to a frame from where the sound went and came, and the
// grid read from the music around is off by a few milliseconds more: a fall whose both edges lie
// this near the sixteenths is on the grid as surely as one that starts within the tolerance.
constexpr double kEdgesOnGridSeconds = 0.02;
// A rest that holds a note a bar left out, and the rests either side of it.
constexpr double kLeftOutNoteSixteenths = 2.0;
// A fall the record makes again, edge for edge and frame for frame, this far from it or more (past
// a cluster of mutes, whose cuts alike lie a fraction of a second apart) and within a record's
// reach (beyond it a mix has moved on to other records), is its arrangement.
constexpr double kFallAgainApartSeconds = 8.0;
constexpr double kFallAgainReachSeconds = 120.0;
constexpr size_t kFallAgainPlaces = 1;
// A record's intro plays its first hits and rests before the song comes in, and a fall there is
// as likely its own as a loss: in the recording's opening seconds (as far as a gap is taken for
// the intro) a dropout is listed below the default filter.
constexpr double kOpeningSeconds = 8.0;

} // namespace

namespace {

// The loudest level of frames [from, to).
float loudest(const std::vector<float>& level, size_t from, size_t to) {
    return *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(from),
                             level.begin() + static_cast<std::ptrdiff_t>(to));
}

} // namespace

namespace {

// For each run, how many other runs at least `minDepth` deep and `minFrames` long that fell as a
// step start within `seconds` of it.
std::vector<size_t> deepNeighbours(const std::vector<DropRun>& runs, double minDepth,
                                   size_t minFrames, double frameSeconds, double seconds,
                                   const std::vector<float>& level) {
    // Only cuts make a rhythm of cuts: a rest that the notes die away into is no gate.
    const auto deep = [&](const DropRun& r) {
        return r.depth >= minDepth && r.end - r.start >= minFrames &&
               entersAsStep(level, r.start, r.end);
    };
    std::vector<size_t> deepBefore(runs.size() + 1, 0); // prefix counts of deep runs
    for (size_t k = 0; k < runs.size(); ++k)
        deepBefore[k + 1] = deepBefore[k] + (deep(runs[k]) ? 1 : 0);
    std::vector<size_t> out(runs.size());
    size_t lo = 0, hi = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        const double t = static_cast<double>(runs[k].start) * frameSeconds;
        while (static_cast<double>(runs[lo].start) * frameSeconds < t - seconds) ++lo;
        while (hi < runs.size() &&
               static_cast<double>(runs[hi].start) * frameSeconds <= t + seconds)
            ++hi;
        out[k] = deepBefore[hi] - deepBefore[lo] - (deep(runs[k]) ? 1 : 0);
    }
    return out;
}

} // namespace

namespace {

// A dropout that lasts a whole number of sixteenths and starts on the sixteenth grid is most
// likely a produced break in the track.
bool onTheBeat(const FallOnGrid& grid, const Options& options, double duration) {
    if (!grid.valid) return false;
    const double q = duration / grid.sixteenth;
    const double r = std::round(q);
    const bool startOn = std::abs(grid.startPhase) <= options.onBeatToleranceMs / 1000.0 ||
                         (std::abs(grid.startPhase) <= kEdgesOnGridSeconds &&
                          std::abs(grid.endPhase) <= kEdgesOnGridSeconds);
    return q >= kMinSixteenths && std::abs(q - r) <= kSixteenthSlack * std::max(r, 1.0) && startOn;
}

} // namespace

namespace {

// How many frames after a run the level must be back by: twenty, or a beat at the window tempo.
size_t recoveryFrames(const std::vector<double>& windowTempos, double at, double frameSeconds) {
    const double tempo = windowTempos.empty() ? 0.0 : windowTempoAt(windowTempos, at);
    if (!(tempo > 0.0)) return kRecoveryFrames;
    return std::max(kRecoveryFrames, static_cast<size_t>(std::floor(60.0 / tempo / frameSeconds)));
}

} // namespace

size_t minDropoutFrames(const Options& options, double frameSeconds) {
    return static_cast<size_t>(std::ceil(options.dropoutMinSeconds / frameSeconds - 1e-9));
}

std::vector<size_t> zeroMutesPerRun(const std::vector<float>& level,
                                    const std::vector<DropRun>& runs, double g) {
    std::vector<FrameSpan> spans;
    spans.reserve(runs.size());
    for (const DropRun& r : runs)
        if (!r.besideMute)
            spans.push_back({static_cast<size_t>(r.start), static_cast<size_t>(r.end)});
    const auto ownMutes =
        zeroMutesAround(level, spans, static_cast<size_t>(std::ceil(kStutterMuteSeconds / g)),
                        static_cast<size_t>(std::floor(kStutterSeconds / g)));
    std::vector<size_t> zeroMutes(runs.size(), 1);
    for (size_t k = 0, j = 0; k < runs.size(); ++k)
        if (!runs[k].besideMute) zeroMutes[k] = ownMutes[j++];
    return zeroMutes;
}

DropRun cutAtMuteInside(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, size_t minFrames,
                        const std::vector<double>& windowTempos, double g) {
    if (entersAsStep(level, run.start, run.end)) return run;
    const auto [a, b] = muteInside(level, run.start, run.end, minFrames);
    if (b > a && entersAsStep(level, a, b)) return runOver(level, near, a, b);
    if (const double tempo = windowTempoAt(windowTempos, static_cast<double>(run.start) * g);
        tempo > 0.0) {
        const auto [c, d] =
            lostUnderBarsMusic(level, run.start, run.end, kBeatsPerBar * 60.0 / tempo / g);
        if (d > c && entersAsStep(level, c, d)) return runOver(level, near, c, d);
    }
    return run;
}

DropRun cutAtStepInTail(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, const Options& options, double g) {
    if (entersAsStep(level, run.start, run.end)) return run;
    const size_t cut =
        stepWithin(level, run.start, run.end, static_cast<size_t>(std::ceil(kBriefSeconds / g)));
    if (cut > run.start && fallsByStep(level, cut, static_cast<float>(options.dropoutMinDepthDb)))
        return runOver(level, near, cut, run.end);
    return run;
}

DropRun lengthenUnderBars(const std::vector<float>& level, const std::vector<float>& near,
                          const DropRun& run, const Options& options,
                          const std::vector<double>& windowTempos, double g) {
    if (!(static_cast<double>(run.end - run.start) * g < kBriefSeconds &&
          entersAsStep(level, run.start, run.end)))
        return run;
    const double tempo = windowTempoAt(windowTempos, static_cast<double>(run.start) * g);
    if (!(tempo > 0.0)) return run;
    const size_t lossEnd = lossEndUnderBars(
        level, run.end, run.start + static_cast<size_t>(std::floor(options.dropoutMaxSeconds / g)),
        kBeatsPerBar * 60.0 / tempo / g);
    return lossEnd > run.end ? runOver(level, near, run.start, lossEnd) : run;
}

bool hasDropoutSize(const DropRun& run, const Options& options, double g) {
    const double duration = static_cast<double>(run.end - run.start) * g;
    return !(run.depth < options.dropoutMinDepthDb) &&
           !(duration < options.dropoutMinSeconds || duration > options.dropoutMaxSeconds);
}

bool musicEitherSide(const std::vector<float>& level, const std::vector<float>& near,
                     const DropRun& run, const std::vector<double>& windowTempos, double g) {
    // The level has come back: within 20 frames, or a beat where the tempo is known, after the
    // run it reaches that of the music around it. The loudest of those frames decides, not the
    // last alone, which in sparse music can fall between two hits; sparse music at a slow tempo
    // may leave most of a beat before its next hit.
    const size_t recovery = recoveryFrames(windowTempos, static_cast<double>(run.start) * g, g);
    if (!(run.end + recovery < level.size())) return false;
    if (near[run.end] - loudest(level, run.end, run.end + recovery + 1) >= kRecoveryDb)
        return false;
    // And music was playing before it: in the half second before the run the level reaches that
    // of the music around it, as it does after. A fall out of a fade (the first sound of the mix,
    // an echo dying away) is none; in sparse music the run may follow the quiet tail between two
    // hits.
    const auto lead = static_cast<size_t>(std::floor(kNearExcludedSeconds / g));
    return !(run.start < lead ||
             near[run.start] - loudest(level, run.start - lead, run.start) >= kRecoveryDb);
}

bool atSilenceEdge(std::span<const Finding> silences, double startSec, double endSec) {
    return std::any_of(silences.begin(), silences.end(), [&](const Finding& f) {
        return f.kind == kSilence && f.start < endSec + kSilenceMarginSeconds &&
               f.end > startSec - kSilenceMarginSeconds;
    });
}

bool withinQuietOfTheSong(const std::vector<FrameSpan>& quietOfTheSong, const DropRun& run) {
    return std::any_of(quietOfTheSong.begin(), quietOfTheSong.end(), [&](const FrameSpan& q) {
        return q.start <= run.start + 1 && run.end <= q.end + 1;
    });
}

bool slidesIn(const std::vector<float>& level, const DropRun& run) {
    return !entersAsStep(level, run.start, run.end) || releasedIntoZero(level, run.start, run.end);
}

bool oneOfAGate(const DropRun& run, const Options& options, size_t neighbours,
                size_t longNeighbours) {
    const bool mute = run.floor < options.silenceDb;
    return neighbours > 1 && !(mute && longNeighbours <= kMaxMuteNeighbours);
}

bool stopBetweenParts(const PlanarChannels& channels, uint32_t rate, double startSec, double endSec,
                      double tempo) {
    return betweenParts(channels, rate, startSec, endSec) &&
           (!(tempo > 0.0) || betweenParts(channels, rate, startSec, endSec,
                                           kStopSideBars * kBeatsPerBar * 60.0 / tempo));
}

bool writtenOnTheGrid(const std::vector<float>& level, const std::vector<float>& near,
                      const DropRun& run, const FallOnGrid& grid, const Options& options,
                      double g) {
    const double tolerance = options.onBeatToleranceMs / 1000.0;
    return grid.valid &&
           ((std::abs(grid.startPhase) <= tolerance && std::abs(grid.endPhase) <= tolerance) ||
            (fallRepeats(level, near, run, grid.barSeconds / g) &&
             !lostUnderBarsMusicAt(level, run, grid.barSeconds / g)));
}

bool releasedIntoRest(const std::vector<float>& level, const DropRun& run, const FallOnGrid& grid,
                      const Options& options, double g) {
    if (!grid.valid) return false;
    const double tolerance = options.onBeatToleranceMs / 1000.0;
    const double back = static_cast<double>(soundComesBack(level, run.start, run.end)) * g;
    const bool backOnGrid =
        std::abs(grid.endPhase) <= tolerance ||
        std::abs(gridPhase(back, grid.firstBeatSeconds, grid.sixteenth)) <= tolerance;
    return backOnGrid &&
           !fallsByStep(level, run.start, static_cast<float>(options.dropoutMinDepthDb));
}

bool restOfTheBarOrBeat(const std::vector<float>& level, const std::vector<float>& near,
                        const DropRun& run, const FallOnGrid& grid, double g) {
    if (!grid.valid) return false;
    // A rest the bar next to it makes at the same place, ending on the hit that bar ends its rest
    // on, which a tail left out of this bar leaves deeper than there.
    if (fallEmptiesRest(level, near, run.start, run.end, grid.barSeconds / g)) return true;
    // Or the beat next to it, where a fill or a bar that drops its ringing part rests far deeper
    // than the bars around, in every beat, down to silence in one. (Music that rests before
    // every kick rests alike in every bar: a mute landing in such a rest is no fill.)
    return fallEmptiesRest(level, near, run.start, run.end, grid.barSeconds / kBeatsPerBar / g) &&
           beatBesideRestsDeeper(level, run.start, run.end, grid.barSeconds / kBeatsPerBar / g,
                                 grid.barSeconds / g);
}

bool musicsOwnFall(const PlanarChannels& channels, uint32_t rate, const std::vector<float>& level,
                   const std::vector<float>& near, const DropRun& run, const FallOnGrid& grid,
                   const Options& options, double g) {
    const double duration = static_cast<double>(run.end - run.start) * g;
    const double startSec = static_cast<double>(run.start) * g;
    const double endSec = static_cast<double>(run.end) * g;
    // A fall that starts and ends on the sixteenths is written into the music: a gated note or a
    // stab cut short, and the next hit. So is one that comes back at the same place of the bar
    // as the grid around it reads the bar (which may differ from the window's tempo by the few
    // per cent that shift a place a bar away out of reach), unless the music of the bars either
    // side goes on over it at one distance.
    if (writtenOnTheGrid(level, near, run, grid, options, g)) return true;
    // So is a rest whose notes were released into it, their tail sliding down over several
    // frames, with the next note on the sixteenth: the release starts wherever the note ends,
    // but the music comes back on the grid, where the run ends or, when that note is quieter
    // than the music around, where the level steps up to it. The mix losing as much level as a
    // dropout holds falls that far at once, and comes back wherever the loss ends.
    if (releasedIntoRest(level, run, grid, options, g)) return true;
    // So is a rest where some instruments stop and others ring on: no loss of signal spares one
    // band.
    if (grid.valid && bandSoundsOnThrough(channels, rate, startSec, endSec, grid.barSeconds))
        return true;
    // So is one where the lows stop and the highs ring on: a kick or a bass sample ending.
    if (lowsEndUnderHighs(channels, rate, startSec, endSec)) return true;
    if (restOfTheBarOrBeat(level, near, run, grid, g)) return true;
    // So is a break that comes back whole a phrase away.
    if (grid.valid && fallRepeatsAPhraseAway(level, near, run.start, run.end, grid.barSeconds / g))
        return true;
    // So is a brief fall that keeps sound under it and ends on the hit the bars around have
    // there, as quiet just before it: their rest before that hit, begun a few frames early.
    return grid.valid && duration < kBriefSeconds &&
           restBegunEarly(level, run.start, run.end, run.floor, grid.barSeconds / g);
}

Finding dropoutFinding(const std::vector<float>& level, const DropRun& run, const FallOnGrid& grid,
                       const Options& options, size_t zeroMutes, double g) {
    const double duration = static_cast<double>(run.end - run.start) * g;
    const bool mute = run.floor < options.silenceDb;
    const float base = (run.depth - kDropoutRunDb) / 18.0f;
    const double m = std::min(static_cast<double>(base) + 0.4, 1.0);
    std::string note =
        formatNote(128, "level fell %.0f dB for %.0f ms", run.depth, duration * 1000.0);
    double confidence = m;
    if (static_cast<double>(run.start) * g < kOpeningSeconds) {
        appendNote(note, 128, " — in the recording's opening seconds: could be the record");
        confidence = std::min(m, kDubiousConfidence);
    } else if (onTheBeat(grid, options, duration)) {
        appendNote(note, 128, " — on the beat, musical length: likely produced");
        confidence = std::min(m, kDubiousConfidence);
    } else if (grid.valid && mute && duration >= kLeftOutNoteSixteenths * grid.sixteenth &&
               restBetweenTheSameNotes(level, run.start, run.end, grid.barSeconds / g,
                                       options.silenceDb)) {
        // A silent rest between two of the song's notes that the bar beside it rests as well,
        // long enough to hold a note with the rests either side of it: a note left out, by the
        // song or by the mix (see the silences).
        appendNote(note, 128, kLeftOutNote);
        confidence = std::min(m, kDubiousConfidence);
    } else if (m > kDubiousConfidence && run.depth >= kShallowDb && run.floor <= kDigitalZeroDb &&
               zeroMutes > 0) {
        appendNote(note, 128, " — mutes to digital zero within a second: the signal stuttering");
    } else if (m > kDubiousConfidence && (run.depth < kShallowDb || duration < kBriefSeconds)) {
        appendNote(note, 128, " — brief or shallow: could be the record");
        confidence = kDubiousConfidence;
    }
    return {kDropout, static_cast<double>(run.start) * g, static_cast<double>(run.end) * g,
            confidence, std::move(note)};
}

// The dropouts among `runs`: each run is shaped as the mix losing signal would have cut it, then
// kept where it has a dropout's size with music either side, no silence, rest, gate or stop of
// the song explains it, and the music's own grid does not make it.
void judgeDropouts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                   const LevelFrames& lf, const std::vector<float>& near,
                   const std::vector<FrameSpan>& quietOfTheSong, const std::vector<DropRun>& runs,
                   const std::vector<double>& windowTempos, Findings& findings) {
    const auto& level = lf.level;
    const double g = lf.seconds;
    const double clusterDepth = options.dropoutMinDepthDb - kClusterDepthMarginDb;
    const auto neighbours = deepNeighbours(runs, clusterDepth, 0, g, kClusterSeconds, level);
    // Mutes are told from a gate by the neighbours that could be dropouts themselves: in sparse
    // music the level falls for a frame or two between hits, which no gate does.
    const auto longNeighbours =
        deepNeighbours(runs, clusterDepth, minDropoutFrames(options, g), g, kClusterSeconds, level);
    const auto zeroMutes = zeroMutesPerRun(level, runs, g);
    const size_t silencesEnd = findings.size(); // only silences are in the list so far
    for (size_t k = 0; k < runs.size(); ++k) {
        DropRun run =
            cutAtMuteInside(level, near, runs[k], minDropoutFrames(options, g), windowTempos, g);
        run = cutAtStepInTail(level, near, run, options, g);
        run = lengthenUnderBars(level, near, run, options, windowTempos, g);
        if (!hasDropoutSize(run, options, g) || !musicEitherSide(level, near, run, windowTempos, g))
            continue;
        const double startSec = static_cast<double>(run.start) * g;
        const double endSec = static_cast<double>(run.end) * g;
        const bool nearSilence =
            atSilenceEdge(std::span(findings.data(), silencesEnd), startSec, endSec);
        // A run that lies within a silence judged the music's own (a rest the bars around make, a
        // stop between two parts, a breakdown's quiet holding its notes) is that silence, as the
        // silences judged it.
        if (withinQuietOfTheSong(quietOfTheSong, run)) continue;
        // The mix losing signal cuts the sound at once; a level that slid down into the run is
        // the music's notes dying away before a rest, and so is one that reached digital zero
        // through the trace their releases leave. The parts either side of a stop differ over two
        // seconds and, where the tempo is known, over bars as well: sparse music (a half-time
        // beat, a hip-hop groove) differs by as much as a stop's parts from one two-second
        // stretch to the next, and the same music over bars.
        if (slidesIn(level, run) || nearSilence ||
            oneOfAGate(run, options, neighbours[k], longNeighbours[k]) ||
            stopBetweenParts(channels, rate, startSec, endSec,
                             windowTempoAt(windowTempos, startSec)))
            continue;
        const FallOnGrid grid = fallOnGrid(channels, rate, windowTempos, startSec, endSec);
        if (musicsOwnFall(channels, rate, level, near, run, grid, options, g)) continue;
        const size_t again = fallHeardAgain(level, near, run.start, run.end,
                                            static_cast<size_t>(kFallAgainApartSeconds / g),
                                            static_cast<size_t>(kFallAgainReachSeconds / g));
        if (scanDebug())
            std::fprintf(stderr, "dropout %.2f-%.2f depth %.0f dB floor %.0f: heard again at %zu\n",
                         startSec, endSec, run.depth, run.floor, again);
        if (again >= kFallAgainPlaces) continue;
        findings.push_back(dropoutFinding(level, run, grid, options, zeroMutes[k], g));
    }
}

} // namespace quillbarrow::scan
