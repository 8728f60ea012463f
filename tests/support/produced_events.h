#pragma once

// What producers and DJs do on purpose, next to the faults the mix check looks for: generated
// club tracks (club_music.h) with breakdowns, filter sweeps, echo-outs, drum fills and drum loops
// that repeat sample for sample under changing music, joined into short mixes, and the faults
// themselves (mutes, a loop left running) planted at known places. Mono at 11025 Hz; the same
// description gives the same samples.

#include "support/club_music.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace testaudio {

namespace produced {

inline constexpr double kRate = clubdetail::kRate;

inline size_t at(double seconds) {
    return clubdetail::sampleAt(seconds);
}

// The drums of `t` alone: the generator draws the same random numbers whatever the drum level,
// so the track without drums differs from the full track by exactly its drums.
inline std::vector<float> drumsOf(const ClubTrack& t) {
    ClubTrack quiet = t;
    quiet.drums = 0.0;
    auto full = clubTrack(t);
    const auto music = clubTrack(quiet);
    for (size_t i = 0; i < full.size(); ++i) full[i] -= music[i];
    return full;
}

// `t` with its drums replaced by its first `bars` bars of drums, repeated sample for sample
// from the first beat to the end, under the music that goes on changing.
inline std::vector<float> withDrumLoop(const ClubTrack& t, int bars) {
    ClubTrack quiet = t;
    quiet.drums = 0.0;
    auto out = clubTrack(quiet);
    const auto drums = drumsOf(t);
    const size_t first = at(t.beatTime(0));
    const size_t cycle = at(t.beatTime(4 * bars)) - first;
    for (size_t i = first; i < out.size(); ++i) out[i] += drums[first + (i - first) % cycle];
    return out;
}

// A resonant low-pass that closes from 6 kHz down to `lowestHz` over the first half of
// [from, to) and opens again over the second half: a DJ's or a producer's filter sweep.
inline void lowPassSweep(std::vector<float>& x, double from, double to, double lowestHz) {
    const size_t a = at(from), b = std::min(at(to), x.size());
    double low = 0.0, band = 0.0; // state-variable filter
    for (size_t i = a; i < b; ++i) {
        const double u = static_cast<double>(i - a) / static_cast<double>(b - a);
        const double depth = 1.0 - std::abs(2.0 * u - 1.0); // 0 → 1 → 0
        const double hz = 6000.0 * std::pow(lowestHz / 6000.0, depth);
        const double f = 2.0 * std::sin(std::numbers::pi * std::min(hz, 2500.0) / kRate);
        const double high = x[i] - low - 0.7 * band;
        band += f * high;
        low += f * band;
        // Fade the filter in and out over 50 ms so the sweep itself adds no click.
        const double edge = std::min({1.0, (i - a) / (0.05 * kRate), (b - i) / (0.05 * kRate)});
        x[i] = static_cast<float>(edge * low + (1.0 - edge) * x[i]);
    }
}

// A one-pole high-pass at `hz` over [from, to): a breakdown that takes the bass out with the
// drums, faded in and out over 50 ms.
inline void highPass(std::vector<float>& x, double from, double to, double hz) {
    const size_t a = at(from), b = std::min(at(to), x.size());
    const double k = std::exp(-2.0 * std::numbers::pi * hz / kRate);
    double low = 0.0;
    for (size_t i = a; i < b; ++i) {
        low = (1.0 - k) * x[i] + k * low;
        const double edge = std::min({1.0, (i - a) / (0.05 * kRate), (b - i) / (0.05 * kRate)});
        x[i] = static_cast<float>(x[i] - edge * low);
    }
}

// An echo-out at `cut`: the track stops and its last `beats` beats (of length `beat` s) ring on
// through a delay of `delayBeats` beats with the given feedback, `taps` times.
inline void echoOut(std::vector<float>& x, double cut, double beat, double beats, double feedback,
                    int taps, double delayBeats = 1.0) {
    const size_t c = std::min(at(cut), x.size());
    const size_t len = at(beats * beat);
    const size_t delay = at(delayBeats * beat);
    const std::vector<float> last(x.begin() + static_cast<std::ptrdiff_t>(c - len),
                                  x.begin() + static_cast<std::ptrdiff_t>(c));
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(c), x.end(), 0.0f);
    double gain = 1.0;
    for (int k = 1; k <= taps; ++k) { // the first echo sounds at the cut
        gain *= feedback;
        const size_t first = c + (k - 1) * delay;
        for (size_t i = 0; i < len && first + i < x.size(); ++i)
            x[first + i] += static_cast<float>(gain * last[i]);
    }
}

// A DJ loop left running: the `cycle` samples from `first` played `cycles` times in all,
// over what followed.
inline void djLoop(std::vector<float>& x, size_t first, size_t cycle, int cycles) {
    for (size_t c = 1; c < static_cast<size_t>(cycles) && first + (c + 1) * cycle <= x.size(); ++c)
        std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(first), cycle,
                    x.begin() + static_cast<std::ptrdiff_t>(first + c * cycle));
}

inline void mute(std::vector<float>& x, double from, double seconds) {
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(at(from)),
              x.begin() + static_cast<std::ptrdiff_t>(std::min(at(from + seconds), x.size())),
              0.0f);
}

} // namespace produced

// Two club tracks at one tempo, the second entering on a bar of the first at `join` seconds and
// crossfaded in over `fadeBars` bars (0: a cut, the first track's rendering stopping itself). Each
// track is given by its description; the second's first beat and length are set here so its beats
// fall on the first's.
struct ClubMix {
    ClubTrack a, b;
    double join = 60.0; // moved onto the bar of `a` at or after it
    int fadeBars = 4;

    double joinTime() const {
        const double barLength = 4.0 * 60.0 / a.bpm;
        const double bars = std::ceil((join - a.firstBeat) / barLength);
        return a.firstBeat + bars * barLength;
    }
    double fadeEnd() const { return joinTime() + fadeBars * 4.0 * 60.0 / a.bpm; }
    ClubTrack second() const {
        ClubTrack t = b;
        t.bpm = a.bpm;
        t.firstBeat = 0.0;
        t.seconds = a.seconds - joinTime();
        return t;
    }
};

// The mix of `m` from the given renderings of its two tracks (`second` as long as m.second()).
inline std::vector<float> mixOf(const ClubMix& m, const std::vector<float>& first,
                                const std::vector<float>& second) {
    std::vector<float> out(first.size(), 0.0f);
    const double join = m.joinTime(), end = m.fadeEnd();
    const size_t offset = produced::at(join);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / produced::kRate;
        // A cut leaves both at full level: the first track ends as its rendering ends.
        const double x = end > join ? std::clamp((t - join) / (end - join), 0.0, 1.0) : 0.0;
        double v = first[i] * std::cos(x * std::numbers::pi / 2.0);
        if (i >= offset && i - offset < second.size())
            v += second[i - offset] * (end > join ? std::sin(x * std::numbers::pi / 2.0) : 1.0);
        out[i] = static_cast<float>(v);
    }
    return out;
}

inline std::vector<float> mixOf(const ClubMix& m) {
    return mixOf(m, clubTrack(m.a), clubTrack(m.second()));
}

} // namespace testaudio
