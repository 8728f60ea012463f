#include "scan/clash/clash_reading.h"

#include "scan/clash/clash_added_phase.h"
#include "scan/clash/clash_drift_approach.h"
#include "scan/clash/clash_drums_added.h"
#include "scan/clash/clash_finding.h"
#include "scan/clash/clash_grid.h"
#include "scan/clash/clash_grid_moves.h"
#include "scan/clash/clash_hits.h"
#include "scan/clash/clash_louder_deck.h"
#include "scan/clash/clash_opening.h"
#include "scan/clash/clash_phases.h"
#include "scan/clash/clash_reading_rules.h"
#include "scan/clash/clash_short_hats.h"
#include "scan/clash/clash_steps.h"
#include "scan/clash/clash_tr_bands.h"
#include "scan/clash/drifting_clash.h"
#include "scan/scan_timeline.h"
#include "scan/timing/timing_detectors.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <future>

namespace quillbarrow::scan {
namespace {

constexpr double kWindowStepSeconds = kClashWindowStepSeconds;
constexpr double kWindowSeconds = kClashWindowSeconds;
constexpr double kClashTailSeconds = 28.0;
constexpr int kMinBinDistance = 4; // a second phase at least a quarter beat away
// A tempo window read at twice the tempo of more of the windows within a minute of it (two 30-s
// windows either way) than read its own tempo, each within 4 %, is read at their tempo. A
// stretch of music at twice the tempo lasting longer than that is read at its own.
constexpr size_t kOctaveReach = 2;
constexpr double kOctaveTolerance = 0.04;
// The spans of beats on which both phases of a clash must recur: every beat, else every half
// bar (a backbeat's kick and snare leave beats of each bar without a hit on the beat).
constexpr std::array<int, 2> kClashSpans{1, 2};
constexpr size_t kBridgeSide = 2; // clash windows either side of one without two phases
// Short runs of clashing windows where the grid moved, this close, are one clash.
constexpr double kShortRunJoinSeconds = 8.0;

// Each window's reading depends on its own stretch alone: the windows are read side by side.
void readClashWindows(const ClashWindowSource& source, std::vector<ClashWindow>& windows,
                      size_t workers) {
    std::atomic<size_t> next{0};
    runWorkers(std::min(workers, std::max<size_t>(windows.size(), 1)),
               [&](size_t, const ThreadGroup& group) {
                   std::vector<OnsetPeak> peaks;
                   for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < windows.size();) {
                       ClashWindow& w = windows[k];
                       w.verdict =
                           readClashWindow(source, w.start, peaks, &w.addsPhase, &w.fullest);
                   }
               });
}

// The short runs whose grid moved are clashes, less those the hats keep on the grid; the ones
// kept go to `kept`.
void readShortRuns(const PlanarChannels& channels, uint32_t rate, const ClashReading& reading,
                   const std::vector<std::pair<double, double>>& shortRuns, const Options& options,
                   Findings& findings, std::vector<std::pair<double, double>>& kept) {
    const size_t first = findings.size();
    addShortRunsAcrossAMovedGrid(shortRuns, reading.env, reading.u, reading.windowTempos,
                                 reading.reach, options, findings);
    dropShortRunsTheHatsKeep(channels[0], rate, envelopeHop(rate),
                             clashRiseHops(rate, envelopeHop(rate)), reading.env, reading.u,
                             reading.windowTempos, reading.reach, findings, first, findings.size());
    for (size_t k = first; k < findings.size(); ++k)
        kept.emplace_back(findings[k].start, findings[k].end);
}

// Decks drifting through each other's beat, and grids moved across a transition.
void readDrifts(const PlanarChannels& channels, uint32_t rate, double duration,
                const Options& options, ClashReading& reading) {
    const size_t firstClash = 0;
    addDriftingClashes(reading.env, reading.u, duration, reading.windowTempos, kClashFirstWindow,
                       options, reading.clashes, firstClash, &reading.driftsHeard);
    addClashesAcrossMovedGrids(
        reading.env, reading.u, duration, reading.windowTempos, kClashFirstWindow,
        kMinDriftStepPercent, options, reading.clashes, firstClash,
        [&](double from, double to) {
            return everyBandLeansHalfABeatOn(channels[0], rate, envelopeHop(rate),
                                             clashRiseHops(rate, envelopeHop(rate)), reading.u,
                                             from, to, reading.windowTempos);
        },
        &reading.drifting);
}

// Holds the added-drum trains back until the envelope they read is there: open() lets them read
// it, close() lets them go without reading anything (too little envelope, or its reading failed).
class EnvelopeLatch {
  public:
    void open() { settle(true); }
    void close() { settle(false); }
    // Whether the envelope is there to be read; waits until that is known.
    bool wait() { return ready_.get(); }

