#include "scan/clash/drifting_clash.h"

#include "scan/clash/clash_finding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace quillbarrow::scan {
namespace {

constexpr double kWindowSeconds = 16.0; // long enough for a 1 % drift to cross a third of a beat
constexpr double kStepSeconds = 4.0;
constexpr double kTailSeconds = 28.0; // as the fixed-phase windows stop before the end
constexpr size_t kMinBeats = 8;       // fewer beats in a window tell no train from a chance
constexpr size_t kMaskBeats = 64;     // windows up to this many beats are screened in one word
constexpr int kPhases = 32;           // phases of a beat read
constexpr double kReachPhases = 1.5;  // a train's hit lies within this many phases of its line
constexpr double kApartPhases = 3.0;  // beats where the two trains come this close are not read
constexpr double kMinRate = 0.007;    // slowest drift read, per beat
constexpr double kMaxRate = 0.025;    // fastest
constexpr double kRateStep = 0.002;
constexpr double kTypicalShare = 0.5; // a beat is struck when its hit reaches half the typical
constexpr double kMinMainRecurrence = 0.75; // share of the beats the steady train is struck on
constexpr double kMinRecurrence = 0.8;      // … and the drifting one, of those it is read on
constexpr double kMinApartShare = 0.5;      // share of the beats on which the trains lie apart
constexpr double kMinContrast = 0.6;        // over the typical phase at the same rate
constexpr double kMinLevel = 0.4;           // its typical hit over the steady train's
constexpr double kMaxRateChange = 0.005;    // between neighbouring windows of one drift
// A filter sweep or a bass swap can line a dense pattern up on a drifting line for one window;
// a second deck keeps its rate from window to window.
constexpr int32_t kMinRunWindows = 2;

double circular(double a) { // distance of a phase (in beats) from the nearest whole beat
    const double f = a - std::floor(a);
    return std::min(f, 1.0 - f);
}

// Buffers one reading reuses from rate to rate and window to window.
struct Scratch {
    std::vector<double> hits; // hits[k × beats + n]: the highest hit of beat n on line k
    std::vector<double> values;
    std::vector<char> counted;
    std::vector<double> shares;
    std::vector<OnsetPeak> strong;
};

// Calls cell(k, n, value) for each line k and beat n (beats `period` values long from `first`,
// the line of phase k lying at k + 0.5 phases) that a peak lies on.
template <class Cell>
void forEachCell(const std::vector<OnsetPeak>& peaks, double first, double period, size_t beats,
                 Cell&& cell) {
    const int reach = static_cast<int>(std::floor(kReachPhases));
    for (const OnsetPeak& p : peaks) {
        const double x = (p.position - first) / period;
        const double n = std::floor(x);
        const double phase = (x - n) * kPhases; // 0 … kPhases
        for (int d = -reach; d <= reach; ++d) {
            const int k0 = static_cast<int>(std::floor(phase)) + d;
            if (std::abs(phase - (k0 + 0.5)) > kReachPhases) continue;
            double beat = n;
            int k = k0;
            if (k < 0) k += kPhases, beat -= 1.0;
            if (k >= kPhases) k -= kPhases, beat += 1.0;
            if (beat < 0.0 || beat >= static_cast<double>(beats)) continue;
            cell(k, static_cast<size_t>(beat), p.value);
        }
    }
}

// The highest hit of every beat on each line.
void fillHits(const std::vector<OnsetPeak>& peaks, double first, double period, size_t beats,
              std::vector<double>& hits) {
    hits.assign(static_cast<size_t>(kPhases) * beats, 0.0);
    forEachCell(peaks, first, period, beats, [&](int k, size_t n, double value) {
        double& slot = hits[static_cast<size_t>(k) * beats + n];
        slot = std::max(slot, value);
    });
}

struct LineShare {
    double share = 0.0;
    double typical = 0.0; // the median hit of the beats read
};

// The share of the beats of one line (those marked in `counted`, all when it is null) struck at
// half its typical hit or more.
LineShare lineShare(const double* hits, const char* counted, size_t beats,
                    std::vector<double>& values) {
    values.clear();
    size_t silent = 0;
    for (size_t n = 0; n < beats; ++n)
        if (!counted || counted[n]) {
            values.push_back(hits[n]);
            silent += !(hits[n] > 0.0);
        }
    LineShare out;
    if (values.empty()) return out;
    const size_t middle = values.size() / 2;
    const double size = static_cast<double>(values.size());
    // Most lines are silent on most beats: their median is 0 and every hit counts.
    if (silent > middle) {
        out.share = static_cast<double>(values.size() - silent) / size;
        return out;
    }
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(middle), values.end());
    out.typical = values[middle];
    size_t struck = 0;
    for (size_t n = 0; n < beats; ++n)
        if (!counted || counted[n])
            struck += hits[n] > 0.0 && hits[n] >= kTypicalShare * out.typical;
    out.share = static_cast<double>(struck) / size;
    return out;
}

