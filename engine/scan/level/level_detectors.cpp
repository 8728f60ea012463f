#include "scan/level/level_detectors.h"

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
#include "scan/dropout/dropout_stutter.h"
#include "scan/false_start/false_start_grid.h"
#include "scan/false_start/false_start_shape.h"
#include "scan/false_start/false_start_spectrum.h"
#include "scan/grid/bar_places.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/dropout_rules.h"
#include "scan/level/gap_context.h"
#include "scan/level/level_frames.h"
#include "scan/level/level_tones.h"
#include "scan/level/rest_between_notes.h"
#include "scan/level/silence_hits.h"
#include "scan/level/silence_rests.h"
#include "scan/note_text.h"
#include "scan/record_repeats.h"
#include "scan/shared_band_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace quillbarrow::scan {
namespace {

constexpr size_t kMinLevelFrames = 100;       // about one second
constexpr double kNearRadiusSeconds = 2.0;    // near context: ±2 s …
constexpr double kNearExcludedSeconds = 0.5;  // … without the 0.5 s around the frame
constexpr size_t kNearStride = 10;            // computed every tenth frame, held in between
constexpr double kWideRadiusSeconds = 15.0;   // wide context: ±15 s …
constexpr double kWideExcludedSeconds = 3.0;  // … without the 3 s around the frame
constexpr size_t kWideStride = 50;            // computed every fiftieth frame
constexpr float kDropoutRunDb = 12.0f;        // fall under the near context that starts a run
constexpr double kClusterDepthMarginDb = 3.0; // neighbours count from this much shallower
constexpr double kClusterSeconds = 6.0;       // neighbours within this distance of the start
constexpr size_t kRecoveryFrames = 20;        // the level must be back this many frames later
constexpr double kRecoveryDb = 6.0;           // … to within this much of the near context
constexpr double kSilenceMarginSeconds = 0.3; // dropouts this close to a silence are its edge
constexpr float kBarelySilentDb = 6.0f;       // mean level of a silence this near the silence level
// A cluster of deep runs is a rhythm (a gate, a stutter) unless its runs are mutes, where the
// sound stopped altogether, and there are few of them: a gate repeats on every beat or faster.
constexpr size_t kMaxMuteNeighbours = 3;
constexpr double kGapMarginSeconds = 0.5;   // dropouts this close to a gap belong to it
constexpr double kDubiousConfidence = 0.55; // cap of dropouts that may be the record itself
constexpr double kShallowDb = 20.0;
constexpr double kBriefSeconds = 0.1;
// A brief mute is the signal stuttering where another brief mute to digital zero comes within a
// second of it (see dropout_stutter.h).
constexpr double kStutterSeconds = 1.0;
constexpr double kStutterMuteSeconds = 0.25;
constexpr double kMinSixteenths = 0.85;  // on-beat dropouts last a sixteenth or more …
constexpr double kSixteenthSlack = 0.15; // … within 15 % of a whole number of them
// The level frames place a fall's edges up to a frame from where the sound went and came, and the
// grid read from the music around is off by a few milliseconds more: a fall whose both edges lie
// this near the sixteenths is on the grid as surely as one that starts within the tolerance.
constexpr double kEdgesOnGridSeconds = 0.02;
// A rest that holds a note a bar left out, and the rests either side of it.
constexpr double kLeftOutNoteSixteenths = 2.0;
constexpr const char* kLeftOutNote = " — the bar beside it rests here but for a note: could be the "
                                     "song leaving it out";
constexpr double kSmoothSeconds = 0.25;   // running mean of the gap level
constexpr double kGapHoldMarginDb = 3.0;  // a gap lasts while this much less depth holds …
constexpr double kGapBridgeSeconds = 0.5; // … or holds again within this time, the level
constexpr double kGapBridgeUnderDb = 1.0; // staying this much under the wide context
constexpr double kGapSideSeconds = 1.0;   // music on either side of a gap, this long
constexpr double kGapEdgeSeconds = 8.0;   // a gap lies at least this far from the audio's ends
constexpr double kGapPowerSeconds = 1.0;  // the power of the music over this long …
constexpr double kGapEdgeUnderDb = 3.0;   // … lies this far under its context at a gap's edges
constexpr double kGapQuietStartDb = 25.0; // a gap under the silence level starts this near
constexpr double kMidsToDb = kBandFeatureNatsToDb;
constexpr size_t kMinFeatureHops = 750; // 30 s of feature rows
constexpr size_t kHopsPerSecond = 25;
// The seconds before a rise give the level it rose over. In a recording's first seconds the
// playing track's own parts come in one after another (an intro's percussion, then its music),
// and no level holds yet: a rise is looked for once the level of the seconds before it was
// read after them.
constexpr size_t kFalseStartBaseSeconds = 8;
constexpr size_t kFalseStartFirstSecond = 16;
constexpr double kFalseStartFloorDb = -60.0;
constexpr double kFalseStartGoneDb = 1.5; // back to within this much of the base level
constexpr double kFalseStartHeldMarginDb = 1.0;
constexpr double kFalseStartFallDb = 3.0; // what a track at a playing level adds to the mids
constexpr double kFalseStartConfidenceDb = 15.0;
// The mids have gone away when they stay down: over the seconds after the end, their median lies
// nearer the base level than the level of the rise. The end of a breakdown lifts the mids a few
// dB when the drums come back, and a fill or a mute a few seconds later dips them for a moment;
// there the music stays at the risen level.
constexpr size_t kFalseStartAfterSeconds = 8;
// The level the music had before the base is read over this many seconds; a base this far under
// it is a quieter part of the song, and a rise to within this much of it the song coming back.
constexpr size_t kFalseStartEarlierSeconds = 16;
constexpr double kFalseStartEarlierDipDb = 3.0;
constexpr double kFalseStartReturnDb = 2.0;
// The same holds after the fall: the level of this many seconds after those the mids stayed down
// over, where it lies as far over the base and as near the risen level, is the song's full part
// back after a breakdown.
constexpr size_t kFalseStartLaterSeconds = 16;
// A track started comes in at once: its mids rise this much within two seconds around the start.
// Another track's drums faded in along the beat, as in a clash, rise over bars instead (at most
// 2.3 dB in any two seconds in generated club mixes, against 3.1 dB and more for a started track).
constexpr double kFalseStartStepDb = 2.75;
constexpr size_t kFalseStartStepSeconds = 2;
constexpr size_t kFalseStartStepLead = 2; // the step may begin this many seconds before the start
// A fall that the music makes itself comes back at the same place of the bar: in sparse music
// between hits, in a stop or a gated pad. A dropout is the mix losing sound that the bars on both
// sides say should be there. The same place one and two bars before and after is looked at (a
// pattern may last two bars), a few frames either way for the tempo's rounding; the fall repeats
// when at least half the run's frames fall about as deep there too (a shallow dip between hits
// repeats no deep fall).
constexpr int kRepeatBars[] = {1, 2, 3, 4};
constexpr int kRepeatSlackFrames = 3;
constexpr double kRepeatShare = 0.5;
constexpr double kBeatsPerBar = 4.0;
// A fader pulled down lowers every band alike; a breakdown takes out the kick and bass, a filter
// sweep the highs, and the rest stays. A gap whose bands fell this much more in one than another
// is the arrangement changing, not the mix losing level. Band levels of the gap against the
// seconds either side of it, outside the gap's own edges.
constexpr double kGapBandSpreadDb = 8.0;
constexpr double kGapBandContextSeconds = 8.0;
constexpr double kGapBandEdgeSeconds = 0.5;
constexpr double kGapBandQuietDb = 30.0; // a band this far under the loudest holds no music
// A produced stop or drop sits between two parts of the song: a breakdown before it and the
// drums back after it, or the other way round. Where the band levels of the seconds before a
// fall and after it differ this much in some band, the fall is the song's structure; where the
// same music goes on either side, it is the mix losing sound.
constexpr double kSideSeconds = 2.0;
constexpr double kSideGapSeconds = 0.1;
constexpr double kSidesDifferDb = 6.0;
constexpr double kStopBars = 2.0; // the longest silence between two parts taken for a stop
// The parts either side of a stop are told apart over bars, not seconds: sparse music (a trap
// beat, a half-time bass line) differs more than the parts' own difference from one two-second
// stretch to the next.
constexpr double kStopSideBars = 2.0;
constexpr double kSilentRowPower = 1e-10; // a band feature row's energy in silence
// A note of a quiet passage sounds within this much of the median level of the two seconds either
// side of a quiet stretch (a frame this far under it is quiet, as the rests are judged); the
// stretch's edge frames hold the music either side.
constexpr float kPassageNoteDb = 6.0f;
constexpr double kPassageSideSeconds = 2.0;
constexpr size_t kPassageEdgeFrames = 2;

// Context medians at every `stride`-th frame, held for the frames in between.
std::vector<float> heldContext(const std::vector<float>& level, size_t stride, size_t radius,
                               size_t excluded) {
    std::vector<float> out(level.size());
    std::vector<float> scratch;
    scratch.reserve(2 * radius + 1);
    for (size_t i = 0; i < level.size(); i += stride) {
        const float value = contextMedian(level, i, radius, excluded, scratch);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(i + stride, level.size())),
                  value);
    }
    return out;
}

