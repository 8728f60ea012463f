#pragma once

// A second generator of club music with exact truth, written apart from club_music.h so that an
// analysis tuned on one can be judged on the other. Everything differs on purpose: a drum kit of
// rendered one-shots (a saturated kick with a click, a snare of two modes and band-passed noise,
// a clap of bursts, metallic hats and rides, toms) played from a sampler; each style draws its
// kick, snare and hat patterns from a family (two-step, amen-like breaks, syncopated and
// shuffled kicks, ghost notes, sixteenth hats, half-time grooves, rolls); saw and reese basses
// through filters, wobbles, walking lines that lean on the fifth; stabs, pads and arpeggios over
// other progressions; and an arrangement of phrases with the events of produced music (an intro
// without kick, breakdowns with a noise riser, a stop before the drop, fills at phrase ends,
// half-time sections, drum loops repeated sample for sample, filter sweeps).
// Mono at 11025 Hz. The same description gives the same samples.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace testaudio {

enum class GrooveStyle { House, Techno, Garage, Breakbeat, DrumAndBass, Dubstep, Trap, HipHop };

inline const char* grooveStyleName(GrooveStyle s) {
    static const char* const names[] = {"house",       "techno",  "garage", "breakbeat",
                                        "drum & bass", "dubstep", "trap",   "hip-hop"};
    return names[static_cast<int>(s)];
}

struct GrooveTrack {
    GrooveStyle style = GrooveStyle::House;
    double bpm = 124.0; // the tempo a DJ counts (half-time styles: the fast one)
    double seconds = 60.0;
    double firstBeat = 0.3; // time of beat 0 (a downbeat), s
    int root = 0;           // key: 0 = C … 11 = B
    bool minor = true;
    uint32_t seed = 1;
    bool events = true; // breakdowns, fills, loops, sweeps, half-time sections
    double drums = 1.0; // level of the drums; 0 leaves them out
    double music = 1.0; // level of the harmony, bass and risers
};

// A produced event of a track, in the track's seconds: "intro" (no kick), "breakdown" (no
// drums), "stop" (the silent beat before a drop), "half-time", "drum loop", "filter sweep",
// "drum fill".
struct GrooveEvent {
    std::string kind;
    double start = 0.0, end = 0.0;
};

namespace groovedetail {

inline constexpr double kRate = 11025.0;
inline constexpr double kTau = 2.0 * std::numbers::pi;

// xorshift64*: another family of numbers than the other generator's.
struct Random {
    uint64_t s;
    explicit Random(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {
        if (s == 0) s = 1;
        for (int i = 0; i < 4; ++i) next();
    }
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    double range(double a, double b) { return a + (b - a) * unit(); }
    int below(int n) { return static_cast<int>(next() % uint64_t(n)); }
    bool chance(double p) { return unit() < p; }
    double bipolar() { return unit() * 2.0 - 1.0; }
};

inline double midiHz(double m) {
    return 440.0 * std::pow(2.0, (m - 69.0) / 12.0);
}

struct OnePole {
    double y = 0.0;
    double low(double x, double hz) {
        y += (1.0 - std::exp(-kTau * std::min(hz, 5000.0) / kRate)) * (x - y);
        return y;
    }
};

using Sample = std::vector<float>;

// The one-shots of a kit, drawn once per track.
struct Kit {
    Sample kick, snare, clap, closedHat, openHat, ride, tom, rim;
};

inline Sample kickSample(Random& r) {
    const double length = r.range(0.3, 0.55);
    const double top = r.range(130.0, 230.0), bottom = r.range(42.0, 62.0);
    const double sweep = r.range(0.015, 0.05), decay = r.range(0.09, 0.22);
    const double drive = r.range(1.0, 3.0);
    Sample s(static_cast<size_t>(length * kRate));
    double phase = 0.0;
    OnePole click;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = i / kRate;
        phase += kTau * (bottom + (top - bottom) * std::exp(-t / sweep)) / kRate;
        const double body = std::sin(phase) * std::exp(-t / decay) * std::min(1.0, t / 0.001);
        const double noise = r.bipolar();
        const double c = (noise - click.low(noise, 1500.0)) * std::exp(-t / 0.003) * 0.5;
        s[i] = static_cast<float>(std::tanh(drive * (body + c)) / std::tanh(drive));
    }
    return s;
}

inline Sample noiseShot(Random& r, double length, double lowHz, double highHz, double decay,
                        double bursts) {
    Sample s(static_cast<size_t>(length * kRate));
    OnePole lp, hp;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = i / kRate;
        double env = std::exp(-t / decay);
        if (bursts > 0) { // a clap: short bursts about 10 ms apart, then the tail
            const double gap = 0.011;
            const double k = std::floor(t / gap);
            if (k < bursts)
                env = std::exp(-(t - k * gap) / 0.004);
            else
                env = 0.7 * std::exp(-(t - bursts * gap) / decay);
        }
        const double x = lp.low(r.bipolar(), highHz);
        s[i] = static_cast<float>(env * (x - hp.low(x, lowHz)) * 2.0);
    }
    return s;
}