  private:
    void settle(bool readable) {
        if (!settled_) settled_ = true, promise_.set_value(readable);
    }
    std::promise<bool> promise_;
    std::shared_future<bool> ready_ = promise_.get_future().share();
    bool settled_ = false;
};

} // namespace

std::vector<ClashWindow> clashWindows(double duration) {
    std::vector<ClashWindow> windows;
    if (duration > kClashMinAudioSeconds)
        for (double t = kClashFirstWindow;
             t == kClashFirstWindow || t + kClashTailSeconds < duration; t += kWindowStepSeconds)
            windows.push_back({t});
    return windows;
}

std::vector<double> beatOfNeighbours(const std::vector<double>& readTempos) {
    std::vector<double> tempos = readTempos;
    const size_t n = readTempos.size();
    const auto near = [](double a, double b) { return std::abs(a / b - 1.0) <= kOctaveTolerance; };
    for (size_t k = 0; k < n; ++k) {
        const double bpm = readTempos[k];
        if (!(bpm > 0.0)) continue;
        size_t same = 0, half = 0;
        const size_t from = k >= kOctaveReach ? k - kOctaveReach : 0;
        for (size_t j = from; j < n && j <= k + kOctaveReach; ++j) {
            if (!(readTempos[j] > 0.0)) continue;
            same += near(readTempos[j], bpm);
            half += near(readTempos[j], bpm / 2.0);
        }
        if (half > same) tempos[k] = bpm / 2.0;
    }
    return tempos;
}

bool windowClashes(bool added, const std::function<bool()>& hitsOfTwoDecks,
                   const std::function<bool()>& louderDeck) {
    // A deck louder than the track takes the fullest phase itself.
    return (added && hitsOfTwoDecks()) || louderDeck();
}

WindowVerdict readClashWindow(const ClashWindowSource& source, double t,
                              std::vector<OnsetPeak>& peaks, bool* addsPhase, int* fullestBin) {
    const std::vector<float>& env = source.env;
    const double u = source.u;
    const double tempo = windowTempoAt(source.windowTempos, t);
    if (!(tempo > 0.0)) return WindowVerdict::Unread;
    const size_t i = std::min(static_cast<size_t>(std::floor(t / u)), env.size());
    const size_t end = std::min(i + source.windowValues, env.size());
    const double beat = 60.0 / tempo / u; // in envelope values
    stretchPeaks(env, i, end, peaks);
    const std::vector<double> bins = phaseWeights(peaks, beat, kPhaseBins);
    if (std::all_of(bins.begin(), bins.end(), [](double w) { return w == 0.0; }))
        return WindowVerdict::Unread;
    int main = 0;
    for (int b = 1; b < kPhaseBins; ++b)
        if (bins[static_cast<size_t>(b)] > bins[static_cast<size_t>(main)]) main = b;
    const int32_t hop = envelopeHop(source.rate);
    for (const int span : kClashSpans) {
        const auto seconds =
            recurringSecondPhases(peaks, static_cast<double>(i), static_cast<double>(end), beat,
                                  kPhaseBins, main, kMinBinDistance, span);
        if (seconds.empty()) continue;
        if (fullestBin) *fullestBin = main;
        // Over half bars a track's own syncopation recurs too: there the second phase must be one
        // the music around the window does not play.
        const auto addedAround = [&] {
            return std::any_of(seconds.begin(), seconds.end(), [&](int b) {
                return secondPhaseAdded(env, i, end, beat, kPhaseBins, main, b, u);
            });
        };
        const bool added = span == 1 || addedAround();
        const bool clashing = windowClashes(
            added,
            [&] {
                return hitsOfTwoDecks(source.mono, source.rate, hop, peaks, i, end, beat,
                                      kPhaseBins, main, seconds, kMinBinDistance, span);
            },
            [&] {
                return louderDeckLaidOver(source.mono, source.rate, hop, env, peaks, i, end, beat,
                                          kPhaseBins, main, u);
            });
        // Whether the window plays a phase new to the music around it, for its run (over half
        // bars that is what `added` already read).
        if (addsPhase) *addsPhase = span == 1 ? addedAround() : added;
        return clashing ? WindowVerdict::Clash : WindowVerdict::Single;
    }
    return WindowVerdict::Single;
}

