#include "scan/timing_jump/timing_detectors.h"

#include "analysis/envelopes.h"
#include "model/freed_memory.h"
#include "scan/beat_clash/beat_clash_detector.h"
#include "scan/grid/beat_profile.h"
#include "scan/note_text.h"
#include "scan/scan_debug.h"
#include "scan/scan_timeline.h"
#include "scan/timing_jump/timing_jump_locator.h"
#include "scan/timing_jump/timing_jump_rules.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace quillbarrow::scan {
namespace {

constexpr int32_t kWindowHops = 10;
// The timing windows: 8 s of the mix, 4 s apart.
constexpr double kWindowStepSeconds = 4.0;
constexpr double kWindowSeconds = 8.0;
constexpr double kMinAudioSeconds = 20.0;   // a shorter mix has no timing jump
constexpr size_t kMinEnvelopeValues = 4000; // nor one whose envelope is shorter

// The envelope's hop: about a millisecond.
int32_t envelopeHop(uint32_t rate) {
    return static_cast<int32_t>(std::max<uint32_t>(1, rate / 1000));
}
constexpr double kMinStrength = 1.5; // neighbours of a jump must follow their grid
// The tempos of the neighbouring tempo windows an 8-s window may fold on instead of its own: a
// change of tempo (at most 8 %), read apart by more than the readings of one tempo differ, whose
// strongest phase stands a quarter higher. Folded on a beat 3 % off, an 8-s window's hits spread
// over more than half a beat; windows of weak, busy music differ by a tenth either way.
constexpr double kNeighbourTempoReach = 0.08;
constexpr double kDistinctTempo = 0.004;
constexpr double kNeighbourTempoLead = 1.25;
// Larger phase moves are ambiguous (half a beat is a flip between the beat and the off-beat);
// 0.45 of a beat still takes in a jump of 150 ms at 176 BPM.
constexpr double kMaxJumpBeats = 0.45;
constexpr double kJumpConfidenceMs = 60.0;
constexpr double kFlatMean = 1e-9;
constexpr double kBarBeats = 4.0;
constexpr size_t kCoarseLagValues = 8; // about 8 ms: well inside a kick's onset
// Across most real jumps, even in busy breakbeats, the bars match at 0.3 and more (a jump missed
// from one window is mostly caught from the next); bars of pads before returning drums matched
// them at 0.2 at most in generated club mixes.
constexpr double kMinPatternMatch = 0.25;
// Windows' bars that still match loosely at the move (an intro's parts coming in over the same
// kicks, a fill) may hold a jump that only the music across whole bars either side confirms;
// bars that share next to nothing at it are another part of the track.
constexpr double kMinLoosePatternMatch = 0.1;
// The windows after a jump agree on a steady drift when their steps lie this close (ms); a
// smaller drift is within what windows of one grid read apart, and leaves the holds room enough.
constexpr double kSteadyDriftSpreadMs = 5.0;
constexpr double kMinSteadyDriftMs = 8.0;
// Another track's drums faded in and out over 12 bars hand the grid back within 32 s down to
// 90 BPM.
constexpr double kPassingSeconds = 32.0;

// Phase of `later` on the grid of `earlier`, ms: how far the whole pattern of a bar moved, within
// half a beat either way. Each window's strongest phase alone flips between the beat and the
// off-beat in breakbeats, and so does a pattern folded onto one beat where a kick falls half a
// beat off (drum & bass, dubstep); folded onto a bar, the kicks and snares keep their places.
double phaseMs(const PhaseWindow& earlier, const PhaseWindow& later, double u) {
    const auto maxLag = static_cast<size_t>(std::floor(earlier.bar.beat / kBarBeats / 2.0));
    return profileLag(earlier.bar, later.bar, maxLag, kCoarseLagValues) * u * 1000.0;
}

std::vector<PhaseWindow> phaseWindows(const std::vector<float>& env, double u, double duration,
                                      const std::vector<double>& windowTempos) {
    std::vector<PhaseWindow> windows;
    const size_t length = env.size();
    // The average of the strongest phase of [f, end) folded on a beat of e values.
    const auto strongestPhase = [&](size_t f, size_t end, double e) {
        double best = -1.0;
        for (size_t s = 0; static_cast<double>(s) < e; ++s) {
            if (!(f + s + 1 < end)) continue;
            double sum = 0.0;
            size_t count = 0;
            for (size_t k = 0;; ++k) {
                const size_t pos = f + s + static_cast<size_t>(static_cast<double>(k) * e);
                if (!(pos + 1 < end)) break;
                sum += env[pos];
                ++count;
            }
            const double average = count > 0 ? sum / static_cast<double>(count) : 0.0;
            best = std::max(best, average);
        }
        return best;
    };
    for (double t = 0.0; t + kWindowSeconds < duration; t += kWindowStepSeconds) {
        const double own = windowTempoAt(windowTempos, t);
        if (!(own > 0.0)) continue;
        const size_t f = static_cast<size_t>(std::floor(t / u));
        // A tempo window read across a change of tempo gives its 8-s windows near the change the
        // tempo of the other side, whose grid then drifts by a tenth of a second from one window
        // to the next; the beat that folds the window's own onsets most sharply is its beat.
        double best = -1.0, e = 0.0; // the strongest fold and its beat in envelope values
        size_t end = 0;
        for (const double seconds : {t, t - kTempoWindowSeconds, t + kTempoWindowSeconds}) {
            const bool neighbour = seconds != t;
            const double bpm = neighbour ? windowTempoAt(windowTempos, seconds) : own;
            const double apart = std::abs(bpm / own - 1.0);
            if (neighbour &&
                (!(bpm > 0.0) || apart > kNeighbourTempoReach || apart < kDistinctTempo))
                continue;
            const double beat = 60.0 / bpm / u;
            const size_t last =
                std::min(f + static_cast<size_t>(std::floor(kWindowSeconds * beat)), length);
            if (last <= f + static_cast<size_t>(std::floor(beat))) continue;
            const double phase = strongestPhase(f, last, beat);
            if (phase > (neighbour ? kNeighbourTempoLead * best : best)) {
                best = phase;
                e = beat;
                end = last;
            }
        }
        if (!(best >= 0.0)) continue;
        BeatProfile bar{f, kBarBeats * e, {}};
        bar.average.reserve(static_cast<size_t>(std::ceil(bar.beat)));
        for (size_t s = 0; static_cast<double>(s) < bar.beat && f + s + 1 < end; ++s) {
            double sum = 0.0;
            size_t count = 0;
            for (size_t k = 0;; ++k) {
                const size_t pos = f + s + static_cast<size_t>(static_cast<double>(k) * bar.beat);
                if (!(pos + 1 < end)) break;
                sum += env[pos];
                ++count;
            }
            bar.average.push_back(
                static_cast<float>(count > 0 ? sum / static_cast<double>(count) : 0.0));
        }
        double mean = 0.0;
        for (size_t k = f; k < end; ++k) mean += env[k];
        mean /= static_cast<double>(end - f);
        windows.push_back({t, u * e, mean > kFlatMean ? best / mean : 0.0, std::move(bar)});
    }
    return windows;
}

} // namespace

