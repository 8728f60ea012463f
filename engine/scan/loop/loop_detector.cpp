#include "scan/loop/loop_detector.h"

#include "analysis/join_measures.h"
#include "scan/loop/echo_decay.h"
#include "scan/loop/strided_correlation.h"
#include "scan/note_text.h"
#include "scan/scan_timeline.h"
#include "scan/shared_band_features.h"
#include "scan/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

namespace quillbarrow::scan {
namespace {

constexpr double kMinAudioSeconds = 20.0;
constexpr double kRowsPerSecond = 25.0;
constexpr size_t kPositionStep = 5;  // a position every 0.2 s
constexpr size_t kMinRowsAhead = 50; // positions need 2 s of rows after them
constexpr size_t kProgressHops = 500;
// Rows per unit of work: fixed and a multiple of the position step, so the positions and the
// result do not depend on the number of workers. Ten seconds: the loops are the longest stage,
// and with short units the last ones handed out at the end of the scan end close together.
constexpr size_t kStretchRows = 250;
constexpr int32_t kLengths[] = {3, 4, 6, 8, 12, 16}; // beats, tried in this order
// Lengths tried when none of those repeats, and the fewest cycles a loop found with them has.
constexpr int32_t kHalfReadLengths[] = {2, 1};
constexpr int32_t kHalfReadCycles = 4;
constexpr double kHalfReadTempo = 100.0; // BPM: half of any club tempo lies below
constexpr int32_t kMaxDoubledBeats = 8;  // lengths up to this are tried at twice the length
constexpr double kDoubledMidsLead = 0.03;
constexpr double kMinScore = 0.5;
constexpr double kMinCycleRows = 8;
constexpr double kCoarseMatch = 0.6; // coarse waveform check before aligning
constexpr int kCoarseOffset = 16;    // samples
constexpr int kMaxLag = 22;          // alignment lags −22 … 22 samples …
constexpr int kLagStep = 2;          // … in steps of 2, then
constexpr int kOddReach = 3;         // the odd lags within 3 samples of the best
constexpr size_t kCoarseStride = 4;
constexpr size_t kAlignStride = 3;
constexpr size_t kMinCoarseSamples = 20;
constexpr double kAlignSlack = 0.01;
constexpr double kBassHz = 200.0;
constexpr double kMidsHighHz = 2000.0;
constexpr double kEnergyFloor = 1e-12;
constexpr double kFlat = 1e-12;
constexpr double kMergeSlackSeconds = 0.5;
// A loop found at a position may have started up to a cycle later (the material before it
// shares its drums) and may repeat a shorter cycle than the length that first matched: the found
// cycle divided by one of these, shortest first. The division need not give whole beats of the
// window tempo, which may read ¾ or ⅔ of the beat (a one-beat loop is then ¾ of a beat).
constexpr int32_t kCycleDivisors[] = {16, 12, 9, 8, 6, 4, 3, 2};
constexpr double kMinShortCycleBeats = 0.5; // of the window tempo
constexpr double kMaxShortLoopBeats = 2.0;  // loops the lengths themselves cannot see
constexpr int32_t kShortCycleCoverage = 2;  // a shorter cycle must span two found cycles
constexpr double kWholeBeatSlack = 0.02;    // a cycle this close to whole beats is named so
// Placing the start: a window of this length must repeat one cycle later …
constexpr double kStartWindowSeconds = 0.2;
constexpr double kStartSearchBefore = 0.2; // … searched from this long before the position
constexpr double kStartCoarseStep = 0.02;  // in these steps, then sample by sample in
constexpr size_t kStartFineStride = 11;    // steps of 1 ms
constexpr double kStartMatchSlack = 0.01;  // correlation below the loop's own that still repeats
constexpr double kCycleLagShare = 0.005;   // cycle alignment searched ±0.5 % of the cycle …
constexpr size_t kCycleLagStride = 3;      // … on every third sample
// The least waveform and mid-band correlation of two cycles of the same audio: a residual about
// 17 dB (waveform) and 10 dB (mids, where less of the energy lies) below the cycle.
constexpr double kFrozenWave = 0.99;
constexpr double kFrozenMids = 0.95;
// Alike cycles of a loop that need not be the same audio.
constexpr int32_t kLooseCycles = 1;
// A loop is heard as one left running where the track plays for this long (and at least a cycle)
// before it and after it …
constexpr double kTrackAroundSeconds = 10.0;
// … and where it ends with a jump back into the track: the mids of the beats after it against
// those of its last beats, over this many beats of the window tempo (the loop, when shorter; a
// cycle, when longer), repeat less well than this. Else it may be the track's own repetition,
// reported below the confidence shown by default.
constexpr double kEndingBeats = 8.0;
constexpr double kPhraseGoesOn = 0.65;
constexpr size_t kEndingStride = 2;
constexpr double kTracksOwnConfidence = 0.5;
// A loop of fewer cycles than this is not told by its count alone (its score has not reached
// the count's full share); the cycles either side of it tell. A loop left running is cut out of
// the track, whose bars go on with the cell's pattern before and after it: one of them repeats it
// at least this well (waveform, best lag), but less well than the loop's own alike cycles.
constexpr int32_t kFewCycles = 6;
constexpr double kCellGoesOn = 0.4;
// Only a cell shorter than a bar is heard alike in the beats before and after it: over a bar or
// more the track's chords and bass move on, and its neighbours differ from a loop's cell as much
// as from a part of its own.
constexpr double kBarBeats = 4.0;
// A loop of few short cycles over a held sound: the cycle read this many beats later (between the
// sixteenths, so that no hit of the music lines up with itself) still matches this well.
constexpr double kOffGridBeats = 0.375;
constexpr double kHeldSoundMatch = 0.5;
// Cycles alternate when every other one repeats with a residual (1 − waveform correlation) at
// least this many times smaller than neighbours do; residuals under the floor (−40 dB, far under
// what lossy coding leaves) are the same audio. Three cycles show it.
constexpr double kAlternationRatio = 4.0;
constexpr double kSameAudioResidual = 1e-4;
constexpr int32_t kAlternationCycles = 3;
constexpr double kAlignedLowHz = 1000.0;

double energy(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return sum + kEnergyFloor;
}

// A loop left running repeats the whole mix: its cycles differ by no more than the recording
// chain adds (lossy coding keeps the waveform within about −20 dB). A track's own repetition does
// not: a drum loop copied under music that goes on, or a pattern replayed with its effects
// running on, leaves the parts around it changing from cycle to cycle.
bool frozen(const CycleMeasures& m) {
    return m.wave >= kFrozenWave && m.mids >= kFrozenMids;
}

bool alike(const CycleMeasures& m, const Options& o) {
    return m.wave >= o.loopWaveMatch && m.mids >= o.loopMidsMatch;
}

// The cycles of one loop under test: start S and length P in samples, and the mid-band energy
// of its first cycle, measured on first need.
class CycleComparer {
  public:
    CycleComparer(const LoopContext& context, size_t start, size_t period)
        : c_(context), o_(*context.options), start_(start), period_(period) {
        kept_.reserve(kKeptBands);
    }

