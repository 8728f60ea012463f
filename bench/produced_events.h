#pragma once

// The events DJs meet inside a clean mix, made from the mix's own audio on its beat: a breakdown
// without kick, a high-pass filter sweep, a drum fill and stop, a one-bar drum loop where the
// record repeats its own bar, a half-time section, the bass line moved up a fifth and an echo-out.
// None is a defect of the mix: whatever the check shows over one at 0.7 or more is a false alarm of
// its kind.

#include "real_decks.h"
#include "scan/beat_clash/kick_onsets.h"
#include "studio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

namespace producedevents {

using realdecks::at;
using realdecks::kRate;
using realdecks::LowPass;

inline constexpr double kFirstSeconds = 30.0;   // the first event's earliest start, s
inline constexpr double kSpacingSeconds = 40.0; // events start this far apart, s
inline constexpr double kEndSeconds = 40.0;     // no event starts this near the mix's end, s
inline constexpr double kBassHz = 150.0;        // a breakdown and a half-time beat lose this band
inline constexpr double kSweepFromHz = 30.0;    // a high-pass sweep rises from this cut-off ...
inline constexpr double kSweepToHz = 1500.0;    // ... to this one, and then snaps back, Hz
inline constexpr double kRampSeconds = 0.01;    // a band taken out or put back fades over this
inline constexpr double kFifth = 1.5;           // a bass line moved up a fifth: its frequency ratio
inline constexpr double kEchoFeedback = 0.55;   // each echo of an echo-out, against the one before
inline constexpr int kEchoBeats = 8;            // an echo-out's echoes before the next deck
// A drum loop is laid where the record repeats its own bar: each bar of the loop's span matches
// the first at this waveform correlation or more (best lag within kRepeatLagSeconds). Starts are
// tried on the beats from the event's place while the loop still ends kSpacingSeconds later.
inline constexpr double kRecordRepeats = 0.8;
inline constexpr double kRepeatLagSeconds = 0.01;

enum class Event { Breakdown, FilterSweep, FillAndStop, DrumLoop, HalfTime, BassUpAFifth, EchoOut };
inline constexpr int kEventCount = 7;

inline const char* eventName(Event e) {
    static const char* const names[] = {"breakdown without kick",
                                        "filter sweep",
                                        "drum fill and stop",
                                        "drum loop",
                                        "half-time section",
                                        "bass line up a fifth",
                                        "echo-out"};
    return names[static_cast<int>(e)];
}

struct LaidEvent {
    Event event;
    double start = 0, end = 0; // mix seconds
};

// The low band of audio[from, to) (two low-pass sections at `hz`, run from a beat earlier so the
// filters have settled).
inline std::vector<float> lowBand(const std::vector<float>& audio, size_t from, size_t to,
                                  double hz) {
    LowPass a, b;
    a.set(hz), b.set(hz);
    const size_t settle = std::min(from, at(1.0));
    std::vector<float> low(to - from);
    for (size_t i = from - settle; i < to; ++i) {
        const double y = b.run(a.run(audio[i]));
        if (i >= from) low[i - from] = static_cast<float>(y);
    }
    return low;
}

// How much of a band taken out of [0, length) samples is gone at sample i: ramped at both ends.
inline double takenOut(size_t i, size_t length) {
    const double ramp = kRampSeconds * kRate;
    return std::clamp(std::min(static_cast<double>(i), static_cast<double>(length - i)) / ramp, 0.0,
                      1.0);
}

// The strongest kick within a beat from `t` (the beat's start), else t.
inline double onBeat(const std::vector<quillbarrow::scan::KickOnset>& kicks, double t,
                     double beat) {
    double best = t, weight = -1;
    for (const auto& k : kicks)
        if (k.seconds >= t && k.seconds < t + beat && k.weight > weight)
            best = k.seconds, weight = k.weight;
    return best;
}

// The low band of [from, to) pitched up a fifth in place: stretched to a fifth longer by the
// studio's stretch (its attacks kept), then read a fifth faster.
inline std::vector<float> bassUpAFifth(const std::vector<float>& low) {
    const auto stretched = quillbarrow::studio::timeStretch(
        quillbarrow::PlanarChannels{low}, static_cast<uint32_t>(kRate), 1.0 / kFifth);
    if (!stretched || stretched->front().empty()) return low;
    const std::vector<float>& s = stretched->front();
    std::vector<float> up(low.size());
    for (size_t i = 0; i < up.size(); ++i) {
        const double x = static_cast<double>(i) * kFifth;
        const auto k = static_cast<size_t>(x);
        if (k + 1 >= s.size()) break;
        up[i] = static_cast<float>(s[k] + (x - static_cast<double>(k)) * (s[k + 1] - s[k]));
    }
    return up;
}

// The bars a drum loop of this variant plays in all: 4, 6 or 8.
inline int drumLoopBars(int variant) {
    return 4 + 2 * (variant % 3);
}

// One event laid at `start` (on a beat of `beat` seconds) into `audio`; returns its end, s.
inline double layEvent(std::vector<float>& audio, Event event, double start, double beat,
                       int variant) {
    const size_t s = at(start);
    const int beats = 16 + 8 * (variant % 3); // 16, 24 or 32 beats
    switch (event) {
    case Event::Breakdown:
    case Event::HalfTime: {
        // A breakdown takes the low band away for all its beats; a half-time section on every
        // other beat, leaving a kick every two beats.
        const double end = start + beats * beat;
        const auto low = lowBand(audio, s, at(end), kBassHz);
        const auto takeOut = [&](size_t from, size_t to) {
            for (size_t i = from; i < to; ++i)
                audio[i] -= static_cast<float>(takenOut(i - from, to - from) * low[i - s]);
        };
        if (event == Event::Breakdown)
            takeOut(s, s + low.size());
        else
            for (int b = 1; b < beats; b += 2)
                takeOut(at(start + b * beat), std::min(at(start + (b + 1) * beat), s + low.size()));
        return end;
    }
    case Event::FilterSweep: {
        // A high-pass whose cut-off rises over the beats (exponentially), then snaps back.
        const double end = start + beats * beat;
        const size_t e = at(end);
        LowPass a, b;
        for (size_t i = s; i < e; ++i) {
            const double u = static_cast<double>(i - s) / static_cast<double>(e - s);
            const double hz = kSweepFromHz * std::pow(kSweepToHz / kSweepFromHz, u);
            a.set(hz), b.set(hz);
            audio[i] -= static_cast<float>(b.run(a.run(audio[i])));
        }
        return end;
    }
    case Event::FillAndStop: {
        // Over the bar's last two beats the drums roll: the third beat's first half played twice,
        // the fourth's first quarter four times; then a beat of silence, and the music again.
        const auto repeat = [&](double from, int times) {
            const size_t first = at(from), part = at(beat / times);
            for (int r = 1; r < times; ++r)
                for (size_t i = 0; i < part; ++i)
                    audio[at(from + r * beat / times) + i] = audio[first + i];
        };
        repeat(start + 2 * beat, 2);
        repeat(start + 3 * beat, 4);
        std::fill(audio.begin() + static_cast<std::ptrdiff_t>(at(start + 4 * beat)),
                  audio.begin() + static_cast<std::ptrdiff_t>(at(start + 5 * beat)), 0.0f);
        return start + 5 * beat;
    }
    case Event::DrumLoop: {
        // One bar repeated 4, 6 or 8 times in all, each copy on its own beat.
        const int times = drumLoopBars(variant);
        const size_t bar = at(start + 4 * beat) - s;
        for (int r = 1; r < times; ++r)
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(s), bar,
                        audio.begin() + static_cast<std::ptrdiff_t>(at(start + 4 * r * beat)));
        return start + 4 * times * beat;
    }
    case Event::BassUpAFifth: {
        const double end = start + beats * beat;
        const auto low = lowBand(audio, s, at(end), kBassHz);
        const auto up = bassUpAFifth(low);
        for (size_t i = 0; i < low.size(); ++i) audio[s + i] += up[i] - low[i];
        return end;
    }
    case Event::EchoOut: {
        // The deck's last beat echoes, a beat apart and fainter each time, while nothing else
        // plays; then the music comes in again on the beat, as the next deck would.
        const size_t length = at(start) - at(start - beat);
        const std::vector<float> last(audio.begin() + static_cast<std::ptrdiff_t>(s - length),
                                      audio.begin() + static_cast<std::ptrdiff_t>(s));
        double gain = 1.0;
        for (int r = 0; r < kEchoBeats; ++r) {
            gain *= kEchoFeedback;
            const size_t from = at(start + r * beat), to = at(start + (r + 1) * beat);
            for (size_t i = from; i < to; ++i)
                audio[i] = static_cast<float>(gain * last[std::min(i - from, length - 1)]);
        }
        return start + kEchoBeats * beat;
    }
    }
    return start;
}