// How the band levels of a side are averaged over its rows: the mean of the log levels, or the
// level of the mean power.
enum class SideMean { Log, Power };

// Band levels (dB) of the rows of `rows` (from `first` s on) in [a, b) s.
std::array<double, 3> bandLevels(const std::vector<BandTriple>& rows, double first, double a,
                                 double b, SideMean how = SideMean::Log) {
    std::array<double, 3> sum{};
    size_t n = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double t = first + static_cast<double>(r) / kBandFeatureRowsPerSecond;
        if (t < a || t >= b) continue;
        for (size_t k = 0; k < 3; ++k)
            sum[k] += how == SideMean::Power ? std::exp(static_cast<double>(rows[r][k]))
                                             : rows[r][k] * kMidsToDb;
        ++n;
    }
    if (n > 0)
        for (double& v : sum) v /= static_cast<double>(n);
    if (how == SideMean::Power)
        for (double& v : sum) v = kMidsToDb * std::log(std::max(v, kSilentRowPower));
    return sum;
}

// Whether the music of the `side` seconds before [start, end) and after it differ in some band
// that holds music: the fall lies between two parts of the song.
bool betweenParts(const PlanarChannels& channels, uint32_t rate, double start, double end,
                  double side = kSideSeconds, SideMean how = SideMean::Log) {
    const double audio = static_cast<double>(channels[0].size()) / rate;
    const double from = std::max(0.0, start - kSideGapSeconds - side);
    const double to = std::min(audio, end + kSideGapSeconds + side);
    if (start - kSideGapSeconds - from < side / 2.0 || to - end - kSideGapSeconds < side / 2.0)
        return false;
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(from * rate),
                                               static_cast<uint64_t>(to * rate));
    const auto before = bandLevels(rows, from, from, start - kSideGapSeconds, how);
    const auto after = bandLevels(rows, from, end + kSideGapSeconds, to, how);
    const double loudest =
        std::max({before[0], before[1], before[2], after[0], after[1], after[2]});
    for (size_t k = 0; k < 3; ++k) {
        if (std::max(before[k], after[k]) < loudest - kGapBandQuietDb) continue;
        if (std::abs(before[k] - after[k]) > kSidesDifferDb) return true;
    }
    return false;
}