    CycleMeasures compare(size_t a, size_t b, bool changeAllowed) {
        const auto& x = c_.samples;
        const size_t P = period_;
        const size_t A = start_ + a * P;
        const size_t B = start_ + b * P;
        CycleMeasures m;
        if (B + P + kMaxLag > x.size() || B < static_cast<size_t>(kMaxLag)) return m;

        // Coarse: every fourth sample of about the first quarter, three offsets.
        const size_t quarter = std::max<size_t>(P / 4, 4);
        m.wave = 0.0;
        if (P >= kMinCoarseSamples) {
            const float* at[] = {x.data() + B - kCoarseOffset, x.data() + B,
                                 x.data() + B + kCoarseOffset};
            m.wave = bestCorrelationNear(x.data() + A, at, std::size(at), quarter, kCoarseStride,
                                         kCoarseMatch);
        }
        if (!changeAllowed && m.wave < kCoarseMatch) return m;

        if (m.wave >= kCoarseMatch) {
            const auto [lag, best] =
                bestLagReaching(x.data() + A, x.data() + B, P, o_.loopWaveMatch - kAlignSlack);
            if (best >= o_.loopWaveMatch - kAlignSlack) {
                m.wave = correlation(x.data() + A, x.data() + B + lag, P, 1);
                if (m.wave >= o_.loopWaveMatch) {
                    const auto [midsA, midsB] = filtered(Band{A, P, kBassHz, kMidsHighHz},
                                                         {B + lag, P, kBassHz, kMidsHighHz});
                    m.mids = correlation(midsA->data(), midsB->data(), P, 1);
                }
            } else {
                m.wave = best;
            }
        }

        if (changeAllowed && !alike(m, o_)) {
            const auto [bassA, bassB] =
                filtered(Band{A, P, 0.0, kBassHz}, {B - kMaxLag, P + 2 * kMaxLag, 0.0, kBassHz});
            const auto [lag, best] = bestLag(bassA->data(), bassB->data() + kMaxLag, P);
            (void)best;
            m.bass = correlation(bassA->data(), bassB->data() + kMaxLag + lag, P, 1);
            if (m.bass >= o_.loopBassMatch) {
                const Band later{B + lag, P, kBassHz, kMidsHighHz};
                double laterEnergy = 0.0;
                if (!firstMidsEnergy_) {
                    const auto [first, after] =
                        filtered(Band{start_, P, kBassHz, kMidsHighHz}, later);
                    firstMidsEnergy_ = energy(*first);
                    laterEnergy = energy(*after);
                } else {
                    laterEnergy = energy(*filtered(later, later).first);
                }
                m.midsChangeDb = 10.0 * std::log10(laterEnergy / *firstMidsEnergy_);
            }
        }
        return m;
    }

  private:
    // The lag −22 … 22 (step 2, then the odd lags near the best) at which every third sample of
    // a best matches b; b must allow reading 22 samples either side.
    std::pair<ptrdiff_t, double> bestLag(const float* a, const float* b, size_t count) const {
        // The sums of a are the same at every lag.
        const SideSums as = sideSums(a, count, kAlignStride);
        constexpr size_t kLags = kMaxLag / kLagStep * 2 + 1;
        double r[kLags];
        correlationsAtLags(as, a, b, count, kAlignStride, -kMaxLag, kLagStep, kLags, r);
        return evenThenOddLag([&](ptrdiff_t lag) {
            return lag % kLagStep == 0 ? r[static_cast<size_t>((lag + kMaxLag) / kLagStep)]
                                       : correlationWith(as, a, b + lag, count, kAlignStride);
        });
    }