inline Sample snareSample(Random& r) {
    Sample noise = noiseShot(r, 0.35, r.range(700.0, 1500.0), 4500.0, r.range(0.06, 0.14), 0);
    const double a = r.range(160.0, 220.0), b = a * r.range(1.5, 1.9);
    for (size_t i = 0; i < noise.size(); ++i) {
        const double t = i / kRate;
        noise[i] += static_cast<float>(0.7 * std::exp(-t / 0.045) *
                                       (std::sin(kTau * a * t) + 0.5 * std::sin(kTau * b * t)));
    }
    return noise;
}

// Hats and rides: six square waves at inharmonic ratios, high-passed twice.
inline Sample metalSample(Random& r, double length, double base, double decay) {
    static const double kRatios[] = {1.0, 1.342, 1.2312, 1.6532, 1.9523, 2.1523};
    Sample s(static_cast<size_t>(length * kRate));
    std::array<double, 6> phase{};
    for (double& p : phase) p = r.unit();
    OnePole a, b;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = i / kRate;
        double v = 0.0;
        for (int k = 0; k < 6; ++k) {
            phase[k] += base * kRatios[k] / kRate;
            v += std::fmod(phase[k], 1.0) < 0.5 ? 1.0 : -1.0;
        }
        v += 1.5 * r.bipolar();
        const double h1 = v - a.low(v, 2500.0);
        const double h2 = h1 - b.low(h1, 2500.0);
        s[i] = static_cast<float>(0.25 * h2 * std::exp(-t / decay) * std::min(1.0, t / 0.0008));
    }
    return s;
}

inline Sample tomSample(Random& r) {
    const double hz = r.range(95.0, 170.0);
    Sample s(static_cast<size_t>(0.3 * kRate));
    double phase = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = i / kRate;
        phase += kTau * hz * (1.0 + 0.6 * std::exp(-t / 0.03)) / kRate;
        s[i] = static_cast<float>(std::sin(phase) * std::exp(-t / 0.12));
    }
    return s;
}

inline Kit drawKit(Random& r) {
    Kit k;
    k.kick = kickSample(r);
    k.snare = snareSample(r);
    k.clap = noiseShot(r, 0.3, 800.0, 2500.0, r.range(0.06, 0.12), 3 + r.below(2));
    const double metal = r.range(320.0, 480.0);
    k.closedHat = metalSample(r, 0.12, metal, r.range(0.018, 0.04));
    k.openHat = metalSample(r, 0.5, metal, r.range(0.15, 0.3));
    k.ride = metalSample(r, 0.9, metal * r.range(1.3, 1.7), r.range(0.35, 0.6));
    k.tom = tomSample(r);
    k.rim = noiseShot(r, 0.05, 1500.0, 4000.0, 0.008, 0);
    return k;
}

