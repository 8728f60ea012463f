#pragma once

// A generated DJ mix of club tracks and re-recordings of one of its transitions, with exact
// truth, for the repair tests and the accuracy benchmark. The tracks of the mix run at one tempo
// with their beats aligned and follow each other with crossfades. A re-recording covers the mix
// around one transition, played `speed` times faster (time and pitch together, as a turntable
// does) and `cents` sharper (pitch alone), with a crossfade of its own, and with the incoming
// track cued `cueBeats` beats later (or earlier) than in the mix: after its transition the
// recording agrees with the mix at a place that is not where the outgoing side predicts. Mono at
// 44.1 kHz unless asked otherwise.

#include "support/club_music.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace testaudio {

struct ClubMix {
    std::vector<ClubTrack> tracks; // in mix order, every one at the mix's tempo
    double sectionSeconds = 0.0;   // track k starts at k × sectionSeconds of the mix
    double fadeSeconds = 0.0;      // the crossfade at the end of each track's section
    double rate = 44100.0;         // sample rate of the mix and its re-recordings

    double start(size_t k) const { return static_cast<double>(k) * sectionSeconds; }
    double seconds() const { return start(tracks.size() - 1) + tracks.back().seconds; }
    double beatSeconds() const { return 60.0 / tracks.front().bpm; }
    // The transition from track k to track k + 1 runs over [fadeFrom(k), fadeFrom(k) + fade).
    double fadeFrom(size_t k) const { return start(k + 1); }
};

// `count` tracks of the styles in turn at `bpm`, each `barsPerSection` bars long before the next
// one fades in over `fadeBars` bars.
inline ClubMix clubMix(double bpm, size_t count, int barsPerSection, int fadeBars, uint32_t seed,
                       double rate = 44100.0) {
    static const ClubStyle kStyles[] = {ClubStyle::House,       ClubStyle::Techno,
                                        ClubStyle::DrumAndBass, ClubStyle::Dubstep,
                                        ClubStyle::HalfTime,    ClubStyle::HipHop};
    ClubMix m;
    m.rate = rate;
    const double bar = 4.0 * 60.0 / bpm;
    m.sectionSeconds = barsPerSection * bar;
    m.fadeSeconds = fadeBars * bar;
    for (size_t k = 0; k < count; ++k) {
        ClubTrack t;
        t.style = kStyles[(seed + k) % 6];
        t.bpm = bpm;
        t.seconds = m.sectionSeconds + m.fadeSeconds;
        t.firstBeat = 0.0;
        t.root = static_cast<int>((seed * 5 + k * 7) % 12);
        t.minor = (seed + k) % 2 == 0;
        t.seed = seed * 31 + static_cast<uint32_t>(k);
        t.offBeatBass = k % 2 == 1;
        m.tracks.push_back(t);
    }
    return m;
}

namespace rerecdetail {

// Weight of the incoming side at time t of a linear crossfade over [a, a + length).
inline double fadeIn(double t, double a, double length) {
    return std::clamp((t - a) / length, 0.0, 1.0);
}

// The track with vocal chops over it: short phrases in the key on most bars, never the same
// twice, as the vocals and effects of a real track make its repeated bars differ.
inline std::vector<float> trackWithChops(const ClubTrack& t, const clubdetail::Render& r) {
    using namespace clubdetail;
    std::vector<float> out = clubTrack(t, r);
    uint32_t s = t.seed * 40503u + 91u;
    static const int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
    static const int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
    const int* scale = t.minor ? kMinor : kMajor;
    const double eighth = 30.0 / t.bpm;
    for (int bar = 0; t.beatTime(4 * bar) < t.seconds; ++bar) {
        if (nextRandom(s) % 5 < 2) continue;
        const double at = t.beatTime(4 * bar) + eighth * static_cast<double>(nextRandom(s) % 6);
        const int notes = 1 + static_cast<int>(nextRandom(s) % 3);
        for (int n = 0; n < notes; ++n) {
            const int degree = static_cast<int>(nextRandom(s) % 7);
            tone(out, r, at + n * eighth, eighth * 0.9, midiHz(62 + t.root % 12 + scale[degree]),
                 0.07 + 0.05 * uniform(s), 0.01, 0.15, 5, 0.0);
        }
    }
    return out;
}

} // namespace rerecdetail