    // As bestLag where only a lag whose correlation reaches `least` matters: the odd lags are
    // summed with the even ones, so that a pair of cycles that differs is given up on part of its
    // points. The lag and correlation are bestLag's when it reaches `least`, else below it.
    std::pair<ptrdiff_t, double> bestLagReaching(const float* a, const float* b, size_t count,
                                                 double least) const {
        constexpr size_t kAllLags = 2 * kMaxLag + 1;
        double r[kAllLags];
        if (!correlationsAtLagsReaching(a, b, count, kAlignStride, -kMaxLag, 1, kAllLags, least, r))
            return {0, -1.0};
        return evenThenOddLag([&](ptrdiff_t lag) { return r[static_cast<size_t>(lag + kMaxLag)]; });
    }

    // The best of the even lags −22 … 22 by `at` (the correlation at a lag), then of the odd lags
    // within 3 samples of it. A loop repeated sample for sample may drift by an odd number of
    // samples per cycle. One sample off, cymbals and hats already decorrelate, and the fine
    // structure of their correlation can put the best even lag up to three samples from the true
    // one: the odd lags around it settle it.
    template <class At> static std::pair<ptrdiff_t, double> evenThenOddLag(const At& at) {
        ptrdiff_t bestLag = 0;
        double best = -2.0;
        for (ptrdiff_t lag = -kMaxLag; lag <= kMaxLag; lag += kLagStep)
            if (const double r = at(lag); r > best) best = r, bestLag = lag;
        const ptrdiff_t coarse = bestLag;
        for (ptrdiff_t lag = coarse - kOddReach; lag <= coarse + kOddReach; lag += kLagStep) {
            if (lag < -kMaxLag || lag > kMaxLag) continue;
            if (const double r = at(lag); r > best) best = r, bestLag = lag;
        }
        return {bestLag, best};
    }

    // `count` samples from `from`, in a band.
    struct Band {
        size_t from, count;
        double highPass, lowPass;
        bool operator==(const Band&) const = default;
    };

    // Two segments of the audio, filtered side by side where neither was kept and both are of
    // one band. A segment is often asked for again by the next comparison of the loop (a cycle
    // that matched becomes the reference, the first cycle's mids are its energy's), so the last
    // few are kept.
    std::pair<const std::vector<float>*, const std::vector<float>*> filtered(const Band& a,
                                                                             const Band& b) {
        Kept* ka = find(a);
        Kept* kb = a == b ? ka : find(b);
        const bool oneBand = a.highPass == b.highPass && a.lowPass == b.lowPass;
        if (!ka && !kb && !(a == b) && oneBand) {
            auto both = bandFilterSegments(c_.samples, {a.from, b.from}, {a.count, b.count},
                                           c_.rate, a.highPass, a.lowPass);
            ka = keep(a, std::move(both[0]), nullptr);
            kb = keep(b, std::move(both[1]), ka);
        }
        if (!ka) ka = keep(a, filterOne(a), kb);
        if (a == b) kb = ka;
        if (!kb) kb = keep(b, filterOne(b), ka);
        return {&ka->samples, &kb->samples};
    }

    std::vector<float> filterOne(const Band& band) const {
        return bandFilterSegment(c_.samples, band.from, band.count, c_.rate, band.highPass,
                                 band.lowPass);
    }

    struct Kept {
        Band band;
        std::vector<float> samples;
        size_t used = 0; // when last asked for
    };
    static constexpr size_t kKeptBands = 6;

    Kept* find(const Band& band) {
        for (Kept& k : kept_)
            if (k.band == band) {
                k.used = ++uses_;
                return &k;
            }
        return nullptr;
    }

    // Keeps a filtered band in place of the one least recently asked for (never `spare`).
    Kept* keep(const Band& band, std::vector<float> samples, const Kept* spare) {
        Kept* slot = nullptr;
        if (kept_.size() < kKeptBands) {
            slot = &kept_.emplace_back();
        } else {
            for (Kept& k : kept_)
                if (&k != spare && (!slot || k.used < slot->used)) slot = &k;
        }
        slot->band = band;
        slot->samples = std::move(samples);
        slot->used = ++uses_;
        return slot;
    }