bool samePattern(const std::vector<PhaseWindow>& w, size_t before, size_t after, double jumpMs,
                 double u) {
    return profileMatch(w[before].bar, w[after].bar, jumpMs / 1000.0 / u) >= kMinPatternMatch;
}

std::vector<JumpCandidate> jumpCandidates(const std::vector<PhaseWindow>& w, double u,
                                          double minJumpMs) {
    const double holdLimit = minJumpMs / 2.0;
    // The phase of window a + d on window a's grid, for d = 1, 2: each is needed up to three
    // times (as a jump and in the holds of two windows), so each is measured once.
    std::array<std::vector<double>, kMaxJumpBack> lags;
    for (auto& l : lags) l.assign(w.size(), std::nan(""));
    const auto lagMs = [&](size_t a, size_t b) {
        double& lag = lags[b - a - 1][a];
        if (std::isnan(lag)) lag = phaseMs(w[a], w[b], u);
        return lag;
    };
    std::vector<JumpCandidate> candidates;
    for (size_t i = 1; i + 2 < w.size(); ++i) {
        if (w[i + 1].strength < kMinStrength) continue;
        // Windows folded on a beat a little off their music's (a recording stretched a fraction
        // of a percent from the tempo its window reads) see its pattern move by the same few ms
        // from each window to the next: that steady drift, where the windows after agree on it,
        // is no move of the grid.
        double drift = 0.0;
        if (i + 3 < w.size()) {
            std::array<double, 3> steps = {lagMs(i, i + 1), lagMs(i + 1, i + 2),
                                           lagMs(i + 2, i + 3)};
            std::sort(steps.begin(), steps.end());
            if (steps[2] - steps[0] <= kSteadyDriftSpreadMs &&
                std::abs(steps[1]) >= kMinSteadyDriftMs && std::abs(steps[1]) < minJumpMs)
                drift = steps[1];
        }
        const auto moved = [&](size_t a, size_t b) {
            return lagMs(a, b) - static_cast<double>(b - a) * drift;
        };
        // A window whose bars hold off-beat hits as strong as the beat's (a bass on the
        // off-beat, a breakdown's hats) may read half a beat away, and one of even sixteenth
        // hats a quarter of a beat: that says nothing about the grid, which holds where the
        // other window after it reads no move at all.
        const double halfBeatMs = w[i].beat * 1000.0 / 2.0;
        const auto still = [&](size_t b) { return std::abs(moved(i, b)) < holdLimit; };
        const auto flipped = [&](size_t b) {
            const double off = std::abs(moved(i, b));
            return std::abs(off - halfBeatMs) < holdLimit ||
                   std::abs(off - halfBeatMs / 2.0) < holdLimit;
        };
        const bool holds =
            (still(i + 1) && (still(i + 2) || flipped(i + 2))) || (flipped(i + 1) && still(i + 2));
        if (!holds) continue;
        JumpCandidate c{i, {}};
        bool any = false;
        for (size_t back = 1; back <= kMaxJumpBack; ++back) {
            double& jump = c.jumps[back - 1];
            jump = std::nan("");
            if (back > i || w[i - back].strength < kMinStrength) continue;
            const double seen = moved(i - back, i);
            if (!(std::abs(seen) <= kMaxJumpBeats * w[i - back].beat * 1000.0 &&
                  std::abs(seen) >= minJumpMs))
                continue;
            const double match = profileMatch(w[i - back].bar, w[i + 1].bar,
                                              (lagMs(i - back, i) + drift) / 1000.0 / u);
            if (match < kMinLoosePatternMatch) continue;
            jump = seen;
            // The window three back only confirms a move the nearer windows flag: read from
            // there alone, the same move is mostly read from nearer by the next window.
            any = any || back < kMaxJumpBack;
            c.needsSameMusic[back - 1] = match < kMinPatternMatch;
        }
        if (any) candidates.push_back(c);
    }
    return candidates;
}