inline void play(std::vector<float>& out, const Sample& s, double at, double gain) {
    const auto first = static_cast<std::ptrdiff_t>(std::llround(at * kRate));
    for (size_t i = 0; i < s.size(); ++i) {
        const auto j = first + static_cast<std::ptrdiff_t>(i);
        if (j >= 0 && j < static_cast<std::ptrdiff_t>(out.size()))
            out[size_t(j)] += float(gain * s[i]);
    }
}

// One bar of drums: per sixteenth a velocity (0 = none) for each voice.
struct DrumBar {
    std::array<float, 16> kick{}, snare{}, clap{}, hat{}, open{}, ride{}, rim{};
    double swing = 0.0; // delay of the odd sixteenths, share of a sixteenth
};

inline void steps(std::array<float, 16>& v, const char* pattern, float velocity = 1.0f) {
    for (int i = 0; i < 16 && pattern[i]; ++i) {
        if (pattern[i] == 'x')
            v[i] = velocity;
        else if (pattern[i] == 'o')
            v[i] = 0.35f * velocity; // a ghost note
    }
}

// The groove of a track: a main bar and a variation, drawn from the style's family.
inline std::array<DrumBar, 2> drawGroove(GrooveStyle style, Random& r) {
    std::array<DrumBar, 2> g{};
    auto pick = [&](std::initializer_list<const char*> options) {
        return *(options.begin() + r.below(static_cast<int>(options.size())));
    };
    auto hats = [&](DrumBar& b) {
        switch (r.below(4)) {
        case 0:
            steps(b.hat, "..x...x...x...x.");
            break;
        case 1:
            steps(b.hat, "x.x.x.x.x.x.x.x.");
            break;
        case 2:
            steps(b.hat, "xoxoxoxoxoxoxoxo");
            break;
        default:
            steps(b.ride, "x.x.x.x.x.x.x.x.", 0.6f);
            break;
        }
    };
    for (int v = 0; v < 2; ++v) {
        DrumBar& b = g[v];
        switch (style) {
        case GrooveStyle::House:
            steps(b.kick, v && r.chance(0.5) ? pick({"x...x...x...x.o.", "x...x...x..ox..."})
                                             : "x...x...x...x...");
            steps(r.chance(0.6) ? b.clap : b.snare, "....x.......x...");
            hats(b);
            if (r.chance(0.5)) steps(b.open, "..x...x...x...x.", 0.7f);
            b.swing = r.chance(0.4) ? r.range(0.05, 0.2) : 0.0;
            break;
        case GrooveStyle::Techno:
            steps(b.kick, "x...x...x...x...");
            if (r.chance(0.5)) steps(b.kick, ".oo..oo..oo..oo."); // a rumble between the kicks
            if (r.chance(0.6))
                steps(b.clap, r.chance(0.5) ? "............x..." : "....x.......x...");
            steps(b.hat, r.chance(0.5) ? "xxxxxxxxxxxxxxxx" : "..x...x...x...x.", 0.7f);
            if (r.chance(0.5)) steps(b.rim, pick({"...x..x....x..x.", "..x..x..x.x..x.."}), 0.6f);
            break;
        case GrooveStyle::Garage:
            steps(b.kick, pick({"x.........x.....", "x......x..x.....", "x.....x...x...x.",
                                "x........x.x...."}));
            steps(b.snare, "....x.......x...");
            if (r.chance(0.5)) steps(b.rim, "..o...o.o.o..o..");
            steps(b.hat, "xoxxxoxxxoxxxoxx", 0.8f);
            b.swing = r.range(0.25, 0.45);
            break;
        case GrooveStyle::Breakbeat:
            steps(b.kick, pick({"x.x.......xx....", "x.x...x...x..x..", "x..x..x...x.....",
                                "x.x.......x..x.."}));
            steps(b.snare, pick({"....x..o.o..x..o", "....x..o.x.xx..o", "....x.......x.o.",
                                 "....x..x....x..."}));
            steps(b.ride, "x.x.x.x.x.x.x.x.", 0.7f);
            if (r.chance(0.5)) steps(b.hat, "oxoxoxoxoxoxoxox", 0.6f);
            b.swing = r.chance(0.3) ? r.range(0.1, 0.25) : 0.0;
            break;
        case GrooveStyle::DrumAndBass:
            steps(b.kick, pick({"x.........x.....", "x.x.......xx....", "x.......x.x.....",
                                "x.........x..x.."}));
            steps(b.snare, pick({"....x.......x...", "....x..o.o..x..o", "....x.......x.o.",
                                 "....x..o....x..."}));
            steps(r.chance(0.5) ? b.hat : b.ride,
                  r.chance(0.5) ? "x.x.x.x.x.x.x.x." : "xoxoxoxoxoxoxoxo", 0.7f);
            break;
        case GrooveStyle::Dubstep:
            steps(b.kick, pick({"x...............", "x..........x....", "x.....x.........",
                                "x.........x...x."}));
            steps(b.snare, "........x.......");
            if (r.chance(0.5)) steps(b.clap, "........x.......", 0.8f);
            steps(b.hat, pick({"x.x.x.x.x.x.x.x.", "..x...x...x...x.", "x..x..x..x..x.x."}), 0.6f);
            break;
        case GrooveStyle::Trap:
            steps(b.kick, pick({"x......x..x.....", "x.........xx..x.", "x..x......x.....",
                                "x.....x.x.......", "x......x.x....x."}));
            steps(b.clap, "........x.......");
            if (r.chance(0.5)) steps(b.snare, "........x.......", 0.7f);
            steps(b.hat, "xoxoxxxoxoxoxxxo", 0.6f);
            break;
        case GrooveStyle::HipHop:
            steps(b.kick, pick({"x......x..x.....", "x.x.......x.x...", "x......xx.....x.",
                                "x..x......x....."}));
            steps(b.snare, r.chance(0.5) ? "....x..o....x..o" : "....x.......x...");
            steps(b.hat, r.chance(0.5) ? "x.x.x.x.x.x.x.x." : "xoxoxoxoxoxoxoxo", 0.7f);
            b.swing = r.range(0.15, 0.4);
            break;
        }
        if (v == 1) b.swing = g[0].swing;
    }
    return g;
}