    const LoopContext& c_;
    const Options& o_;
    size_t start_;
    size_t period_;
    std::optional<double> firstMidsEnergy_;
    std::vector<Kept> kept_; // reserved: a pointer to an entry stays valid
    size_t uses_ = 0;
};

double score(const LoopMatch& m) {
    return 0.5 * std::clamp((m.mids - 0.7) * 4.0, 0.0, 1.0) + 0.5 * std::min(m.cycles / 6.0, 1.0);
}

// The note of a loop whose cycle is `beats` beats of the window tempo: whole beats as such, a
// cycle that is not (the window tempo misread the beat) to three digits; `doubt`, when given,
// says why the loop may be the track's own repetition.
std::string loopNote(const LoopMatch& m, double beats, const char* doubt) {
    constexpr size_t kNoteBuffer = 160;
    const double whole = std::round(beats);
    std::string length = std::abs(beats - whole) <= kWholeBeatSlack * beats
                             ? formatNote(kNoteBuffer, "%d", static_cast<int>(whole))
                             : formatNote(kNoteBuffer, "%.3g", beats);
    std::string note =
        formatNote(kNoteBuffer, "%s-beat loop × %d (bass %.0f %%, mids %.0f %% alike",
                   length.c_str(), m.cycles, m.bass * 100.0, m.mids * 100.0);
    if (m.changedCycles >= 1 && note.size() <= kNoteBuffer - 1)
        appendNote(note, kNoteBuffer,
                   formatNote(kNoteBuffer, "; %d with the mids changed — filter or a new layer",
                              m.changedCycles));
    if (doubt && note.size() <= kNoteBuffer - 1)
        appendNote(note, kNoteBuffer, std::string("; ") + doubt);
    if (note.size() <= kNoteBuffer - 1) appendNote(note, kNoteBuffer, ")");
    return note;
}

// Where a loop of `cycle` samples, found at sample `position` with cycles of `found` samples
// (at least `cycle`), really starts: the earliest sample from shortly before the position up to
// a found cycle after it from which a short window repeats one cycle later as well as it does
// inside the loop. The cycle's own alignment is measured first one found cycle in, where the
// loop surely runs. Returns the position unchanged when the audio is too short to tell.
size_t loopStart(const LoopContext& c, size_t position, size_t cycle, size_t found) {
    const auto& x = c.samples;
    const auto window = static_cast<size_t>(kStartWindowSeconds * c.rate);
    const auto reach = static_cast<ptrdiff_t>(kCycleLagShare * cycle) + kMaxLag;
    const size_t inside = position + found;
    if (inside + 2 * cycle + window + reach >= x.size() || cycle <= static_cast<size_t>(reach))
        return position;
    const SideSums insideSums = sideSums(x.data() + inside, window, kCycleLagStride);
    std::vector<double> r(static_cast<size_t>(2 * reach + 1));
    correlationsAtLags(insideSums, x.data() + inside, x.data() + inside + cycle, window,
                       kCycleLagStride, -reach, 1, r.size(), r.data());
    ptrdiff_t lag = 0;
    double own = -2.0;
    for (ptrdiff_t l = -reach; l <= reach; ++l) {
        const double c = r[static_cast<size_t>(l + reach)];
        if (c > own) own = c, lag = l;
    }
    const double wanted = own - kStartMatchSlack;
    auto repeats = [&](size_t s) {
        return correlation(x.data() + s, x.data() + s + cycle + lag, window, 1) >= wanted;
    };
    const auto before = static_cast<size_t>(kStartSearchBefore * c.rate);
    const size_t first = position > before ? position - before : 0;
    const auto step = static_cast<size_t>(kStartCoarseStep * c.rate);
    for (size_t s = first; s <= inside; s += step) {
        if (!repeats(s)) continue;
        size_t earliest = s;
        for (size_t e = s > step ? s - step : 0; e < s; e += kStartFineStride)
            if (repeats(e)) {
                earliest = e;
                break;
            }
        return earliest;
    }
    return position;
}

// The best correlation of `span` samples of x (every `stride`th) with those of `around` moved by
// an even lag within kMaxLag; `around` starts kMaxLag samples before the place that lines up with
// x and holds 2 × kMaxLag more.
double bestEvenLagMatch(const float* x, const float* around, size_t span, size_t stride) {
    constexpr size_t kLags = kMaxLag / kLagStep * 2 + 1;
    double r[kLags];
    correlationsAtLags(sideSums(x, span, stride), x, around, span, stride, 0, kLagStep, kLags, r);
    return *std::max_element(r, r + kLags);
}

// The mid-band correlation of the `span` samples after a loop ending at sample `end` with its last
// `span` samples (at the best even lag within kMaxLag); 0 where the audio ends too soon.
double endingRepeats(const LoopContext& c, size_t end, size_t span) {
    if (span < kMinCoarseSamples || end < span ||
        end + span + static_cast<size_t>(kMaxLag) > c.samples.size())
        return 0.0;
    const auto last = bandFilterSegment(c.samples, end - span, span, c.rate, kBassHz, kMidsHighHz);
    const auto after = bandFilterSegment(c.samples, end - kMaxLag, span + 2 * kMaxLag, c.rate,
                                         kBassHz, kMidsHighHz);
    return bestEvenLagMatch(last.data(), after.data(), span, kEndingStride);
}

// How well the `cycle` samples from `b` repeat those from `a`: the waveform correlation at the
// best even lag within kMaxLag; −1 where the audio does not hold both.
double cycleLikeness(const LoopContext& c, size_t a, size_t b, size_t cycle) {
    const auto lag = static_cast<size_t>(kMaxLag);
    if (cycle < kMinCoarseSamples || b < lag || a + cycle > c.samples.size() ||
        b + cycle + lag > c.samples.size())
        return -1.0;
    return bestEvenLagMatch(c.samples.data() + a, c.samples.data() + b - lag, cycle, kAlignStride);
}

// Whether a loop of few cycles of `cycle` samples (`beats` beats) from `start` to `end` is a part
// of the song: a breakdown's chord held for a bar or two, its stabs the same each beat, repeats
// sample for sample a few times and gives way to the next part, unlike the music either side of
// it. A loop left running is cut out of the track, whose beats go on with the cell's pattern.
bool partOfTheSong(const LoopContext& c, size_t start, size_t end, size_t cycle, double beats) {
    return start >= cycle && end >= cycle && beats < kBarBeats &&
           cycleLikeness(c, start, start - cycle, cycle) < kCellGoesOn &&
           cycleLikeness(c, end - cycle, end, cycle) < kCellGoesOn;
}

// Why a loop of few cycles of `cycle` samples from `start` to `end` may be the
// track's own, read from the cycles either side of it; none when the track around goes on with
// its pattern.
const char* fewCyclesDoubt(const LoopContext& c, size_t start, size_t end, size_t cycle) {
    if (start < cycle || end < cycle) return nullptr;
    const double before = cycleLikeness(c, start, start - cycle, cycle);
    // A producer's drum loop continues the beat the bars before played alike, only not sample for
    // sample; over so few cycles, a loop left running there would change nothing heard. (Before
    // a loop seen a cycle late lies a cycle of its own, the same audio.)
    if (before >= c.options->loopWaveMatch && before < kFrozenWave)
        return "the music before played it alike";
    return nullptr;
}

// 1 − the correlation of the `cycle` samples of x from `a` with those from `b`, at the best lag
// within kMaxLag read between the samples: a loop whose cycle is no whole number of samples (a
// deck played off its own rate) shifts each cycle by a fraction of a sample more. On audio below
// kAlignedLowHz the correlation of the same audio falls near its peak with the square of the
// misalignment, so a parabola through the best lag and its neighbours gives it. x must hold
// kMaxLag samples either side of both.
double alignedResidual(std::span<const float> x, size_t a, size_t b, size_t cycle) {
    constexpr size_t kLags = 2 * kMaxLag + 1;
    double r[kLags];
    const float* from = x.data() + a;
    correlationsAtLags(sideSums(from, cycle, kAlignStride), from, x.data() + b - kMaxLag, cycle,
                       kAlignStride, 0, 1, kLags, r);
    const auto best = static_cast<size_t>(std::max_element(r, r + kLags) - r);
    double peak = r[best];
    if (best > 0 && best + 1 < kLags) {
        const double lo = r[best - 1], hi = r[best + 1];
        const double curve = lo - 2.0 * peak + hi;
        if (curve < 0.0) peak -= (lo - hi) * (lo - hi) / (8.0 * curve);
    }
    return 1.0 - std::min(peak, 1.0);
}

// Whether the cycles of a loop of `cycle` samples from `start` alternate: every other cycle is
// the same audio while neighbours differ, a layer (a melody's answer, a fill) changing from one to
// the next. That is a phrase of two cycles played again, which the track writes that way; a loop
// left running replays one cycle, and every pair of its cycles is as alike as any other. Only the
// cycles that are the same audio are read: not the one merely alike at an end of the loop, nor the
// first, whose start is least sure, where three others are left. The notes below kAlignedLowHz
// tell, where a fraction of a sample does not move the hats.
bool cyclesAlternate(const LoopContext& c, size_t start, size_t cycle, const LoopMatch& m) {
    int32_t first = m.looseCycle == 0 ? 1 : 0;
    const int32_t end = m.looseCycle > 0 ? m.looseCycle : m.cycles;
    if (end - first > kAlternationCycles) first = 1;
    if (end - first < kAlternationCycles || start < static_cast<size_t>(kMaxLag) ||
        cycle < kMinCoarseSamples)
        return false;
    const auto lag = static_cast<size_t>(kMaxLag);
    const size_t from = start + static_cast<size_t>(first) * cycle - lag;
    const size_t count = static_cast<size_t>(end - first) * cycle + 2 * lag;
    if (from + count > c.samples.size()) return false;
    const auto low = bandFilterSegment(c.samples, from, count, c.rate, 0.0, kAlignedLowHz);
    const auto residual = [&](int32_t i, int32_t j) {
        return std::max(alignedResidual(low, lag + static_cast<size_t>(i - first) * cycle,
                                        lag + static_cast<size_t>(j - first) * cycle, cycle),
                        kSameAudioResidual);
    };
    for (int32_t i = first; i + 2 < end; ++i) {
        const double apart = residual(i, i + 2);
        const double next = std::min(residual(i, i + 1), residual(i + 1, i + 2));
        if (next < kAlternationRatio * apart) return false;
    }
    return true;
}

// Whether the cycle of `cycle` seconds from `start` s repeats as well a sixteenth and a half later
// (kOffGridBeats): a held sound, a breakdown's pad or drone, is alike at any lag, and its few
// short cycles say nothing of a loop. A loop's cycle holds hits and notes that the moved one
// misses.
bool heldSound(const LoopContext& c, double start, double cycle, double beat) {
    const auto at = [&](double s) { return static_cast<size_t>(std::llround(s * c.rate)); };
    const size_t from = at(start);
    return cycleLikeness(c, from, from + at(kOffGridBeats * beat), at(cycle)) >= kHeldSoundMatch;
}

struct PlacedLoop {
    double start = 0.0;
    double beats = 0.0; // the cycle, in beats of the window tempo: whole or not
    LoopMatch match;
};

// Places loops found at time t, with beats of `beat` seconds: where they start, what they give.
class LoopPlacer {
  public:
    LoopPlacer(const LoopContext& context, double t, double beat)
        : c_(context), t_(t), beat_(beat) {}