inline std::vector<float> renderClubMix(const ClubMix& m) {
    std::vector<float> mix(static_cast<size_t>(m.seconds() * m.rate), 0.0f);
    for (size_t k = 0; k < m.tracks.size(); ++k) {
        const std::vector<float> audio = rerecdetail::trackWithChops(m.tracks[k], {m.rate, 1.0});
        const auto offset = static_cast<size_t>(std::llround(m.start(k) * m.rate));
        for (size_t i = 0; i < audio.size() && offset + i < mix.size(); ++i) {
            const double t = m.start(k) + i / m.rate;
            const double in = k == 0 ? 1.0 : rerecdetail::fadeIn(t, m.start(k), m.fadeSeconds);
            const double out = k + 1 == m.tracks.size()
                                   ? 1.0
                                   : 1.0 - rerecdetail::fadeIn(t, m.fadeFrom(k), m.fadeSeconds);
            mix[offset + i] += static_cast<float>(audio[i] * in * out);
        }
    }
    return mix;
}

struct Rerecording {
    size_t transition = 0; // from track `transition` to the next
    double from = 0.0;     // mix time (on the outgoing side's clock) where the recording begins
    double seconds = 40.0; // recording length at the mix's speed
    double speed = 1.0;    // mix time per recording time
    double cents = 0.0;
    double fadeFrom = 0.0; // the recording's own crossfade, on the outgoing side's clock
    double fadeSeconds = 8.0;
    int cueBeats = 0; // the incoming track plays this many beats further on than in the mix
};

struct RenderedRecording {
    std::vector<float> audio;
    // Mix time of the outgoing side at recording time 0, and of the incoming side: a recording
    // time c lies at mix time outOrigin + c × speed before the recording's transition and at
    // inOrigin + c × speed after it.
    double outOrigin = 0.0;
    double inOrigin = 0.0;
    double speed = 1.0;
    double fadeFrom = 0.0; // the recording's crossfade, on the outgoing side's clock
    double fadeTo = 0.0;

    // How far `mixTime` lies from where recording time `clip` truly sits in the mix (seconds,
    // signed); inside the recording's own crossfade the nearer side counts.
    double joinError(double clip, double mixTime) const {
        const double out = mixTime - (outOrigin + clip * speed);
        const double in = mixTime - (inOrigin + clip * speed);
        const double t = outOrigin + clip * speed;
        if (t < fadeFrom) return out;
        if (t >= fadeTo) return in;
        return std::abs(out) < std::abs(in) ? out : in;
    }
};

// The re-recording the benchmarks match: 64 s of transition `transition` from 24 s before the
// mix's crossfade, with its own 8 s crossfade 2 s later than the mix's.
inline Rerecording benchRerecording(const ClubMix& m, size_t transition, double speed, double cents,
                                    int cueBeats) {
    Rerecording r;
    r.transition = transition;
    const double fade = m.fadeFrom(transition);
    r.from = fade - 24.0;
    r.seconds = 64.0;
    r.speed = speed;
    r.cents = cents;
    r.fadeFrom = fade + 2.0;
    r.fadeSeconds = 8.0;
    r.cueBeats = cueBeats;
    return r;
}

inline RenderedRecording renderRerecording(const ClubMix& m, const Rerecording& r) {
    const clubdetail::Render render{m.rate / r.speed, std::exp2(r.cents / 1200.0)};
    const size_t a = r.transition, b = r.transition + 1;
    const double cue = r.cueBeats * m.beatSeconds();
    // Track time at recording sample i is (first + i) ÷ render.rate.
    const double firstOut = std::round((r.from - m.start(a)) * render.rate);
    const double firstIn = std::round((r.from - m.start(b) + cue) * render.rate);
    RenderedRecording out;
    out.outOrigin = m.start(a) + firstOut / render.rate;
    out.inOrigin = m.start(b) + firstIn / render.rate;
    out.speed = r.speed;
    out.fadeFrom = r.fadeFrom;
    out.fadeTo = r.fadeFrom + r.fadeSeconds;
    const auto frames = static_cast<size_t>(r.seconds / r.speed * m.rate);
    out.audio.assign(frames, 0.0f);
    const std::vector<float> outgoing = rerecdetail::trackWithChops(m.tracks[a], render);
    const std::vector<float> incoming = rerecdetail::trackWithChops(m.tracks[b], render);
    auto at = [](const std::vector<float>& v, double index) {
        return index >= 0.0 && index < static_cast<double>(v.size()) ? v[static_cast<size_t>(index)]
                                                                     : 0.0f;
    };
    for (size_t i = 0; i < frames; ++i) {
        const double t = out.outOrigin + i * r.speed / m.rate;
        const double w = rerecdetail::fadeIn(t, r.fadeFrom, r.fadeSeconds);
        out.audio[i] = static_cast<float>((1.0 - w) * at(outgoing, firstOut + i) +
                                          w * at(incoming, firstIn + i));
    }
    return out;
}

} // namespace testaudio