inline bool halfTimeStyle(GrooveStyle s) {
    return s == GrooveStyle::Dubstep || s == GrooveStyle::Trap;
}

// A half-time section of a full-time groove: kick on the one, snare on the three.
inline DrumBar halfTimeBar(const DrumBar& groove) {
    DrumBar b;
    steps(b.kick, "x.........x.....");
    steps(b.snare, "........x.......");
    b.hat = groove.hat;
    b.ride = groove.ride;
    b.swing = groove.swing;
    return b;
}

// The produced events of a track, in bars.
struct Arrangement {
    int bars = 0;
    int introBars = 0;                // no kick (hats, percussion and music only)
    int breakFrom = -1, breakTo = -1; // no drums, a riser in the last two bars
    bool stopBeforeDrop = false;      // the last beat before the drop is silent
    int halfFrom = -1, halfTo = -1;   // a half-time section
    int loopFrom = -1, loopTo = -1;   // the drums of loopFrom repeat sample for sample
    double loopBars = 1.0;            // length of the looped piece: 1 or ½ bar
    int sweepFrom = -1, sweepTo = -1; // a low-pass sweep over everything
    std::vector<bool> fill;           // a fill in the last beats of this bar
};

inline Arrangement arrange(const GrooveTrack& t, int bars, Random& r) {
    Arrangement a;
    a.bars = bars;
    a.fill.assign(static_cast<size_t>(bars), false);
    if (!t.events) return a;
    const int phrase = bars >= 24 ? 8 : 4;
    for (int b = phrase - 1; b < bars; b += phrase) a.fill[size_t(b)] = r.chance(0.55);
    if (r.chance(0.5)) a.introBars = phrase / 2;
    // Events live in phrases after the first, never two in one phrase.
    std::vector<int> free;
    for (int p = 1; (p + 1) * phrase <= bars; ++p) free.push_back(p * phrase);
    auto take = [&]() {
        if (free.empty()) return -1;
        const int i = r.below(static_cast<int>(free.size()));
        const int at = free[size_t(i)];
        free.erase(free.begin() + i);
        return at;
    };
    if (r.chance(0.45)) {
        const int at = take();
        if (at >= 0) {
            a.breakFrom = at;
            a.breakTo = at + std::max(2, phrase / 2);
            a.stopBeforeDrop = r.chance(0.4);
        }
    }
    if (!halfTimeStyle(t.style) && r.chance(0.25)) {
        const int at = take();
        if (at >= 0) a.halfFrom = at, a.halfTo = at + phrase / 2;
    }
    if (r.chance(0.35)) {
        const int at = take();
        if (at >= 0) {
            a.loopFrom = at;
            a.loopTo = at + 2 + r.below(phrase / 2);
            a.loopBars = r.chance(0.5) ? 1.0 : 0.5;
        }
    }
    if (r.chance(0.35)) {
        const int at = take();
        if (at >= 0) a.sweepFrom = at, a.sweepTo = at + phrase;
    }
    return a;
}