    // The shortest cycle of at most `longest` beats that repeats where a cycle of `found` beats
    // was seen repeating, spanning at least two of them, placed where it starts; none when no
    // shorter one does.
    std::optional<PlacedLoop> shorter(double found, double longest) const {
        for (int32_t d : kCycleDivisors) {
            const double beats = found / d;
            if (beats < kMinShortCycleBeats || beats > longest) continue;
            const PlacedLoop p = placed(beats, found);
            if (p.match.valid && p.match.cycles >= kShortCycleCoverage * d) return p;
        }
        return std::nullopt;
    }

    // A cycle of `beats` beats tested from where it starts, searched up to `found` beats
    // after t.
    PlacedLoop placed(double beats, double found) const {
        const auto at = static_cast<size_t>(std::floor(t_ * c_.rate));
        const double start =
            static_cast<double>(loopStart(c_, at, samplesOf(beats), samplesOf(found))) / c_.rate;
        const auto row = static_cast<size_t>(std::round(start * kRowsPerSecond));
        PlacedLoop p{start, beats, {}};
        // The cycle tested as one "beat" of its own length.
        if (row + kMinRowsAhead < c_.rows.size())
            p.match = testLoop(c_, row, start, beats * beat_, 1);
        return p;
    }

  private:
    size_t samplesOf(double beats) const {
        return static_cast<size_t>(std::round(beats * beat_ * c_.rate));
    }