double confirmedStep(double stepMs, double jump, double beatMs) {
    for (const double reading : {stepMs, stepMs - beatMs / 2.0, stepMs + beatMs / 2.0})
        if (std::abs(reading - jump) <= kLocateAgreementMs) return reading; // never for NaN
    return std::nan("");
}

std::optional<PassingPhase> passingPhase(const std::vector<PhaseWindow>& w, double u, size_t before,
                                         size_t after, double jumpMs) {
    const double limit = std::abs(jumpMs) / 3.0;
    const auto near = [&](size_t earlier, size_t later) {
        if (w[later].strength < kMinStrength || w[earlier].strength < kMinStrength) return false;
        const double lag = phaseMs(w[earlier], w[later], u);
        return std::abs(lag) < limit && samePattern(w, earlier, later, lag, u);
    };
    // Two windows in a row back on the other grid, so that one window's stray reading does not
    // undo a jump.
    for (size_t k = after + 2;
         k + 1 < w.size() && w[k + 1].start <= w[after].start + kPassingSeconds; ++k)
        if (near(before, k) && near(before, k + 1))
            return PassingPhase{w[after].start, w[k].start, jumpMs / 1000.0};
    for (size_t k = before; k-- > 1 && w[k - 1].start >= w[before].start - kPassingSeconds;)
        if (near(k, after) && near(k - 1, after))
            return PassingPhase{w[k + 1].start, w[after].start, jumpMs / 1000.0};
    return std::nullopt;
}