// Whether the loudest frame inside frames [start, end) of `level`, its edges left out, lies no
// more than kPassageNoteDb under the median level of the seconds either side of the stretch.
bool noteAsLoudAsAround(const std::vector<float>& level, double frameSeconds, size_t start,
                        size_t end) {
    if (end < start + 2 * kPassageEdgeFrames + 1) return false;
    const float loudestInside =
        *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(start + kPassageEdgeFrames),
                          level.begin() + static_cast<std::ptrdiff_t>(end - kPassageEdgeFrames));
    const size_t half = (end - start) / 2;
    const auto side = static_cast<size_t>(std::floor(kPassageSideSeconds / frameSeconds));
    std::vector<float> scratch;
    const float around = contextMedian(level, start + half, half + 1 + side, half + 1, scratch);
    return loudestInside >= around - kPassageNoteDb;
}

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

void findSilences(const PlanarChannels& channels, uint32_t rate, const LevelFrames& lf,
                  const Options& options, const std::vector<double>& windowTempos,
                  Findings& findings, std::vector<FrameSpan>& songsOwn) {
    const auto& level = lf.level;
    const size_t frames = level.size();
    // The silences found, kept until every silence the music makes itself is known.
    struct Found {
        Finding finding;
        FrameSpan span;
        size_t reach = 0; // a beat's frames, where the silence keeps some sound; else 0
    };
    std::vector<Found> found;
    for (size_t i = 0; i < frames;) {
        if (!(level[i] < options.silenceDb)) {
            ++i;
            continue;
        }
        size_t end = i;
        float sum = 0.0f;
        while (end < frames && level[end] < options.silenceDb) sum += level[end++];
        const double duration = static_cast<double>(end - i) * lf.seconds;
        const double startSec = static_cast<double>(i) * lf.seconds;
        const double endSec = static_cast<double>(end) * lf.seconds;
        const bool inside = i > 0 && end < frames;
        const double tempo = windowTempoAt(windowTempos, startSec);
        const double bar = tempo > 0.0 ? kBeatsPerBar * 60.0 / tempo : 0.0;
        const float mean = sum / static_cast<float>(end - i);
        // Amid music with a beat, a silence is the music's own when the bars around it rest at
        // the same place, or when it is a stop between two parts of the song: a breakdown before
        // it and the drop after it. A stop lasts a bar or two; a longer silence between two
        // tracks is the mix running dry. The parts differ in their mean log level and in the
        // power they carry, and either can mislead: in sparse music (a hip-hop groove) the log
        // level follows how many rests two bars happen to hold, and a side that reaches over
        // the edge of a part carries that part's power. A stretch that keeps some sound is
        // quiet music as often as not and is a stop where either measure says so; digital zero
        // is the signal lost unless both do.
        const auto stopBetweenParts = [&] {
            const double side = kStopSideBars * bar;
            const bool byPower =
                betweenParts(channels, rate, startSec, endSec, side, SideMean::Power);
            const auto byLog = [&] {
                return betweenParts(channels, rate, startSec, endSec, side, SideMean::Log);
            };
            return mean > kDigitalZeroDb ? byPower || byLog() : byPower && byLog();
        };
        const bool musical = inside && bar > 0.0 && duration >= options.silenceMinSeconds &&
                             (silenceIsRest(lf.level, lf.seconds, i, end, bar, options.silenceDb) ||
                              (duration <= kStopBars * bar && stopBetweenParts()));
        // A breakdown faded far under the silence level still holds its pad or its stabs: a
        // held note stays a spectral line and a stab rises out of the quiet at once, where the
        // signal lost leaves digital zero or a floor without lines or hits. The music of the
        // bars around turned down is the mix losing level all the same, and digital zero inside
        // a held pad, as long as a silence, is the signal lost whatever plays next to it; stabs
        // die into digital zero between their hits, and the music was there all along.
        const auto zeroShort = [&] {
            const auto [zeroFrom, zeroTo] = longestZeroStretch(level, i, end);
            return static_cast<double>(zeroTo - zeroFrom) * lf.seconds < options.silenceMinSeconds;
        };
        // A stretch too short to set against the bars around holds a quieter moment of a quiet
        // passage (a breakdown's stabs over its riser) where a note in it sounds as loud as the
        // music either side: the mix losing level lowers its notes with it.
        const bool padUnder =
            inside && duration >= options.silenceMinSeconds && !musical &&
            ((zeroShort() && holdsSteadyTone(channels[0], rate, startSec, endSec)) ||
             quietHoldsHits(level, i, end)) &&
            (longEnoughToCompare(startSec, endSec)
                 ? !sameMusicQuieter(channels, rate, startSec, endSec, bar)
                 : noteAsLoudAsAround(level, lf.seconds, i, end));
        // A stretch amid the audio only just under the silence level holds sound a listener
        // hears: a quiet moment of the music. The signal lost leaves digital zero or the floor
        // of the chain, far under any music.
        const bool barelyUnder = inside && mean > options.silenceDb - kBarelySilentDb;
        if (musical || padUnder) songsOwn.push_back({i, end});
        if (duration >= options.silenceMinSeconds && !musical && !padUnder && !barelyUnder) {
            // Digital zero with sound on either side is the signal lost, as sure as a defect
            // gets; a quiet stretch may be meant. One that opens or closes the audio is a
            // record's lead-in or tail (every finished record has one), not dead air between two
            // passages of music: listed, below the confidence shown.
            const bool lost = inside && mean <= kDigitalZeroDb;
            double confidence = lost ? 1.0 : std::min(0.5 * duration, 1.0);
            if (!inside) confidence = std::min(confidence, kDubiousConfidence);
            std::string note = formatNote(128, "%.0f dBFS for %.1f s", mean, duration);
            // Sparse music rests between its notes, and the bar beside this one rests here as
            // well, from the same note's end to the same next note, falling silent itself: what
            // is missing is one note of that bar. A song leaves a note out as often as the mix
            // loses one, and the level alone cannot tell the two apart; either way the music
            // plays on either side, so the silence is reported but not as sure.
            if (inside && bar > 0.0 &&
                restBetweenTheSameNotes(lf.level, i, end, bar / lf.seconds, options.silenceDb)) {
                appendNote(note, 128, kLeftOutNote);
                confidence = std::min(confidence, kDubiousConfidence);
            }
            const auto reach = !lost && inside && bar > 0.0
                                   ? static_cast<size_t>(std::ceil(bar / kBeatsPerBar / lf.seconds))
                                   : 0;
            found.push_back(
                {{kSilence, startSec, endSec, confidence, std::move(note)}, {i, end}, reach});
        }
        i = end;
    }
    // A quiet stretch that keeps some sound, split by no more than a beat from a silence judged
    // the music's own, is another rest of the same sparse passage (a breakdown's stabs, an intro's
    // hats, the first bars of a riser), only one that the bars around did not rest at exactly:
    // the song's own as well. The signal lost leaves digital zero wherever it lies.
    for (Found& f : found) {
        const bool besideOwn =
            f.reach > 0 && std::any_of(songsOwn.begin(), songsOwn.end(), [&](const FrameSpan& q) {
                return q.end + f.reach >= f.span.start && f.span.end + f.reach >= q.start;
            });
        if (!besideOwn) findings.push_back(std::move(f.finding));
    }
}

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