void bridgeLoneSingles(std::vector<ClashWindow>& windows) {
    const auto clashAt = [&](size_t k) {
        return k < windows.size() && windows[k].verdict == WindowVerdict::Clash;
    };
    for (size_t k = kBridgeSide; k + kBridgeSide < windows.size(); ++k) {
        if (windows[k].verdict != WindowVerdict::Single) continue;
        bool sides = true;
        for (size_t d = 1; d <= kBridgeSide; ++d) sides = sides && clashAt(k - d) && clashAt(k + d);
        if (sides) windows[k].verdict = WindowVerdict::Clash;
    }
}

void clearOpeningPhases(std::vector<ClashWindow>& windows, bool beforeClashes) {
    std::vector<bool> twoPhases;
    for (const ClashWindow& w : windows) twoPhases.push_back(w.verdict == WindowVerdict::Clash);
    const size_t opening = openingTwoPhaseWindows(twoPhases, beforeClashes);
    for (size_t k = 0; k < opening; ++k) windows[k].verdict = WindowVerdict::Single;
}

ClashRuns clashRuns(const std::vector<ClashWindow>& windows, double duration,
                    const Options& options, Findings& findings) {
    ClashRuns runs;
    ClashRun run;
    bool runAddsPhase = false; // whether a window of the run played a phase new around it
    const auto close = [&](double x) {
        if (run.start >= 0.0 && !runAddsPhase) runs.ownPhaseRuns.emplace_back(run.start, x);
        runAddsPhase = false;
        if (run.start >= 0.0 && run.length * kWindowStepSeconds < options.clashMinSeconds)
            runs.shortRuns.emplace_back(run.start, x);
        else if (run.start >= 0.0 &&
                 run.length * kWindowStepSeconds < options.clashMinSeconds + kWindowStepSeconds)
            runs.briefRuns.emplace_back(run.start, x);
        closeClashRun(run, x, options, findings);
    };
    for (const ClashWindow& w : windows) {
        if (w.verdict == WindowVerdict::Clash) {
            if (run.start < 0.0) run.start = w.start;
            ++run.length;
            runAddsPhase = runAddsPhase || w.addsPhase;
        } else {
            close(w.start);
        }
    }
    close(duration);
    return runs;
}

void addShortRunsAcrossAMovedGrid(const std::vector<std::pair<double, double>>& shortRuns,
                                  const std::vector<float>& env, double u,
                                  const std::vector<double>& windowTempos, double reach,
                                  const Options& options, Findings& findings) {
    const double minWindows = std::ceil(options.clashMinSeconds / kWindowStepSeconds);
    const double confidence = clashConfidence(minWindows * kWindowStepSeconds);
    double start = -1.0, end = -1.0;
    const auto report = [&] {
        if (start >= 0.0)
            findings.push_back({kBeatClash, start, end, confidence, clashNote(end - start)});
    };
    for (const auto& [from, to] : shortRuns) {
        const GridAcross grid = readGridAcross(env, u, from, to + reach, windowTempos);
        if (!gridMoved(grid, kMinDriftStepPercent, options.tempoChangeMinPercent)) continue;
        if (start >= 0.0 && from - end <= kShortRunJoinSeconds) {
            end = to;
            continue;
        }
        report();
        start = from, end = to;
    }
    report();
}