void releaseBarsOutOfReach(std::vector<PhaseWindow>& w,
                           const std::vector<JumpCandidate>& candidates) {
    std::vector<bool> read(w.size(), false);
    for (const JumpCandidate& c : candidates) {
        if (c.window >= w.size()) continue;
        // passingPhase looks from the furthest window a jump is measured from back, and from the
        // candidate on, each as far as a passing phase lasts.
        const size_t first = c.window - std::min(c.window, kMaxJumpBack);
        const double from = w[first].start - kPassingSeconds;
        const double to = w[c.window].start + kPassingSeconds;
        for (size_t k = first + 1; k-- > 0 && w[k].start >= from;) read[k] = true;
        for (size_t k = first; k < w.size() && w[k].start <= to; ++k) read[k] = true;
    }
    for (size_t k = 0; k < w.size(); ++k)
        if (!read[k]) std::vector<float>().swap(w[k].bar.average);
}

namespace {

// The step the locator confirms of the move candidate `c` read from `back` windows back; NaN
// where it does not. The windows' reading only flags the move; the step the locator confirms is
// the jump, and one smaller than the smallest reported is none.
double stepFrom(const JumpCandidate& c, const TimingJump& located, size_t back, double minJumpMs) {
    const double reading =
        confirmedStep(located.step * 1000.0, c.jumps[back - 1], located.beat * 1000.0);
    if (std::isnan(reading) || std::abs(reading) < minJumpMs ||
        (c.needsSameMusic[back - 1] && !located.sameMusic && !timingJumpPinned(located)))
        return std::nan("");
    return reading;
}

} // namespace