// The loudest level of frames [from, to).
float loudest(const std::vector<float>& level, size_t from, size_t to) {
    return *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(from),
                             level.begin() + static_cast<std::ptrdiff_t>(to));
}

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

// How many frames after a run the level must be back by: twenty, or a beat at the window tempo.
size_t recoveryFrames(const std::vector<double>& windowTempos, double at, double frameSeconds) {
    const double tempo = windowTempos.empty() ? 0.0 : windowTempoAt(windowTempos, at);
    if (!(tempo > 0.0)) return kRecoveryFrames;
    return std::max(kRecoveryFrames, static_cast<size_t>(std::floor(60.0 / tempo / frameSeconds)));
}

size_t minDropoutFrames(const Options& options, double frameSeconds) {
    return static_cast<size_t>(std::ceil(options.dropoutMinSeconds / frameSeconds - 1e-9));
}

} // namespace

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
    if (onTheBeat(grid, options, duration)) {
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

namespace {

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
        findings.push_back(dropoutFinding(level, run, grid, options, zeroMutes[k], g));
    }
}

// Whether the mids in the seconds from `end` on (as many as there are, up to eight) have a median
// nearer the base level `base` than the risen level `risen`.
bool stayedDown(const std::vector<double>& mids, size_t end, double base, double risen) {
    const size_t to = std::min(mids.size(), end + kFalseStartAfterSeconds);
    std::vector<double> after(mids.begin() + static_cast<std::ptrdiff_t>(end),
                              mids.begin() + static_cast<std::ptrdiff_t>(to));
    const auto mid = after.begin() + static_cast<std::ptrdiff_t>(after.size() / 2);
    std::nth_element(after.begin(), mid, after.end());
    return *mid - base < risen - *mid;
}

// Whether mids risen to `risen` at second `v` over a base `base` only come back to the level the
// music had before the base: a quieter part of the song (a half-time groove, a breakdown) and the
// full groove returning, where another track started adds to the song's own level.
bool backToEarlier(const std::vector<double>& mids, size_t v, double base, double risen) {
    if (v < kFalseStartBaseSeconds + kFalseStartEarlierSeconds) return false;
    std::vector<double> earlier(
        mids.begin() +
            static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds - kFalseStartEarlierSeconds),
        mids.begin() + static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds));
    const auto mid = earlier.begin() + static_cast<std::ptrdiff_t>(earlier.size() / 2);
    std::nth_element(earlier.begin(), mid, earlier.end());
    return *mid - base >= kFalseStartEarlierDipDb && std::abs(risen - *mid) <= kFalseStartReturnDb;
}