DriftReading readDrift(const std::vector<OnsetPeak>& peaks, double first, double end, double beat,
                       Scratch& scratch) {
    DriftReading out;
    if (!(beat > 0.0) || !(end > first) || peaks.empty()) return out;
    // The steady train: the line on the window's own beat that is struck most.
    const auto steadyBeats = static_cast<size_t>(std::floor((end - first) / beat));
    if (steadyBeats < kMinBeats) return out;
    fillHits(peaks, first, beat, steadyBeats, scratch.hits);
    int mainLine = 0;
    double mainWeight = -1.0;
    for (int k = 0; k < kPhases; ++k) {
        const double* row = scratch.hits.data() + static_cast<size_t>(k) * steadyBeats;
        double weight = 0.0;
        for (size_t n = 0; n < steadyBeats; ++n) weight += row[n];
        if (weight > mainWeight) mainWeight = weight, mainLine = k;
    }
    const LineShare main =
        lineShare(scratch.hits.data() + static_cast<size_t>(mainLine) * steadyBeats, nullptr,
                  steadyBeats, scratch.values);
    out.mainRecurrence = main.share;
    if (main.share < kMinMainRecurrence || !(main.typical > 0.0)) return out;
    const double mainPhase = (mainLine + 0.5) / kPhases;
    // A beat of a line that carries the second train is struck at half its typical hit, which
    // is at least kMinLevel of the steady train's: only peaks that high can strike one. Peaks
    // on the steady train itself only strike lines where they are not read.
    scratch.strong.clear();
    const double beside = (kApartPhases - kReachPhases * (1.0 + kMaxRate)) / kPhases;
    for (const OnsetPeak& p : peaks)
        if (p.value >= kTypicalShare * kMinLevel * main.typical &&
            circular((p.position - first) / beat - mainPhase) >= beside)
            scratch.strong.push_back(p);

    const int rates = static_cast<int>(std::lround((kMaxRate - kMinRate) / kRateStep));
    for (int sign : {-1, 1})
        for (int r = 0; r <= rates; ++r) {
            const double rate = sign * (kMinRate + r * kRateStep);
            const double period = beat * (1.0 + rate);
            const auto beats = static_cast<size_t>(std::floor((end - first) / period));
            if (beats < kMinBeats) continue;
            // A line can only carry the second train when it is struck on kMinRecurrence of the
            // kMinApartShare of the beats it must at least be read on: most rates of most
            // windows have none, and are passed over on a count of the beats struck by a strong
            // peak.
            const double needed = kMinRecurrence * kMinApartShare * static_cast<double>(beats);
            if (beats <= kMaskBeats) {
                std::array<uint64_t, kPhases> struck{};
                forEachCell(scratch.strong, first, period, beats, [&](int k, size_t n, double) {
                    struck[static_cast<size_t>(k)] |= uint64_t{1} << n;
                });
                const bool any = std::any_of(struck.begin(), struck.end(), [&](uint64_t m) {
                    return static_cast<double>(std::popcount(m)) >= needed;
                });
                if (!any) continue;
            }
            fillHits(peaks, first, period, beats, scratch.hits);
            scratch.shares.clear();
            scratch.counted.resize(beats);
            double best = -1.0, bestLevel = 0.0;
            for (int k = 0; k < kPhases; ++k) {
                // Beats where this line runs into the steady train are left out.
                size_t apart = 0;
                for (size_t n = 0; n < beats; ++n) {
                    const double at = ((k + 0.5) / kPhases + static_cast<double>(n)) * (1.0 + rate);
                    const bool away = circular(at - mainPhase) * kPhases >= kApartPhases;
                    scratch.counted[n] = away;
                    apart += away;
                }
                const LineShare s = lineShare(scratch.hits.data() + static_cast<size_t>(k) * beats,
                                              scratch.counted.data(), beats, scratch.values);
                scratch.shares.push_back(s.share);
                if (static_cast<double>(apart) < kMinApartShare * static_cast<double>(beats))
                    continue;
                if (s.share > best) best = s.share, bestLevel = s.typical / main.typical;
            }
            if (best < 0.0) continue;
            const double background = median(scratch.shares);
            const bool drifting = best >= kMinRecurrence && best - background >= kMinContrast &&
                                  bestLevel >= kMinLevel;
            if ((drifting && !out.drifting) ||
                (drifting == out.drifting && best - background > out.recurrence - out.background)) {
                out.rate = rate;
                out.recurrence = best;
                out.background = background;
                out.level = bestLevel;
                out.drifting = drifting;
            }
        }
    return out;
}

} // namespace