// How well the record repeats its bar from `start` over `times` bars: the least waveform
// correlation of a later bar with the first, each at its best lag within kRepeatLagSeconds.
inline double barsRepeat(const std::vector<float>& audio, double start, double beat, int times) {
    constexpr size_t kStride = 2;
    const size_t first = at(start), bar = at(start + 4 * beat) - first;
    const auto reach = static_cast<ptrdiff_t>(at(kRepeatLagSeconds));
    double least = 1.0;
    for (int r = 1; r < times; ++r) {
        const size_t other = at(start + 4 * r * beat);
        if (other + bar + static_cast<size_t>(reach) > audio.size()) return -1.0;
        double best = -1.0;
        for (ptrdiff_t lag = -reach; lag <= reach; lag += 2) {
            double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
            for (size_t i = 0; i < bar; i += kStride) {
                const double x = audio[first + i];
                const double y =
                    audio[static_cast<size_t>(static_cast<ptrdiff_t>(other + i) + lag)];
                sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y, ++n;
            }
            const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
            if (vx > 1e-12 && vy > 1e-12)
                best = std::max(best, (sxy - sx * sy / n) / std::sqrt(vx * vy));
        }
        least = std::min(least, best);
    }
    return least;
}

// The events laid over `mix` every kSpacingSeconds from kFirstSeconds, each on the strongest kick
// of the beat it starts in; `first` picks the first event's kind, the next ones follow in turn.
inline std::vector<float> layEvents(const std::vector<float>& mix,
                                    const std::vector<quillbarrow::scan::KickOnset>& kicks,
                                    const std::function<double(double)>& bpmAt, int first,
                                    std::vector<LaidEvent>& laid) {
    std::vector<float> audio = mix;
    const double seconds = static_cast<double>(mix.size()) / kRate;
    int n = 0;
    for (double t = kFirstSeconds; t + kEndSeconds < seconds; t += kSpacingSeconds, ++n) {
        const double beat = 60.0 / bpmAt(t);
        const auto event = static_cast<Event>((first + n) % kEventCount);
        double start = onBeat(kicks, t, beat);
        if (event == Event::DrumLoop) {
            // Where the record repeats its own bar (a producer's drum loop copies what the
            // record plays anyway); none where the record nowhere does.
            const int times = drumLoopBars(first + n);
            double best = -1.0, bestStart = start;
            for (double b = t; b + 4 * times * beat + beat < t + kSpacingSeconds; b += beat) {
                const double on = onBeat(kicks, b, beat);
                if (const double r = barsRepeat(mix, on, beat, times); r > best)
                    best = r, bestStart = on;
            }
            std::printf(
                "drum loop near %.1f s: the record's bars repeat at best %.2f at %.1f s%s\n", t,
                best, bestStart, best < kRecordRepeats ? ", not laid" : "");
            if (best < kRecordRepeats) continue;
            start = bestStart;
        }
        const double end = layEvent(audio, event, start, beat, first + n);
        laid.push_back({event, start, end});
    }
    return audio;
}

} // namespace producedevents