// Whether mids risen to `risen` over a base `base`, after staying down past second `end`, come
// back to that level over the seconds after: the fall was a quieter part of the song (a
// breakdown) between two full ones, where a track started and cut leaves the playing one at the
// level it had before the rise.
bool backToRisenLater(const std::vector<double>& mids, size_t end, double base, double risen) {
    const size_t from = end + kFalseStartAfterSeconds;
    if (from + kFalseStartLaterSeconds > mids.size()) return false;
    std::vector<double> later(mids.begin() + static_cast<std::ptrdiff_t>(from),
                              mids.begin() +
                                  static_cast<std::ptrdiff_t>(from + kFalseStartLaterSeconds));
    const auto mid = later.begin() + static_cast<std::ptrdiff_t>(later.size() / 2);
    std::nth_element(later.begin(), mid, later.end());
    return *mid - base >= kFalseStartEarlierDipDb && std::abs(risen - *mid) <= kFalseStartReturnDb;
}

// How much more one band fell than another over [from, to) s, against the seconds either side.
double bandFallSpread(const PlanarChannels& channels, uint32_t rate, double from, double to) {
    const double audio = static_cast<double>(channels[0].size()) / rate;
    const double before = std::max(0.0, from - kGapBandEdgeSeconds - kGapBandContextSeconds);
    const double after = std::min(audio, to + kGapBandEdgeSeconds + kGapBandContextSeconds);
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(before * rate),
                                               static_cast<uint64_t>(after * rate));
    std::array<double, 3> inside{}, outside{};
    size_t nIn = 0, nOut = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double t = before + static_cast<double>(r) / kBandFeatureRowsPerSecond;
        const bool in = t >= from + kGapBandEdgeSeconds && t < to - kGapBandEdgeSeconds;
        const bool out = t < from - kGapBandEdgeSeconds || t >= to + kGapBandEdgeSeconds;
        if (!in && !out) continue;
        auto& sum = in ? inside : outside;
        for (size_t b = 0; b < 3; ++b) sum[b] += rows[r][b];
        ++(in ? nIn : nOut);
    }
    if (nIn == 0 || nOut == 0) return 0.0;
    double loudest = -1e9;
    for (size_t b = 0; b < 3; ++b) loudest = std::max(loudest, outside[b] / nOut * kMidsToDb);
    double lo = 1e9, hi = -1e9;
    for (size_t b = 0; b < 3; ++b) {
        if (outside[b] / nOut * kMidsToDb < loudest - kGapBandQuietDb) continue;
        const double fall = (outside[b] / nOut - inside[b] / nIn) * kMidsToDb;
        lo = std::min(lo, fall);
        hi = std::max(hi, fall);
    }
    return hi - lo;
}

// The gaps that a smoothed level curve `smooth` shows against its wide context `wide` (both per
// frame of `g` seconds). A curve that is a running mean over a window reaches only part of the way
// down at the window's edges: its gaps are widened by up to `edgeReach` frames on either side, as
// long as the curve lies under the context.
void gapsOnCurve(const std::vector<float>& smooth, const std::vector<float>& wide, double g,
                 size_t edgeReach, const Options& options, const PlanarChannels& channels,
                 uint32_t rate, const std::vector<double>& windowTempos, Findings& findings) {
    const size_t frames = smooth.size();
    const auto bridge = static_cast<size_t>(std::floor(kGapBridgeSeconds / g));
    for (size_t i = 0; i < frames;) {
        // A gap starts where the music is quieter, not where it stopped: over the silence
        // level, or in music quiet all along (sparse, faded far down) not far under the music
        // around it.
        if (!(wide[i] - smooth[i] >= options.gapDepthDb &&
              (smooth[i] >= options.silenceDb || wide[i] - smooth[i] <= kGapQuietStartDb))) {
            ++i;
            continue;
        }
        size_t end = i;
        float depth = 0.0f;
        const auto holds = [&](size_t k) {
            return wide[k] - smooth[k] >= options.gapDepthDb - kGapHoldMarginDb;
        };
        for (;;) {
            while (end < frames && holds(end)) {
                depth = std::max(depth, wide[end] - smooth[end]);
                ++end;
            }
            // Sparse music keeps its hits in a gap, only quieter: in a gap faded down by 14 dB,
            // a heavy kick lifts the smoothed level out of it for a moment, though not up to the
            // music around it. A gap goes on across such a moment.
            size_t resume = end;
            while (resume < std::min(frames, end + bridge) && !holds(resume) &&
                   wide[resume] - smooth[resume] >= kGapBridgeUnderDb)
                ++resume;
            if (!(resume < std::min(frames, end + bridge) && holds(resume))) break;
            end = resume;
        }
        const size_t next = std::max(i + 1, end);
        size_t first = i;
        const auto under = [&](size_t k) { return wide[k] - smooth[k] >= kGapEdgeUnderDb; };
        for (size_t n = 0; n < edgeReach && first > 0 && under(first - 1); ++n) --first;
        for (size_t n = 0; n < edgeReach && end < frames && under(end); ++n) ++end;
        const double duration = static_cast<double>(end - first) * g;
        const double from = static_cast<double>(first) * g, to = static_cast<double>(end) * g;
        const double tempo = windowTempos.empty() ? 0.0 : windowTempoAt(windowTempos, from);
        // The mix losing level leaves the music under it as it was; another part of the song
        // (an intro, a breakdown) is another pattern.
        // And music plays on both sides of it: a track that fades out at the end of the audio,
        // or fades in at its start, has lost nothing. The level a gap falls from must have
        // played for a few bars, too: a recording that goes quiet a second or two in opens
        // with its intro, and one that does so just before its end closes with its outro.
        const auto side = std::min(frames, static_cast<size_t>(std::floor(kGapSideSeconds / g)));
        const auto edge = static_cast<size_t>(std::floor(kGapEdgeSeconds / g));
        const auto heard = [&](size_t a, size_t b, size_t at) {
            return *std::max_element(smooth.begin() + static_cast<std::ptrdiff_t>(a),
                                     smooth.begin() + static_cast<std::ptrdiff_t>(b)) >=
                   wide[at] - options.gapDepthDb;
        };
        const bool musicAround =
            first >= std::max(side, edge) && end + std::max(side, edge) <= frames &&
            heard(first - side, first, first) && heard(end, end + side, end - 1);
        if (duration >= options.gapMinSeconds && duration <= options.gapMaxSeconds && musicAround &&
            bandFallSpread(channels, rate, from, to) <= kGapBandSpreadDb &&
            sameMusicQuieter(channels, rate, from, to,
                             tempo > 0.0 ? kBeatsPerBar * 60.0 / tempo : 0.0))
            findings.push_back({kGap, from, to, std::min(0.4 + duration / 10.0, 1.0),
                                formatNote(96, "%.0f dB under the surrounding level for %.1f s",
                                           depth, duration)});
        i = next;
    }
}