inline void addTone(std::vector<float>& out, double at, double length, double hz, double amp,
                    double attack, double release, const std::array<double, 6>& partials) {
    const auto first = static_cast<std::ptrdiff_t>(std::llround(at * kRate));
    const auto n = static_cast<std::ptrdiff_t>((length + release) * kRate);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const auto j = first + i;
        if (j < 0) continue;
        if (j >= static_cast<std::ptrdiff_t>(out.size())) break;
        const double t = i / kRate;
        const double env = std::min(1.0, t / attack) *
                           (t < length ? 1.0 : std::max(0.0, 1.0 - (t - length) / release));
        double v = 0.0;
        for (int h = 0; h < 6; ++h)
            if (partials[h] != 0.0 && hz * (h + 1) < kRate / 2.0)
                v += partials[h] * std::sin(kTau * hz * (h + 1) * t);
        out[size_t(j)] += static_cast<float>(amp * env * v);
    }
}

// A filtered saw (two detuned for a reese), optionally wobbled by a low-pass LFO.
inline void addBass(std::vector<float>& out, double at, double length, double hz, double amp,
                    double cutoff, double detune, double wobbleHz) {
    const auto first = static_cast<std::ptrdiff_t>(std::llround(at * kRate));
    const auto n = static_cast<std::ptrdiff_t>((length + 0.03) * kRate);
    OnePole a, b;
    double p1 = 0.0, p2 = 0.3;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const auto j = first + i;
        if (j < 0) continue;
        if (j >= static_cast<std::ptrdiff_t>(out.size())) break;
        const double t = i / kRate;
        p1 = std::fmod(p1 + hz / kRate, 1.0);
        p2 = std::fmod(p2 + hz * (1.0 + detune) / kRate, 1.0);
        double v = 2.0 * p1 - 1.0;
        if (detune > 0.0) v = 0.5 * (v + 2.0 * p2 - 1.0);
        double c = cutoff;
        if (wobbleHz > 0.0) c = cutoff * (0.3 + 2.2 * (0.5 + 0.5 * std::cos(kTau * wobbleHz * t)));
        const double y = b.low(a.low(v, c), c);
        const double env =
            std::min(1.0, t / 0.004) * (t < length ? 1.0 : 1.0 - (t - length) / 0.03);
        out[size_t(j)] += static_cast<float>(amp * env * y);
    }
}

} // namespace groovedetail