    const LoopContext& c_;
    double t_;
    double beat_;
};

// The loop found at time t with `found.beats` beats, placed where it starts and given the
// shortest cycle that repeats there (the same length when no shorter one does).
PlacedLoop placeLoop(const LoopContext& c, double t, double beat, const LoopMatch& found) {
    const LoopPlacer placer(c, t, beat);
    if (auto shorter = placer.shorter(found.beats, found.beats)) return *shorter;
    const PlacedLoop same = placer.placed(found.beats, found.beats);
    if (same.match.valid && same.start != t) return same;
    return {t, static_cast<double>(found.beats), found};
}

// The loop as it repeats: where its cycles alternate, the phrase of two cycles that the track
// plays again, tested from where it starts (an invalid match where that repeats too few times or
// alternates in turn); else the loop itself.
PlacedLoop wholePhrase(const LoopContext& c, double beat, const PlacedLoop& placed) {
    const auto samples = [&](double s) { return static_cast<size_t>(std::llround(s * c.rate)); };
    const auto alternates = [&](const PlacedLoop& p) {
        return p.match.changedCycles == 0 &&
               cyclesAlternate(c, samples(p.start), samples(p.beats * beat), p.match);
    };
    if (!alternates(placed)) return placed;
    PlacedLoop twice =
        LoopPlacer(c, placed.start, beat).placed(2.0 * placed.beats, 2.0 * placed.beats);
    if (twice.match.valid && alternates(twice)) twice.match.valid = false;
    return twice;
}

// The loop found at position f (time t), or none. Depends on f alone, not on what was found
// before it.
std::optional<Finding> loopAt(const LoopContext& context, const std::vector<double>& windowTempos,
                              size_t f, double t) {
    const double tempo = windowTempoAt(windowTempos, t);
    if (!(tempo > 0.0)) return std::nullopt;
    const double beat = 60.0 / tempo;
    const auto finding = [&](const PlacedLoop& found) -> std::optional<Finding> {
        const PlacedLoop placed = wholePhrase(context, beat, found);
        const LoopMatch& m = placed.match;
        if (!m.valid) return std::nullopt;
        const double cycle = placed.beats * beat;
        const double end = placed.start + cycle * m.cycles;
        if (m.cycles < kFewCycles && placed.beats < kBarBeats &&
            heldSound(context, placed.start, cycle, beat))
            return std::nullopt;
        // A deck's echo-out repeats its last beat exactly, each repeat fainter: no loop.
        const auto sampleAt = [&](double s) {
            return static_cast<size_t>(std::llround(s * context.rate));
        };
        if (cyclesDecay(context.samples, sampleAt(placed.start), sampleAt(cycle), m.cycles))
            return std::nullopt;
        // A loop left running is heard as one because the track plays before it and comes back
        // after it: a DJ's loop ends with a jump back into the track. Near the recording's start
        // or end (a track's opening or closing phrase, or its fade), the same repetition may be
        // the track's own, and a track's phrases repeat sample for sample as often as any loop.
        const double around = std::max(cycle, kTrackAroundSeconds);
        const double seconds = static_cast<double>(context.samples.size()) / context.rate;
        const char* doubt = m.runsOut || end + around > seconds ? "at the recording's end"
                            : placed.start < around             ? "at the recording's start"
                                                                : nullptr;
        // The beats after a loop left running are the track further on; a track's phrase
        // repeated sample for sample goes on after its last exact cycle, varied (a layer comes
        // in, a fill ends the phrase), and its bars still repeat.
        if (!doubt) {
            const double loop = cycle * m.cycles;
            const double span = std::max(cycle, std::min(kEndingBeats * beat, loop));
            const auto at = [&](double s) {
                return static_cast<size_t>(std::llround(s * context.rate));
            };
            if (endingRepeats(context, at(end), at(span)) >= kPhraseGoesOn)
                doubt = "the phrase goes on after it";
            else if (m.cycles < kFewCycles &&
                     partOfTheSong(context, at(placed.start), at(end), at(cycle), placed.beats))
                return std::nullopt;
            else if (m.cycles < kFewCycles)
                doubt = fewCyclesDoubt(context, at(placed.start), at(end), at(cycle));
        }
        const double confidence = doubt ? std::min(score(m), kTracksOwnConfidence) : score(m);
        return Finding{kLoop, placed.start, end,     confidence, loopNote(m, placed.beats, doubt),
                       0.0,   cycle,        m.cycles};
    };
    int32_t repeating = 0; // the first length whose first two cycles were alike
    for (int32_t beats : kLengths) {
        LoopMatch match = testLoop(context, f, t, beat, beats);
        if (!match.valid) {
            if (repeating == 0 && match.cycles >= 2) repeating = beats;
            continue;
        }
        if (score(match) < kMinScore) break;
        if (beats <= kMaxDoubledBeats) {
            const LoopMatch doubled = testLoop(context, f, t, beat, 2 * beats);
            if (doubled.valid && doubled.mids >= match.mids + kDoubledMidsLead) match = doubled;
        }
        return finding(placeLoop(context, t, beat, match));
    }
    // A window tempo read at half the beat leaves a loop of a beat under the shortest length: a
    // beat or two of the window may repeat there, more often than a phrase repeats its own. Only
    // a slow window tempo may be half of the beat.
    for (int32_t i = 0;
         repeating == 0 && tempo < kHalfReadTempo && i < std::ssize(kHalfReadLengths); ++i) {
        const LoopMatch match = testLoop(context, f, t, beat, kHalfReadLengths[i]);
        if (match.valid && match.cycles >= kHalfReadCycles && score(match) >= kMinScore)
            return finding(placeLoop(context, t, beat, match));
    }
    // A loop of a beat or two repeats too few times for these lengths to see three cycles, but
    // two of them alike: a cycle of a beat or two may repeat there (longer ones are the lengths'
    // own).
    if (repeating == 0) return std::nullopt;
    const auto shorter = LoopPlacer(context, t, beat).shorter(repeating, kMaxShortLoopBeats);
    if (!shorter || score(shorter->match) < kMinScore) return std::nullopt;
    return finding(*shorter);
}

struct StretchResult {
    Findings loops;
    double lastEnd = -1.0; // end of the last loop found, −1 when none
    // What each position of the stretch gave when it was tested (empty optional: not tested),
    // kept so that scanning the stretch again only tests the positions not tested yet.
    std::vector<std::optional<std::optional<Finding>>> tested;
};

// The positions of rows [first, end) in order, skipping those inside the last loop found.
// `earlier` holds what positions gave in an earlier scan of the same stretch.
StretchResult scanStretch(const LoopContext& context, const std::vector<double>& windowTempos,
                          size_t first, size_t end, double lastEnd,
                          const std::function<void(size_t)>& onPosition,
                          StretchResult* earlier = nullptr) {
    StretchResult out;
    out.lastEnd = lastEnd;
    out.tested.resize((end - first + kPositionStep - 1) / kPositionStep);
    const size_t rows = context.rows.size();
    for (size_t f = first; f < end && f + kMinRowsAhead < rows; f += kPositionStep) {
        if (onPosition) onPosition(f);
        const double t = static_cast<double>(f) / kRowsPerSecond;
        if (t < out.lastEnd) continue;
        auto& slot = out.tested[(f - first) / kPositionStep];
        if (earlier && earlier->tested[(f - first) / kPositionStep])
            slot = std::move(earlier->tested[(f - first) / kPositionStep]);
        else
            slot = loopAt(context, windowTempos, f, t);
        if (!*slot) continue;
        out.loops.push_back(**slot);
        out.lastEnd = (*slot)->end;
    }
    return out;
}

} // namespace

double featureRunCorrelation(std::span<const BandTriple> rows, size_t a, size_t b, size_t count) {
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < count; ++i)
        for (size_t band = 0; band < 3; ++band) {
            const double x = rows[a + i][band], y = rows[b + i][band];
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
    const double n = 3.0 * static_cast<double>(count);
    if (n < 2) return 0.0;
    const double vx = sxx - sx * sx / n;
    const double vy = syy - sy * sy / n;
    if (vx <= kFlat || vy <= kFlat) return 0.0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

LoopMatch testLoop(const LoopContext& context, size_t f, double t, double beatSeconds,
                   int32_t beats) {
    const Options& o = *context.options;
    LoopMatch out;
    out.beats = beats;
    const double cycleSeconds = beatSeconds * beats;
    const double c = std::round(cycleSeconds * kRowsPerSecond);
    if (!(c >= kMinCycleRows)) return out;
    const size_t cycleRows = static_cast<size_t>(c);
    if (f + 2 * cycleRows >= context.rows.size()) return out;
    if (featureRunCorrelation(context.rows, f, f + cycleRows, cycleRows) < o.loopFeatureMatch)
        return out;

    const size_t n = context.samples.size();
    const size_t start = static_cast<size_t>(std::floor(t * context.rate));
    const size_t period = static_cast<size_t>(std::round(cycleSeconds * context.rate));
    out.cycles = 1;
    if (period == 0 || start + 2 * period > n) return out;

    CycleComparer comparer(context, start, period);
    size_t reference = 0;
    size_t loose = 0; // the later cycle of the alike comparison that was not frozen, 0 when none
    int32_t alikeCount = 0, frozenCount = 0, changed = 0;
    double waveSum = 0.0, midsSum = 0.0;
    for (size_t k = 0;; ++k) {
        const size_t o2 = k + 1;
        const bool changeAllowed = alikeCount + 1 >= o.loopMinRepeats && changed < alikeCount;
        CycleMeasures r = comparer.compare(reference, o2, changeAllowed);
        if (k != reference && !alike(r, o)) {
            const CycleMeasures r2 = comparer.compare(k, o2, changeAllowed);
            if (alike(r2, o) || r2.bass > r.bass) r = r2;
        }
        if (alike(r, o)) {
            waveSum += r.wave;
            midsSum += r.mids;
            ++alikeCount;
            if (frozen(r))
                ++frozenCount;
            else
                loose = o2;
            reference = o2;
        } else if (changeAllowed && r.bass >= o.loopBassMatch &&
                   std::abs(r.midsChangeDb) >= o.loopMidsChangeDb) {
            ++changed;
        } else {
            out.cycles = static_cast<int32_t>(k + 1);
            break;
        }
        // The next cycle is compared at lags up to kMaxLag past its end.
        if (start + period * (k + 3) + kMaxLag > n) {
            out.cycles = static_cast<int32_t>(k + 2);
            out.runsOut = true;
            break;
        }
    }
    out.changedCycles = changed;
    // The cycle merely alike: the first when its comparison with the second was not frozen, else
    // the later one of that comparison.
    out.looseCycle = loose == 0 ? -1 : loose == 1 ? 0 : static_cast<int32_t>(loose);
    // Every cycle of a loop left running is the same audio, but for one at an end that is the
    // track's own beat, merely alike. Cycles merely alike between exact ones are the music
    // moving on under a repeated part (a chord changing under a drum loop).
    const bool looseAtAnEnd = loose == 0 || loose == 1 || loose == reference;
    out.valid = alikeCount + 1 >= o.loopMinRepeats && frozenCount + 1 >= o.loopMinRepeats &&
                frozenCount + kLooseCycles >= alikeCount && alikeCount > 0 && looseAtAnEnd;
    if (out.valid) {
        out.bass = waveSum / alikeCount;
        out.mids = midsSum / alikeCount;
    }
    return out;
}

void findLoops(const PlanarChannels& channels, uint32_t rate,
               const std::vector<double>& windowTempos, const Options& options, Findings& findings,
               const StageReporter& reporter, size_t workers, SharedBandFeatures* features) {
    if (channels.empty() || rate == 0 || windowTempos.empty() ||
        static_cast<double>(channels[0].size()) < kMinAudioSeconds * rate)
        return;
    SharedBandFeatures own(channels, rate);
    const std::vector<BandTriple>* read = nullptr;
    {
        TimelineSpan span("loop features");
        read = &(features ? *features : own).get();
    }
    const std::vector<BandTriple>& rows = *read;
    const LoopContext context{rows, channels[0], rate, &options};

    const size_t stretches = (rows.size() + kStretchRows - 1) / kStretchRows;
    std::vector<StretchResult> results(stretches);
    std::atomic<size_t> next{0};
    std::atomic<size_t> hopsDone{0};
    std::mutex progressMutex;
    const auto onPosition = [&](size_t f) {
        hopsDone.fetch_add(kPositionStep, std::memory_order_relaxed);
        if (reporter && f % kProgressHops == 0) {
            std::lock_guard lock(progressMutex);
            reporter(std::min(1.0, static_cast<double>(hopsDone.load()) / rows.size()), "loops");
        }
    };
    // Every stretch is first scanned as if no loop ran into it …
    runWorkers(std::min(workers, std::max<size_t>(stretches, 1)),
               [&](size_t, const ThreadGroup& group) {
                   for (size_t s; !group.stopping() && (s = next.fetch_add(1)) < stretches;) {
                       TimelineSpan span("loop stretch");
                       results[s] = scanStretch(context, windowTempos, s * kStretchRows,
                                                (s + 1) * kStretchRows, -1.0, onPosition);
                   }
               });
    // … and scanned again, in order, when the loop found before it reaches past its start, so
    // that the result is that of one unbroken pass whatever the number of workers.
    TimelineSpan tail("loop rescan");
    Findings found;
    double lastEnd = -1.0;
    for (size_t s = 0; s < stretches; ++s) {
        const double stretchStart = static_cast<double>(s * kStretchRows) / kRowsPerSecond;
        if (lastEnd > stretchStart)
            results[s] = scanStretch(context, windowTempos, s * kStretchRows,
                                     (s + 1) * kStretchRows, lastEnd, nullptr, &results[s]);
        for (auto& loop : results[s].loops) found.push_back(std::move(loop));
        if (results[s].lastEnd > lastEnd) lastEnd = results[s].lastEnd;
    }
    std::sort(found.begin(), found.end(),
              [](const Finding& a, const Finding& b) { return a.start < b.start; });
    double appendedEnd = -1e300;
    bool any = false;
    for (auto& loop : found) {
        if (any && loop.start < appendedEnd - kMergeSlackSeconds) continue;
        appendedEnd = loop.end;
        any = true;
        findings.push_back(std::move(loop));
    }
}

void runLoopsDetector(const ScanReadings& r, Findings& findings) {
    const StageReporter reporter = r.reporter(kStageLoops);
    findLoops(r.mix, r.rate, r.windowTempos, r.options, findings, reporter, r.workers, r.shared);
    if (reporter) reporter(1.0, "loops");
}

} // namespace quillbarrow::scan