// The level curve under a running mean of `window` frames centred on each frame; the last half
// window holds the last mean. Each mean ends half a window after its frame, so it is written
// there as soon as it is summed: no curve of the trailing means is kept beside it.
std::vector<float> smoothedLevel(const std::vector<float>& level, size_t window) {
    const size_t frames = level.size();
    const size_t lead = window / 2;
    std::vector<float> smooth(frames);
    double sum = 0.0;
    float mean = 0.0f;
    for (size_t i = 0; i < frames; ++i) {
        sum += level[i];
        if (i >= window) sum -= level[i - window];
        mean = static_cast<float>(sum / static_cast<double>(std::min(i + 1, window)));
        if (i >= lead) smooth[i - lead] = mean;
    }
    std::fill(smooth.begin() + static_cast<std::ptrdiff_t>(frames - std::min(lead, frames)),
              smooth.end(), mean);
    return smooth;
}

// The gaps on the smoothed level and on the power curve. `wide` (the level's wide context) is
// let go once read: each curve and its context are held only while their gaps are looked for.
void findGaps(const LevelFrames& lf, std::vector<float> wide, const Options& options,
              const PlanarChannels& channels, uint32_t rate,
              const std::vector<double>& windowTempos, Findings& findings) {
    const auto& level = lf.level;
    const double g = lf.seconds;
    const size_t window = std::max<size_t>(1, static_cast<size_t>(std::floor(kSmoothSeconds / g)));
    {
        const std::vector<float> smooth = smoothedLevel(level, window);
        gapsOnCurve(smooth, wide, g, 0, options, channels, rate, windowTempos, findings);
    }
    std::vector<float>().swap(wide);

    // Sparse music (a half-time beat, a hip-hop groove) lies between its hits as deep under them
    // as a gap lies under the music: the level's median is the quiet between the hits, and a gap
    // faded down by 14 dB leaves its hits about as loud as that quiet. The power the music carries
    // over a second is its hits', and a gap lowers it by as much as the fader went down.
    const size_t powerWindow =
        std::max<size_t>(1, static_cast<size_t>(std::floor(kGapPowerSeconds / g)));
    const std::vector<float> power = powerMeanCurve(level, powerWindow);
    const auto powerWide =
        heldContext(power, kWideStride, static_cast<size_t>(std::floor(kWideRadiusSeconds / g)),
                    static_cast<size_t>(std::floor(kWideExcludedSeconds / g)));
    Findings byPower;
    gapsOnCurve(power, powerWide, g, powerWindow / 2, options, channels, rate, windowTempos,
                byPower);
    const size_t onLevel = findings.size();
    for (Finding& f : byPower)
        if (std::none_of(findings.begin(), findings.begin() + static_cast<std::ptrdiff_t>(onLevel),
                         [&](const Finding& e) {
                             return e.kind == kGap && e.start < f.end && e.end > f.start;
                         }))
            findings.push_back(std::move(f));
}

// The mean level (dBFS) of the frames a finding spans.
float meanLevel(const LevelFrames& lf, const Finding& f) {
    const auto from = static_cast<size_t>(std::llround(f.start / lf.seconds));
    const auto to =
        std::min(lf.level.size(), static_cast<size_t>(std::llround(f.end / lf.seconds)));
    float sum = 0.0f;
    for (size_t i = from; i < to; ++i) sum += lf.level[i];
    return to > from ? sum / static_cast<float>(to - from) : 0.0f;
}

} // namespace

