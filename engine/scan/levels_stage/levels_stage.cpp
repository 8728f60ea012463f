#include "scan/levels_stage/levels_stage.h"

#include "analysis/band_features.h"
#include "analysis/beat_grid.h"
#include "scan/dropout/dropout_bands.h"
#include "scan/dropout/dropout_context.h"
#include "scan/dropout/dropout_detector.h"
#include "scan/dropout/dropout_early_rest.h"
#include "scan/dropout/dropout_extent.h"
#include "scan/dropout/dropout_grid.h"
#include "scan/dropout/dropout_lost.h"
#include "scan/dropout/dropout_phrase.h"
#include "scan/dropout/dropout_rests.h"
#include "scan/dropout/dropout_rules.h"
#include "scan/dropout/dropout_stutter.h"
#include "scan/false_start/false_start_detector.h"
#include "scan/gap/gap_context.h"
#include "scan/grid/bar_places.h"
#include "scan/grid/grid_phase.h"
#include "scan/level/level_frames.h"
#include "scan/level/level_parts.h"
#include "scan/level/level_tones.h"
#include "scan/level/rest_between_notes.h"
#include "scan/note_text.h"
#include "scan/record_repeats.h"
#include "scan/shared_band_features.h"
#include "scan/silence/silence_hits.h"
#include "scan/silence/silence_rests.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

namespace quillbarrow::scan {
namespace {

constexpr size_t kMinLevelFrames = 100;      // about one second
constexpr double kNearRadiusSeconds = 2.0;   // near context: ±2 s …
constexpr size_t kNearStride = 10;           // computed every tenth frame, held in between
constexpr double kWideRadiusSeconds = 15.0;  // wide context: ±15 s …
constexpr double kWideExcludedSeconds = 3.0; // … without the 3 s around the frame
constexpr size_t kWideStride = 50;           // computed every fiftieth frame
constexpr float kBarelySilentDb = 6.0f;      // mean level of a silence this near the silence level
constexpr double kGapMarginSeconds = 0.5;    // dropouts this close to a gap belong to it
constexpr double kSmoothSeconds = 0.25;      // running mean of the gap level
constexpr double kGapHoldMarginDb = 3.0;     // a gap lasts while this much less depth holds …
constexpr double kGapBridgeSeconds = 0.5;    // … or holds again within this time, the level
constexpr double kGapBridgeUnderDb = 1.0;    // staying this much under the wide context
constexpr double kGapSideSeconds = 1.0;      // music on either side of a gap, this long
constexpr double kGapEdgeSeconds = 8.0;      // a gap lies at least this far from the audio's ends
constexpr double kGapPowerSeconds = 1.0;     // the power of the music over this long …
constexpr double kGapEdgeUnderDb = 3.0;      // … lies this far under its context at a gap's edges
constexpr double kGapQuietStartDb = 25.0;    // a gap under the silence level starts this near
// A fader pulled down lowers every band alike; a breakdown takes out the kick and bass, a filter
// sweep the highs, and the rest stays. A gap whose bands fell this much more in one than another
// is the arrangement changing, not the mix losing level. Band levels of the gap against the
// seconds either side of it, outside the gap's own edges.
constexpr double kGapBandSpreadDb = 8.0;
constexpr double kGapBandContextSeconds = 8.0;
constexpr double kGapBandEdgeSeconds = 0.5;
constexpr double kStopBars = 2.0; // the longest silence between two parts taken for a stop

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

void runLevelsDetector(const ScanReadings& r, Findings& findings) {
    findLevelDrops(r.mix, r.rate, r.options, findings, r.windowTempos);
    findFalseStarts(r.mix, r.rate, r.options, findings, r.windowTempos, r.shared);
    dropGapsTheRecordRepeats(r.mix, r.rate, r.options, findings, r.shared);
    if (const StageReporter reporter = r.reporter(kStageLevels)) reporter(1.0, "levels");
}

} // namespace quillbarrow::scan