ClashReading readBeatClashes(const PlanarChannels& channels, uint32_t rate,
                             const std::vector<double>& readTempos, const Options& options,
                             size_t workers) {
    ClashReading reading;
    if (channels.empty() || rate == 0 || readTempos.empty() ||
        static_cast<double>(channels[0].size()) < kMinAudioSeconds * rate)
        return reading;
    TimelineSpan span("clash reading");
    const bool readsAddedDrums =
        static_cast<double>(channels[0].size()) / rate > kClashMinAudioSeconds;
    reading.windowTempos = beatOfNeighbours(readTempos);
    // Drums laid a little off a breakbeat's sixteenths add no phase the coarse fold below sees.
    // Their trains need the envelope and the audio alone, so they are read beside the windows and
    // the drifts, not after them. They read their high-band rises as they go rather than all of
    // them at once (held through the reading, those were much of the scan's highest memory), and
    // they start while the envelope is read: their rises up to the first window that needs it
    // are read meanwhile, as all of them once were.
    EnvelopeLatch envelope;
    SideTask addedTrains(
        [&] {
            addAddedDrumTrains(channels[0], rate, envelopeHop(rate), reading.env,
                               reading.windowTempos, kClashFirstWindow, reading.added, nullptr,
                               &reading.addedHeardApart, [&] { return envelope.wait(); });
        },
        readsAddedDrums);
    // Closes the latch on every way out before the task is joined: a task left waiting would
    // never be.
    struct Closer {
        EnvelopeLatch& latch;
        ~Closer() { latch.close(); }
    } closer{envelope};
    reading.env = clashOnsetEnvelope(channels, rate, envelopeHop(rate));
    if (reading.env.size() < kMinEnvelopeValues) return reading;
    envelope.open();
    reading.read = true;
    // Seconds per envelope value: the hop is whole samples (11 at 11025 Hz, 0.998 ms), so
    // treating one value as one millisecond would drift by seconds over an hour.
    reading.u = static_cast<double>(std::max<uint32_t>(1, rate / 1000)) / rate;
    const double duration = static_cast<double>(channels[0].size()) / rate;

    const ClashWindowSource source{
        channels[0],          rate,
        reading.env,          reading.u,
        reading.windowTempos, static_cast<size_t>(std::floor(kWindowSeconds / reading.u))};
    std::vector<ClashWindow> windows = clashWindows(duration);
    readClashWindows(source, windows, workers);
    for (const ClashWindow& w : windows)
        if (w.fullest >= 0) reading.windowPhases.push_back({w.start, w.fullest});
    bridgeLoneSingles(windows);
    if (!windows.empty() && windows[0].verdict == WindowVerdict::Clash) {
        std::vector<OnsetPeak> peaks;
        clearOpeningPhases(windows, readClashWindow(source, kClashFirstWindow - kWindowStepSeconds,
                                                    peaks) == WindowVerdict::Clash);
    }
    ClashRuns runs = clashRuns(windows, duration, options, reading.clashes);
    reading.ownPhaseRuns = std::move(runs.ownPhaseRuns);
    reading.briefRuns = std::move(runs.briefRuns);

    // A window reads the stretch from its start on for 8 s, 4 s past the next one's start.
    reading.reach = kWindowSeconds - kWindowStepSeconds;
    const size_t firstShortRun = reading.clashes.size();
    readShortRuns(channels, rate, reading, runs.shortRuns, options, reading.clashes,
                  reading.shortRuns);
    reading.maxStepPercent = options.tempoChangeMinPercent;
    if (duration > kClashMinAudioSeconds) readDrifts(channels, rate, duration, options, reading);
    dropClashesOnMisreadSteps(reading.env, reading.u, reading.windowTempos, reading.reach,
                              kMinDriftStepPercent, reading.clashes, 0, firstShortRun);
    // A run still open at the last window is closed at the audio's end, past what any window
    // read: the music after it is judged from where the last window's reading ends.
    reading.readEnd = windows.empty() ? duration : windows.back().start + kWindowSeconds;
    addedTrains.finish();
    return reading;
}

} // namespace quillbarrow::scan