void findLevelDrops(const PlanarChannels& channels, uint32_t rate, const Options& options,
                    Findings& findings, const std::vector<double>& windowTempos) {
    if (channels.empty() || rate == 0) return;
    const LevelFrames lf = levelFrames(channels[0], rate);
    if (lf.level.size() < kMinLevelFrames) return;
    const double g = lf.seconds;
    const auto frames = [g](double seconds) {
        return static_cast<size_t>(std::floor(seconds / g));
    };
    Findings own;                          // this call's findings; the list may already hold others
    std::vector<FrameSpan> quietOfTheSong; // silences judged the music's own
    findSilences(channels, rate, lf, options, windowTempos, own, quietOfTheSong);
    // Each context curve (an hour's level is 1.4 MB a curve) is held only while it is read: the
    // near one by the dropouts, the wide one by the gaps.
    {
        const auto near = heldContext(lf.level, kNearStride, frames(kNearRadiusSeconds),
                                      frames(kNearExcludedSeconds));
        judgeDropouts(channels, rate, options, lf, near, quietOfTheSong,
                      unrepeatedRuns(lf.level, near, dropRuns(lf.level, near), g, windowTempos,
                                     minDropoutFrames(options, g)),
                      windowTempos, own);
    }
    findGaps(lf,
             heldContext(lf.level, kWideStride, frames(kWideRadiusSeconds),
                         frames(kWideExcludedSeconds)),
             options, channels, rate, windowTempos, own);

    for (auto& f : own) {
        if (f.kind == kDropout && std::any_of(own.begin(), own.end(), [&](const Finding& gap) {
                return gap.kind == kGap && gap.start - kGapMarginSeconds < f.end &&
                       gap.end + kGapMarginSeconds > f.start;
            }))
            continue;
        // Sparse music faded down rests under the silence level between its hits; inside the
        // gap, give or take the margin its edges are placed within, such a rest is the gap's,
        // not a silence of the mix. A silence that fills the whole gap is the music gone, not
        // quieter, and digital zero is the signal lost wherever it lies.
        if (f.kind == kSilence && !(meanLevel(lf, f) <= kDigitalZeroDb) &&
            std::any_of(own.begin(), own.end(), [&](const Finding& gap) {
                return gap.kind == kGap && gap.start - kGapMarginSeconds <= f.start &&
                       f.end <= gap.end + kGapMarginSeconds &&
                       f.end - f.start < gap.end - gap.start - 2.0 * kGapMarginSeconds;
            }))
            continue;
        findings.push_back(std::move(f));
    }
}