std::vector<PassedMove> reportJumps(const std::vector<PhaseWindow>& w, double u,
                                    const std::vector<JumpCandidate>& candidates,
                                    const std::vector<TimingJump>& located, double minJumpMs,
                                    Findings& findings,
                                    std::vector<std::pair<size_t, double>>& reported) {
    std::vector<PassedMove> passed;
    size_t skipUntil = 0; // the two windows after a reported jump are not compared again
    // Whether candidate k confirms its move from a window within two of it.
    const auto nearlyRead = [&](size_t k) {
        if (k >= candidates.size() || !located[k].valid) return false;
        for (size_t back = 1; back < kMaxJumpBack; ++back)
            if (!std::isnan(stepFrom(candidates[k], located[k], back, minJumpMs))) return true;
        return false;
    };
    for (size_t k = 0; k < candidates.size(); ++k) {
        const JumpCandidate& c = candidates[k];
        if (c.window < skipUntil || !located[k].valid) continue;
        double step = std::nan("");
        size_t stepBack = 1;
        // The window just before a jump may hold part of it, and then reads the grid coming back
        // where the window two back, clear of the jump, does not: a move read as a passing phase
        // from there passed by only when no window further back confirms the jump.
        std::vector<PassedMove> phases;
        for (size_t back = 1; back <= kMaxJumpBack && std::isnan(step); ++back) {
            // A move read from three windows back only, clear of both windows that hold part
            // of the jump, confirms a jump where the nearer windows heard no phase pass by, the
            // next window does not read it from nearer (and so place it better), and no phase
            // passing by explains it; reaching that far, it declares no passing phase itself.
            const bool farthest = back == kMaxJumpBack;
            if (farthest && (!phases.empty() ||
                             (k + 1 < candidates.size() &&
                              candidates[k + 1].window == c.window + 1 && nearlyRead(k + 1))))
                break;
            const double reading = stepFrom(c, located[k], back, minJumpMs);
            if (std::isnan(reading)) continue;
            const double jump = c.jumps[back - 1];
            // Music that is the same either side, moved, has jumped whatever phases passed by.
            const auto phase = located[k].sameMusic
                                   ? std::nullopt
                                   : passingPhase(w, u, c.window - back, c.window, jump);
            if (scanDebug())
                std::fprintf(stderr, "jump at %.0f from %zu back: step %+.1f ms%s\n",
                             w[c.window].start, back, reading, phase ? ", a phase passing by" : "");
            if (phase && farthest) break;
            if (phase) {
                phases.push_back({*phase, jump});
            } else {
                step = reading;
                stepBack = back;
            }
        }
        if (std::isnan(step)) {
            // The windows just after a passing phase see the same move from one window later,
            // where the grid it hands back may lie beyond reach.
            if (!phases.empty()) skipUntil = c.window + 3;
            passed.insert(passed.end(), phases.begin(), phases.end());
            continue;
        }
        // Bars the same either side, moved, are no other deck's drums leaving: such a jump is
        // no passing phase's edge, whatever size passed by beside it.
        if (!located[k].sameMusic) reported.emplace_back(findings.size(), w[c.window].start);
        // Read from three back, the jump may lie in the window two back.
        const size_t first = c.window - (stepBack == kMaxJumpBack ? 2 : 1);
        // confirmedStep hands back the locator's own step when it reads the move as it is.
        const bool readHalfBeatOff = step != located[k].step * 1000.0;
        double sure = timingJumpConfidence(step, located[k], kJumpConfidenceMs);
        if (!(located[k].acrossMatch > 0.0)) sure = std::min(sure, kUnmatchedBarsConfidence);
        if (readHalfBeatOff && scanDebug())
            std::fprintf(stderr, "jump at %.0f: the locator reads it %+.1f ms, half a beat off\n",
                         w[c.window].start, located[k].step * 1000.0);
        if (scanDebug())
            std::fprintf(stderr,
                         "jump found %.2f-%.2f: step %+.1f conf %.2f same %d across %.2f steady "
                         "%.2f bands %d turn %.2f at %.2f back %zu half %d\n",
                         w[first].start, w[c.window].start + kLocateTailSeconds, step, sure,
                         located[k].sameMusic, located[k].acrossMatch, located[k].sidesSteady,
                         located[k].bandsAgreeing, located[k].turnShare, located[k].at, stepBack,
                         readHalfBeatOff);
        findings.push_back({kTimingJump, w[first].start, w[c.window].start + kLocateTailSeconds,
                            readHalfBeatOff ? std::min(sure, kHalfBeatReadConfidence) : sure,
                            formatNote(96, "beats land %+.0f ms from before", step), step});
        skipUntil = c.window + 3;
    }
    return passed;
}

void dropPassingEdges(Findings& findings, const std::vector<std::pair<size_t, double>>& reported,
                      const std::vector<PassedMove>& passed) {
    std::vector<size_t> edges;
    for (const auto& [index, window] : reported) {
        const double stepMs = std::abs(findings[index].magnitude);
        for (const PassedMove& p : passed) {
            const bool atEdge = std::abs(window - p.stretch.start) <= kWindowStepSeconds ||
                                std::abs(window - p.stretch.end) <= kWindowStepSeconds;
            if (atEdge && std::abs(stepMs - std::abs(p.moveMs)) <= std::abs(p.moveMs) / 3.0) {
                edges.push_back(index);
                break;
            }
        }
    }
    for (auto it = edges.rbegin(); it != edges.rend(); ++it)
        findings.erase(findings.begin() + static_cast<ptrdiff_t>(*it));
}