DriftReading readDrift(const std::vector<OnsetPeak>& peaks, double first, double end, double beat) {
    Scratch scratch;
    return readDrift(peaks, first, end, beat, scratch);
}

std::vector<DriftRun> driftingClashRuns(const std::vector<float>& envelope, double u,
                                        double duration, const std::vector<double>& windowTempos,
                                        double firstWindow) {
    std::vector<DriftRun> runs;
    if (!(u > 0.0) || windowTempos.empty()) return runs;
    const auto windowValues = static_cast<size_t>(std::floor(kWindowSeconds / u));
    std::vector<OnsetPeak> peaks;
    Scratch scratch;
    DriftRun open;
    double lastRate = 0.0;
    const auto close = [&] {
        if (open.steps >= kMinRunWindows) runs.push_back(open);
        open = DriftRun{};
    };
    for (double t = firstWindow; t + kTailSeconds < duration; t += kStepSeconds) {
        const double tempo = windowTempoAt(windowTempos, t);
        DriftReading reading;
        if (tempo > 0.0) {
            const size_t i = std::min(static_cast<size_t>(std::floor(t / u)), envelope.size());
            const size_t end = std::min(i + windowValues, envelope.size());
            stretchPeaks(envelope, i, end, peaks);
            reading = readDrift(peaks, static_cast<double>(i), static_cast<double>(end),
                                60.0 / tempo / u, scratch);
        }
        // One deck drifts at one rate: a window that reads another starts afresh.
        if (open.steps > 0 && (!reading.drifting || reading.rate * lastRate <= 0.0 ||
                               std::abs(reading.rate - lastRate) > kMaxRateChange))
            close();
        if (!reading.drifting) continue;
        if (open.steps == 0) open.start = t;
        ++open.steps;
        open.end = t + kWindowSeconds - kStepSeconds;
        lastRate = reading.rate;
    }
    close();
    return runs;
}

void addDriftingClashes(const std::vector<float>& envelope, double u, double duration,
                        const std::vector<double>& windowTempos, double firstWindow,
                        const Options& options, Findings& findings, size_t firstClash,
                        std::vector<std::pair<double, double>>* runs) {
    const size_t found = findings.size();
    for (const DriftRun& run :
         driftingClashRuns(envelope, u, duration, windowTempos, firstWindow)) {
        if (run.steps < kMinRunWindows || run.end - run.start < options.clashMinSeconds) continue;
        if (runs) runs->emplace_back(run.start, run.end);
        bool merged = false;
        for (size_t k = firstClash; k < found; ++k) {
            Finding& f = findings[k];
            if (f.kind != kBeatClash || f.start > run.end || f.end < run.start) continue;
            f.start = std::min(f.start, run.start);
            f.end = std::max(f.end, run.end);
            f.confidence = std::max(f.confidence, clashConfidence(run.end - run.start));
            f.note = clashNote(f.end - f.start);
            merged = true;
        }
        if (!merged) findings.push_back(clashOver(run.start, run.end));
    }
}

} // namespace quillbarrow::scan