void findFalseStarts(const PlanarChannels& channels, uint32_t rate, const Options& options,
                     Findings& findings, const std::vector<double>& windowTempos,
                     SharedBandFeatures* shared) {
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>& features = (shared ? *shared : own).get();
    if (features.size() < kMinFeatureHops) return;
    const size_t seconds = features.size() / kHopsPerSecond;
    std::vector<double> mids(seconds);
    for (size_t s = 0; s < seconds; ++s) {
        double sum = 0.0;
        for (size_t h = 0; h < kHopsPerSecond; ++h) sum += features[s * kHopsPerSecond + h][1];
        mids[s] = sum / kHopsPerSecond * kMidsToDb;
    }
    const auto mean3 = [&](size_t s) { return (mids[s] + mids[s + 1] + mids[s + 2]) / 3.0; };

    size_t judgedEnd = 0;
    for (size_t v = kFalseStartFirstSecond; v + 6 < seconds;) {
        std::array<double, 7> base;
        std::copy(mids.begin() + static_cast<std::ptrdiff_t>(v - kFalseStartBaseSeconds),
                  mids.begin() + static_cast<std::ptrdiff_t>(v - 1), base.begin());
        std::sort(base.begin(), base.end());
        const double g = base[3];
        if (g < kFalseStartFloorDb) {
            ++v;
            continue;
        }
        bool held = mean3(v) >= g + options.falseStartRiseDb;
        double rise = 0.0;
        for (size_t s = v; s < v + 5; ++s) {
            held = held && mids[s] >= g + options.falseStartRiseDb - kFalseStartHeldMarginDb;
            rise = std::max(rise, mids[s] - g);
        }
        bool stepped = false;
        for (size_t s = v - kFalseStartStepLead; s <= v + 1 && !stepped; ++s)
            stepped = mids[s + kFalseStartStepSeconds] - mids[s] >= kFalseStartStepDb;
        if (!held || !stepped) {
            ++v;
            continue;
        }
        double risen = 0.0;
        for (size_t s = v; s < v + 5; ++s) risen += mids[s] / 5.0;
        // Gone: back at the base level, or three seconds each as far under the held level as a
        // track at a playing level adds. The playing track need not come back to the level it
        // had before the rise: an intro or a breakdown it was started over has moved on.
        const auto cutOff = [&](size_t i) {
            return std::max({mids[i], mids[i + 1], mids[i + 2]}) <= risen - kFalseStartFallDb;
        };
        size_t end = 0;
        for (size_t i = v + 5;
             i + 2 < seconds &&
             static_cast<double>(i) <= static_cast<double>(v) + options.falseStartMaxSeconds;
             ++i)
            if (mean3(i) <= g + kFalseStartGoneDb || cutOff(i)) {
                end = i;
                break;
            }
        if (end == 0 || !stayedDown(mids, end, g, risen)) {
            ++v;
            continue;
        }
        // Where the mids only come back to the level of the song's full part before or after a
        // quieter one, that part is what the added music is heard against.
        std::vector<SecondsSpan> songParts;
        if (backToEarlier(mids, v, g, risen))
            songParts.push_back(
                {static_cast<double>(v - kFalseStartBaseSeconds - kFalseStartEarlierSeconds),
                 static_cast<double>(v - kFalseStartBaseSeconds)});
        if (backToRisenLater(mids, end, g, risen))
            songParts.push_back(
                {static_cast<double>(end + kFalseStartAfterSeconds),
                 static_cast<double>(end + kFalseStartAfterSeconds + kFalseStartLaterSeconds)});
        // A rise judged not to be a track started and cut is judged whole: a later second of
        // the same rise, ending at the same second, reads a later part of a fade-in as its onset.
        // Music on the grid of the music around it that lifts the mids alone, or every band alike,
        // is the song's own part, and so is music that only lifts what the music either side
        // plays (a filter opening, a fill).
        const double startSec = static_cast<double>(v);
        const double endSec = static_cast<double>(end);
        double beatAdded = -1.0; // read once the shape passes, and kept for the note
        AddedMidPower added;     // likewise
        const auto songsOwn = [&] {
            const FalseStartShape shape = falseStartShape(features, v, end);
            if (!isStartedAndCut(shape)) return true;
            // The spectra first: the beat's reading costs far more.
            added = addedMidPower(channels, rate, shape.onset, shape.cut, songParts);
            // Where the audio ends before the seconds after the cut are heard, nothing says the
            // playing track went on under the music: a record's own last part before the set ends.
            if (!heardBothSides(added) || addsOnlyWhatWasPlaying(added) || playsOnPastTheCut(added))
                return true;
            beatAdded = beatAddedByPart(channels, rate, windowTempos, startSec, endSec);
            return !soundsLikeAnotherRecord(shape, beatAdded);
        };
        if (end == judgedEnd || songsOwn()) {
            judgedEnd = end;
            ++v;
            continue;
        }
        // Mids that only come back to a level the song holds before or after a quieter part are
        // the song coming back, unless the music brings notes that neither the seconds around it
        // nor that part play.
        if (!songParts.empty() && (!bringsNotesOfItsOwn(added) || playedByTheSong(added))) {
            ++v;
            continue;
        }
        // A level defect over the rise is that defect; a silence or gap in the seconds after it
        // is what the mids stayed down over, and the music either side is not the playing track.
        const bool covered = std::any_of(findings.begin(), findings.end(), [&](const Finding& f) {
            const bool quiet = f.kind == kSilence || f.kind == kGap;
            const double until =
                endSec + (quiet ? static_cast<double>(kFalseStartAfterSeconds) : 0.0);
            return (quiet || f.kind == kDropout) && f.start < until && f.end > startSec;
        });
        // A rise the record plays again, band for band, is the record's own part.
        const bool ownPart =
            !covered && heardElsewhere(features, v * kHopsPerSecond, end * kHopsPerSecond,
                                       options.falseStartRiseDb);
        if (!covered && !ownPart) {
            double confidence = std::min(0.4 + rise / kFalseStartConfidenceDb, 1.0);
            std::string note =
                formatNote(128, "another track's mids came in %.0f dB for %.0f s and went away",
                           rise, endSec - startSec);
            // What plays on the grid of the music around it may be the song's own part, so it is
            // reported but not as surely as a track started off that grid.
            if (addsNoBeatOfItsOwn(beatAdded) && !bringsNotesOfItsOwn(added)) {
                appendNote(note, 128,
                           " — on the beat of the music around it: could be the song's own");
                confidence = std::min(confidence, kDubiousConfidence);
            }
            findings.push_back({kFalseStart, startSec, endSec, confidence, std::move(note)});
        }
        v = end + 3;
    }
}

void dropGapsTheRecordRepeats(const PlanarChannels& channels, uint32_t rate, const Options& options,
                              Findings& findings, SharedBandFeatures* shared) {
    if (std::none_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.kind == kGap; }))
        return;
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>& rows = (shared ? *shared : own).get();
    const auto row = [](double seconds) {
        return static_cast<size_t>(std::max(seconds, 0.0) * static_cast<double>(kHopsPerSecond));
    };
    std::erase_if(findings, [&](const Finding& f) {
        return f.kind == kGap && heardElsewhere(rows, row(f.start), row(f.end), options.gapDepthDb);
    });
}

void runLevelsDetector(const PlanarChannels& channels, uint32_t rate, const Options& options,
                       const std::vector<double>& windowTempos, const StageReporter& reporter,
                       Findings& findings, SharedBandFeatures* features) {
    findLevelDrops(channels, rate, options, findings, windowTempos);
    findFalseStarts(channels, rate, options, findings, windowTempos, features);
    dropGapsTheRecordRepeats(channels, rate, options, findings, features);
    if (reporter) reporter(1.0, "levels");
}

} // namespace quillbarrow::scan