void findTimingJumps(const PlanarChannels& channels, uint32_t rate,
                     const std::vector<double>& readTempos, const Options& options,
                     Findings& findings, size_t workers, std::vector<PassingPhase>* passing,
                     const std::function<void()>& envelopeGone) {
    if (channels.empty() || rate == 0 || readTempos.empty() ||
        static_cast<double>(channels[0].size()) < kMinAudioSeconds * rate)
        return;
    std::vector<float> env;
    {
        TimelineSpan span("jump envelope");
        env = lowBandEnvelope(channels, rate, 0, static_cast<int64_t>(channels[0].size()),
                              envelopeHop(rate), kWindowHops, true);
    }
    if (env.size() < kMinEnvelopeValues) return;
    const double u = static_cast<double>(std::max<uint32_t>(1, rate / 1000)) / rate;
    const double duration = static_cast<double>(channels[0].size()) / rate;
    // Bars of a slow reading of half-time drums hold a bar and a third of the pattern, whose
    // windows then never line up with one another.
    const std::vector<double> windowTempos =
        trueWindowTempos(readTempos, [&](size_t k, double bpm) {
            const auto value = [&](double seconds) {
                return std::min(static_cast<size_t>(std::floor(seconds / u)), env.size());
            };
            const double from = kTempoWindowSeconds * static_cast<double>(k);
            return trueReading(env, value(from), value(from + kTempoWindowSeconds), bpm, u);
        });
    auto w = phaseWindows(env, u, duration, windowTempos);
    // The locator reads the audio itself: the envelope (14 MB an hour) is not held through it.
    std::vector<float>().swap(env);
    if (w.size() < 4) {
        if (envelopeGone) envelopeGone();
        return;
    }

    // Which windows are candidates does not depend on the locator, so the locator (two beat
    // grids each) runs for all of them side by side; the walk then skips as it would.
    const std::vector<JumpCandidate> candidates = jumpCandidates(w, u, options.timingJumpMinMs);
    if (scanDebug())
        for (size_t i = 0; i < w.size(); ++i)
            std::fprintf(stderr, "jump window %.0f beat %.1f ms strength %.2f lag %+.1f ms\n",
                         w[i].start, w[i].beat * 1000.0, w[i].strength,
                         i > 0 ? phaseMs(w[i - 1], w[i], u) : 0.0);
    // The bars are held through the locator only where the walk after it reads them; the heaps'
    // pages they leave are handed back, not kept for whatever the threads allocate next.
    releaseBarsOutOfReach(w, candidates);
    releaseFreedMemory();
    if (envelopeGone) envelopeGone();
    std::vector<TimingJump> located(candidates.size());
    std::atomic<size_t> next{0};
    runWorkers(std::min(workers, candidates.size()), [&](size_t, const ThreadGroup& group) {
        for (size_t k; !group.stopping() && (k = next.fetch_add(1)) < candidates.size();) {
            TimelineSpan span("jump locate");
            const size_t i = candidates[k].window;
            located[k] =
                locateTimingJump(channels, rate, w[i - 1].start, w[i].start + kLocateTailSeconds,
                                 windowTempoAt(windowTempos, w[i].start));
        }
    });

    if (scanDebug()) {
        for (size_t k = 0; k < candidates.size(); ++k)
            std::fprintf(stderr,
                         "jump candidate %.0f jumps %+.1f/%+.1f ms: located %d step %+.1f ms "
                         "same music %d\n",
                         w[candidates[k].window].start, candidates[k].jumps[0],
                         candidates[k].jumps[1], located[k].valid, located[k].step * 1000.0,
                         located[k].sameMusic);
    }
    std::vector<std::pair<size_t, double>> reported; // each jump's finding and new grid's window
    const size_t firstJump = findings.size();
    const std::vector<PassedMove> passed =
        reportJumps(w, u, candidates, located, options.timingJumpMinMs, findings, reported);
    dropPassingEdges(findings, reported, passed);
    dropJumpsReadAgain(findings, firstJump, w, candidates);
    if (passing)
        for (const PassedMove& p : passed) passing->push_back(p.stretch);
}

void runTimingDetector(const ScanReadings& r, Findings& findings) {
    // The clashes read the kicks alone, beside the jumps rather than after them, where they
    // would end the scan alone.
    Findings clashes;
    std::optional<SideTask> clashReading; // destroyed before what it reads: joins its thread
    clashReading.emplace([&] {
        TimelineSpan span("clashes");
        findBeatClashes(r.mix, r.rate, r.windowTempos, r.options, clashes);
    });
    findTimingJumps(r.mix, r.rate, r.windowTempos, r.options, findings, r.workers);
    if (const StageReporter reporter = r.reporter(kStageTiming)) reporter(1.0, "timing");
    clashReading->finish();
    findings.insert(findings.end(), clashes.begin(), clashes.end());
    if (const StageReporter reporter = r.reporter(kStageClash)) reporter(1.0, "clash");
}

} // namespace quillbarrow::scan