// The audio of `t`; its produced events go to `events` when given.
inline std::vector<float> grooveTrack(const GrooveTrack& t,
                                      std::vector<GrooveEvent>* events = nullptr) {
    using namespace groovedetail;
    Random r(t.seed * 7919ull + static_cast<uint64_t>(t.style) * 104729ull + 3ull);
    const double beat = 60.0 / t.bpm;
    const double bar = 4.0 * beat;
    const double sixteenth = beat / 4.0;
    const size_t n = static_cast<size_t>(t.seconds * kRate);
    const int bars = static_cast<int>(std::ceil((t.seconds - t.firstBeat) / bar)) + 1;
    std::vector<float> drums(n, 0.0f), music(n, 0.0f);

    const Kit kit = drawKit(r);
    const auto groove = drawGroove(t.style, r);
    const Arrangement a = arrange(t, bars, r);
    const double barStart0 = t.firstBeat - bar; // a pickup bar before beat 0 fills the start
    auto barTime = [&](int b) { return barStart0 + (b + 1) * bar; };
    auto inRange = [](int b, int from, int to) { return b >= from && b < to; };
    if (events) {
        const auto event = [&](const char* kind, double from, double to) {
            if (to > from) events->push_back({kind, from, to});
        };
        if (a.introBars > 0) event("intro", 0.0, barTime(a.introBars));
        if (a.breakFrom >= 0) event("breakdown", barTime(a.breakFrom), barTime(a.breakTo));
        if (a.breakFrom >= 0 && a.stopBeforeDrop)
            event("stop", barTime(a.breakTo) - beat, barTime(a.breakTo));
        if (a.halfFrom >= 0) event("half-time", barTime(a.halfFrom), barTime(a.halfTo));
        if (a.loopFrom >= 0) event("drum loop", barTime(a.loopFrom), barTime(a.loopTo));
        if (a.sweepFrom >= 0) event("filter sweep", barTime(a.sweepFrom), barTime(a.sweepTo));
    }

    // Drums.
    for (int b = -1; b < bars; ++b) {
        const bool breakdown = inRange(b, a.breakFrom, a.breakTo);
        if (breakdown || (b >= 0 && inRange(b, a.loopFrom + 1, a.loopTo))) continue;
        DrumBar d = groove[(b >= 0 && b % 4 == 3) || (b >= 0 && b % 8 == 5) ? 1 : 0];
        if (inRange(b, a.halfFrom, a.halfTo)) d = halfTimeBar(d);
        if (b < a.introBars) d.kick.fill(0.0f), d.snare.fill(0.0f), d.clap.fill(0.0f);
        const bool fill = b >= 0 && a.fill[size_t(b)];
        const int fillFrom = fill ? 16 - 4 * (1 + r.below(2)) : 16;
        if (events && fill && !breakdown)
            events->push_back(
                {"drum fill", barTime(b) + fillFrom * sixteenth, barTime(b) + 16 * sixteenth});
        for (int x = 0; x < 16; ++x) {
            const double at = barTime(b) + (x + (x % 2 ? d.swing : 0.0)) * sixteenth;
            const double human = 0.002 * r.bipolar();
            auto hit = [&](const Sample& s, float v, double level) {
                if (v > 0.0f) play(drums, s, at + human, level * v * r.range(0.85, 1.0));
            };
            if (b == a.breakTo - 1 && a.stopBeforeDrop && x >= 12) continue;
            if (x >= fillFrom) { // snare and tom roll
                hit(x % 2 ? kit.tom : kit.snare, 1.0f, x % 2 ? 0.5 : 0.4 + 0.03 * x);
                if (x == fillFrom) hit(kit.kick, d.kick[x] > 0 ? 1.0f : 0.0f, 0.9);
                continue;
            }
            hit(kit.kick, d.kick[x], 0.9);
            hit(kit.snare, d.snare[x], 0.45);
            hit(kit.clap, d.clap[x], 0.45);
            hit(kit.closedHat, d.hat[x], 0.5);
            hit(kit.openHat, d.open[x], 0.25);
            hit(kit.ride, d.ride[x], 0.3);
            hit(kit.rim, d.rim[x], 0.35);
        }
        // A crash on the first beat after a break or at every other phrase.
        if (b == a.breakTo || (b > 0 && b % 16 == 0)) play(drums, kit.openHat, barTime(b), 0.4);
    }
    // Drum loops: the first bar (or half bar) of the loop repeats sample for sample.
    if (a.loopFrom >= 0) {
        const auto from = static_cast<size_t>(std::llround(barTime(a.loopFrom) * kRate));
        const auto period = static_cast<size_t>(std::llround(a.loopBars * bar * kRate));
        const auto to = std::min(n, static_cast<size_t>(std::llround(barTime(a.loopTo) * kRate)));
        for (size_t i = from + period; i < to && from < n; ++i) drums[i] = drums[i - period];
    }

    // Music: a progression of one chord per bar (or per two bars at fast tempos).
    static const int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
    static const int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
    static const int kMinorProgressions[][4] = {
        {0, 6, 5, 6}, {0, 3, 5, 4}, {0, 0, 3, 3}, {0, 5, 3, 4}, {0, 3, 0, 6}};
    static const int kMajorProgressions[][4] = {
        {0, 5, 3, 4}, {0, 3, 5, 4}, {0, 4, 3, 0}, {1, 4, 0, 0}, {0, 3, 0, 4}};
    const int* scale = t.minor ? kMinor : kMajor;
    const int* progression =
        t.minor ? kMinorProgressions[r.below(5)] : kMajorProgressions[r.below(5)];
    const int chordBars = t.bpm > 150.0 ? 2 : 1;
    const int instrument = r.below(3); // 0 stabs, 1 pad, 2 electric piano
    const int bassKind = t.style == GrooveStyle::Dubstep       ? 3
                         : t.style == GrooveStyle::DrumAndBass ? (r.chance(0.6) ? 2 : 1)
                                                               : r.below(2);
    const bool arpeggio = r.chance(0.5);
    std::array<double, 6> timbre{};
    for (int h = 0; h < 6; ++h) timbre[size_t(h)] = r.range(0.2, 1.0) / (1.0 + h);
    const int base = 48 + t.root - (t.root > 5 ? 12 : 0);
    auto note = [&](int degree, int octave) {
        return base + scale[((degree % 7) + 7) % 7] + 12 * (octave + (degree >= 7 ? 1 : 0));
    };
    for (int b = -1; b < bars; ++b) {
        const int chordIndex = ((b + 1) / chordBars) % 4;
        const int degree = progression[chordIndex];
        const double from = barTime(b);
        const bool quiet = b == a.breakTo - 1 && a.stopBeforeDrop;
        const double length = quiet ? 3 * beat : bar;
        // Harmony.
        for (int v = 0; v < 3 + (r.chance(0.3) ? 1 : 0); ++v) {
            const double hz = midiHz(note(degree + 2 * v, 0));
            if (instrument == 1)
                addTone(music, from, length, hz, 0.035, 0.25, 0.4, timbre);
            else if (instrument == 2)
                for (int k = 0; k < 2; ++k)
                    addTone(music, from + k * 2 * beat, (quiet && k ? 1 : 2) * beat * 0.8, hz, 0.04,
                            0.005, 0.3, {1.0, 0.4, 0.1, 0.05, 0, 0});
            else
                for (int k = 0; k < 4; ++k)
                    if (!(quiet && k == 3) && (k % 2 || r.chance(0.5)))
                        addTone(music, from + (k + 0.5) * beat, sixteenth * 1.5, hz, 0.04, 0.003,
                                0.05, timbre);
        }
        if (arpeggio && !inRange(b, a.breakFrom, a.breakTo))
            for (int x = 0; x < 16; x += 2)
                if (!(quiet && x >= 12))
                    addTone(music, from + x * sixteenth, sixteenth,
                            midiHz(note(degree + 2 * (x / 2 % 3), 1)), 0.02, 0.003, 0.08,
                            {1.0, 0.3, 0.2, 0, 0, 0});
        // Bass: walks root, fifth and octave (and the odd passing note) in the style's rhythm.
        if (inRange(b, a.breakFrom, a.breakTo) && b != a.breakTo - 1) continue;
        const int bassRoot = note(degree, -1) - 12 * (note(degree, -1) >= 48 ? 1 : 0);
        const int fifth = note(degree + 4, -1) - (note(degree, -1) >= 48 ? 12 : 0);
        const int third = note(degree + 2, -1) - (note(degree, -1) >= 48 ? 12 : 0);
        auto bassNote = [&](double at, double len, int midi) {
            const double hz = midiHz(midi);
            switch (bassKind) {
            case 0:
                addBass(music, at, len, hz, 0.22, 300.0, 0.0, 0.0);
                break;
            case 1:
                addTone(music, at, len, hz, 0.3, 0.004, 0.03, {1, 0.2, 0, 0, 0, 0});
                break;
            case 2:
                addBass(music, at, len, hz, 0.2, 250.0, 0.012, 0.0);
                break;
            default:
                addBass(music, at, len, hz, 0.24, 220.0, 0.006,
                        t.bpm / 60.0 * (r.chance(0.5) ? 1.0 : 0.5));
                break;
            }
        };
        auto walk = [&]() {
            const int k = r.below(10);
            return k < 5 ? bassRoot : k < 8 ? fifth : k < 9 ? bassRoot + 12 : third;
        };
        if (quiet) continue;
        switch (t.style) {
        case GrooveStyle::House:
        case GrooveStyle::Techno:
            for (int q = 0; q < 4; ++q) {
                if (r.chance(0.5))
                    bassNote(from + (q + 0.5) * beat, beat * 0.4, walk());
                else
                    for (int x : {1, 2, 3})
                        if (r.chance(0.6))
                            bassNote(from + (q + x / 4.0) * beat, sixteenth * 0.8, walk());
            }
            break;
        case GrooveStyle::DrumAndBass:
        case GrooveStyle::Dubstep:
            bassNote(from, bar * 0.5, bassRoot);
            bassNote(from + bar * 0.5, bar * 0.45, r.chance(0.5) ? fifth : bassRoot);
            break;
        default:
            for (int x = 0; x < 16; ++x)
                if (groove[0].kick[x] > 0 || (x % 4 == 2 && r.chance(0.3)))
                    bassNote(from + x * sixteenth, sixteenth * 2.5, x == 0 ? bassRoot : walk());
            break;
        }
    }
    // A noise riser in the last two bars of a breakdown.
    if (a.breakFrom >= 0) {
        const double from = barTime(a.breakTo - 2),
                     to = barTime(a.breakTo) - (a.stopBeforeDrop ? beat : 0.0);
        OnePole lp, hp;
        for (size_t i = static_cast<size_t>(std::max(0.0, from * kRate)); i < n && i < to * kRate;
             ++i) {
            const double u = (i / kRate - from) / (to - from);
            const double x = lp.low(r.bipolar(), 300.0 + 4000.0 * u * u);
            music[i] += static_cast<float>(0.08 * u * (x - hp.low(x, 200.0)));
        }
    }
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(t.drums * drums[i] + t.music * music[i]);
    // A filter sweep: down to 250 Hz over half the phrase and open again.
    if (a.sweepFrom >= 0) {
        const double from = barTime(a.sweepFrom), to = barTime(a.sweepTo);
        OnePole p1, p2;
        for (size_t i = 0; i < n; ++i) {
            const double time = i / kRate;
            if (time < from || time >= to) continue;
            const double u = (time - from) / (to - from);
            const double hz = 250.0 * std::pow(5000.0 / 250.0, std::abs(2.0 * u - 1.0));
            out[i] = static_cast<float>(p2.low(p1.low(out[i], hz), hz));
        }
    }
    float peak = 0.0f;
    for (float x : out) peak = std::max(peak, std::abs(x));
    if (peak > 0.0f)
        for (float& x : out) x *= 0.8f / peak;
    return out;
}

} // namespace testaudio
