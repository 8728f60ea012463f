#pragma once

// Generated DJ mixes of club music with exact truth, for the mix-check accuracy benchmark and
// its tests. A mix is a run of tracks of one style (club_music.h), each beat-matched to the one
// before and joined by a DJ transition over 16 bars: an EQ swap of the bass, a filter sweep or
// an echo-out. Inside the tracks sit produced events that are not defects (a breakdown without
// drums, a filter sweep, a drum fill, a sample-exact produced drum loop under changing music,
// whole-tone moves of a sub bass). Defects are planted in fixed slots of the tracks' bodies,
// away from the produced events, each with its true kind, start, end and, for loops, period
// and repeats; two transitions of a mix with defects are beat clashes (two full tracks half a
// beat apart, and an incoming track 1 % fast that drifts across the beat).
//
// Defects that move time (timing jumps, pitch dips, tempo changes) are applied last-first as
// warps of the finished mix, and every truth time after a warp is carried through it, so the
// truth is exact in the mix's own seconds. Jumps and the beat shift of a dip are whole samples.
// Mono at the analysis rate (11025 Hz); the same spec gives the same samples.

#include "support/club_music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace testaudio {

// What is planted in a slot.
enum class Plant {
    Silence,       // 1 s of digital silence
    Dropout,       // 0.25 s at -30 dB
    MuteCluster,   // three 60-ms mutes 0.3 s apart: three dropouts
    Gap,           // 6 s at -14 dB
    Loop1x8,       // a loop left running: 1 beat played 8 times
    Loop2x8,       //
    Loop4x8,       //
    Loop4x12,      //
    Loop8x4,       //
    JumpLate40,    // the beats land 40 ms later from here on
    JumpEarly120,  // 120 ms earlier
    JumpLate150,   // 150 ms later
    Dip70,         // a hand on the platter: 0.3 s at -70 cents (beats move 12 ms)
    Dip90,         // 0.4 s at -90 cents: the beats move about 20 ms
    Dip110,        // 0.55 s at -110 cents: the beats move about 34 ms
    Brake300,      // a 0.9 s platter brake at -300 cents
    TempoUp3,      // the pitch fader knocked: +3 % from here on
    TempoDown3,    // -3 % from here on
    FalseStart,    // another track's music comes in for 6 s and goes again
    ClashingDrums, // another track's drums a third of a beat off, faded in and out over 12 bars
};

inline const char* plantName(Plant p) {
    static const char* const names[] = {"silence 1 s",       "dropout 0.25 s -30 dB",
                                        "three 60-ms mutes", "gap 6 s -14 dB",
                                        "loop 1 beat x 8",   "loop 2 beats x 8",
                                        "loop 4 beats x 8",  "loop 4 beats x 12",
                                        "loop 8 beats x 4",  "jump +40 ms",
                                        "jump -120 ms",      "jump +150 ms",
                                        "dip -70 c 0.3 s",   "dip -90 c 0.4 s",
                                        "dip -110 c 0.55 s", "brake -300 c 0.9 s",
                                        "tempo +3 %",        "tempo -3 %",
                                        "false start 6 s",   "clashing drums 12 bars"};
    return names[static_cast<int>(p)];
}

// Every plant once, in the order a mix's slots take them by default.
inline std::vector<Plant> allPlants() {
    std::vector<Plant> all;
    for (int p = 0; p <= static_cast<int>(Plant::ClashingDrums); ++p)
        all.push_back(static_cast<Plant>(p));
    return all;
}

// One truth: a defect (kind named as the mix check names it) or a produced event ("breakdown",
// "filter sweep", "drum fill", "drum loop", "bass move", "bass swap", "echo-out").
struct MixTruth {
    std::string kind;
    double start = 0.0; // seconds of the mix
    double end = 0.0;
    double period = 0.0;      // loops: seconds of one cycle
    int repeats = 0;          // loops: cycles
    double magnitude = 0.0;   // jumps: ms (positive: beats later); dips: cents; tempo: percent
    double beatShiftMs = 0.0; // dips: how far the beats after the dip moved
    std::string note;         // what was planted
};

struct NaturalMixSpec {
    ClubStyle style = ClubStyle::House;
    double bpm = 124.0;
    int tracks = 6;
    uint32_t seed = 1;
    // Slot i of the mix (four per track, in time order) gets plants[i]; slots past the end stay
    // clean. Empty: a clean mix.
    std::vector<Plant> plants;
    // Two transitions of the mix (the 2nd and 4th, when there are that many) are beat clashes.
    bool clashTransitions = false;
};

struct NaturalMix {
    std::vector<float> audio; // mono at 11025 Hz
    std::vector<MixTruth> defects;
    std::vector<MixTruth> produced;
    double seconds() const { return static_cast<double>(audio.size()) / clubdetail::kRate; }
};

namespace naturaldetail {

using clubdetail::kRate;

// Bars of a track: in-transition 0–16, slots at 16, 40, 64 and 80 (defects start two bars in),
// a produced drum loop or filter sweep 32–40, a breakdown 56–64, a drum fill in bar 79, the
// out-transition 96–112.
inline constexpr int kTrackBars = 112;
inline constexpr int kAdvanceBars = 96;
inline constexpr int kOverlapBars = 16;
inline constexpr int kSlotBars[] = {16, 40, 64, 80};
inline constexpr int kSlotLeadBars = 2;

enum class Transition { BassSwap, FilterSweep, EchoOut, HalfBeatClash, DriftClash };

inline size_t sampleOf(double seconds) {
    return static_cast<size_t>(std::max(0.0, std::round(seconds * kRate)));
}

// Two one-pole low passes in series; cutoff(i) gives the cutoff at sample i in Hz.
template <class Cutoff> void lowPass(std::vector<float>& x, size_t from, size_t to, Cutoff cutoff) {
    double a = 0.0, b = 0.0, hz = -1.0, k = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i) {
        if (const double c = cutoff(i); c != hz) {
            hz = c;
            k = 1.0 - std::exp(-2.0 * std::numbers::pi * hz / kRate);
        }
        a += k * (x[i] - a);
        b += k * (a - b);
        x[i] = static_cast<float>(b);
    }
}

// One track placed in the mix, with its transitions in and out.
struct Placed {
    ClubTrack track;
    double start = 0.0; // mix seconds of the track's beat 0
    Transition in = Transition::BassSwap;
    Transition out = Transition::BassSwap;
    bool hasIn = false, hasOut = false;
    int index = 0;
    double bar() const { return 4.0 * 60.0 / track.bpm; }
    double at(double bars) const { return start + bars * bar(); }
};

// The track's audio with its produced events and transition envelopes, from its beat 0, and
// the produced events' truth (mix seconds).
inline std::vector<float> renderPlaced(const Placed& p, std::vector<MixTruth>& produced) {
    const ClubTrack& t = p.track;
    const double bar = p.bar(), beat = bar / 4.0;
    ClubTrack drumsOnly = t;
    drumsOnly.music = 0.0;
    std::vector<float> full = clubTrack(t);
    std::vector<float> drums = clubTrack(drumsOnly);
    const size_t n = full.size();
    const auto local = [&](double bars) { return sampleOf(bars * bar); };
    auto truth = [&](const char* kind, double fromBars, double toBars, std::string note = "") {
        produced.push_back({kind, p.at(fromBars), p.at(toBars), 0, 0, 0, 0, std::move(note)});
    };
    produced.push_back({"breakdown", t.breakdownFrom + p.start, t.breakdownTo + p.start});

    // Produced drums: a one-bar loop copied sample-exact over bars 33–40 (even tracks), and a
    // snare roll in place of the beat in bar 79.
    std::vector<float> newDrums = drums;
    if (p.index % 2 == 0) {
        const size_t first = local(32), cycle = local(33) - local(32);
        for (int c = 1; c < 8; ++c)
            for (size_t j = 0; j < cycle && first + c * cycle + j < n; ++j)
                newDrums[first + c * cycle + j] = drums[first + j];
        truth("drum loop", 32, 40, "one bar x 8");
    }
    {
        const size_t from = local(79), to = local(80);
        for (size_t i = from; i < to && i < n; ++i) newDrums[i] = 0.0f;
        uint32_t s = t.seed * 31u + 5u;
        for (int x = 0; x < 16; ++x)
            clubdetail::snare(newDrums, 79 * bar + x * beat / 4.0, 0.12 + 0.02 * x, s);
        truth("drum fill", 79, 80);
    }
    for (size_t i = 0; i < n; ++i) full[i] += newDrums[i] - drums[i];

    // A sub bass on the key's root that steps up a whole tone for the last two beats of every
    // two, four or eight bars (by track): busy riffs and rare moves.
    {
        const double root = clubdetail::midiHz(36 + t.root % 12 - 12 * (t.root > 6));
        const double up = root * std::pow(2.0, 2.0 / 12.0);
        const int period = 2 << (p.index % 3); // bars
        double phase = 0.0, hz = root;
        for (size_t i = 0; i < n; ++i) {
            const double inPeriod = std::fmod(i / kRate, period * bar) / beat;
            const double target = inPeriod >= 4 * period - 2 ? up : root;
            hz += (target - hz) * 0.01; // a glide of a few ms
            phase += 2.0 * std::numbers::pi * hz / kRate;
            full[i] += static_cast<float>(0.09 * std::sin(phase));
        }
        for (int b = 16; b < kAdvanceBars; b += period)
            truth("bass move", b + period - 0.5, b + period, "whole tone up for two beats");
    }

    // A produced filter sweep over bars 32–40 of odd tracks: down to 250 Hz and back.
    if (p.index % 2 == 1) {
        const double from = 32 * bar, length = 8 * bar;
        lowPass(full, local(32), local(40), [&](size_t i) {
            const double u = (i / kRate - from) / length;
            const double depth = u < 0.75 ? u / 0.75 : (1.0 - u) / 0.25;
            return 8000.0 * std::pow(250.0 / 8000.0, depth);
        });
        truth("filter sweep", 32, 40, "inside the track");
    }

    // Transition envelopes: low band (under ~180 Hz) and high band gains over the track.
    std::vector<float> low = full;
    lowPass(low, 0, n, [](size_t) { return 180.0; });
    const double overlap = kOverlapBars * bar;
    const double outFrom = (kTrackBars - kOverlapBars) * bar;
    // Low-band weight of the incoming track around the middle of a bass swap.
    const auto swapIn = [&](double u) {
        return std::clamp((u - 0.5) * overlap / beat + 0.5, 0.0, 1.0);
    };
    std::vector<float> out(n);
    std::vector<float> echoInput;
    const double echoCut = outFrom + overlap / 2.0;
    for (size_t i = 0; i < n; ++i) {
        const double time = i / kRate;
        double gLow = 1.0, gHigh = 1.0;
        if (p.hasIn && time < overlap) {
            const double u = time / overlap;
            switch (p.in) {
            case Transition::FilterSweep:
                gLow = gHigh = std::min(1.0, 2.0 * u);
                break;
            case Transition::EchoOut:
                gLow = gHigh = std::clamp((time - 9 * bar) / 0.01, 0.0, 1.0);
                break;
            default:
                gHigh = std::min(1.0, 2.0 * u);
                gLow = swapIn(u);
            }
        }
        if (p.hasOut && time >= outFrom) {
            const double u = std::min(1.0, (time - outFrom) / overlap);
            switch (p.out) {
            case Transition::FilterSweep:
                gLow = gHigh = std::min(1.0, 2.0 * (1.0 - u));
                break;
            case Transition::EchoOut:
                gLow = gHigh = time < echoCut ? 1.0 : 0.0;
                break;
            default:
                gHigh = std::min(1.0, 2.0 * (1.0 - u));
                gLow = 1.0 - swapIn(u);
            }
        }
        out[i] = static_cast<float>(low[i] * gLow + (full[i] - low[i]) * gHigh);
    }
    if (p.hasOut && p.out == Transition::FilterSweep) {
        lowPass(out, sampleOf(outFrom), n, [&](size_t i) {
            const double u = std::clamp((i / kRate - outFrom) / overlap, 0.0, 1.0);
            return 8000.0 * std::pow(150.0 / 8000.0, u);
        });
        truth("filter sweep", kTrackBars - kOverlapBars, kTrackBars, "outgoing track");
    }
    if (p.hasOut && p.out == Transition::EchoOut) {
        // The last beat before the cut, echoed every 3/4 beat at half the level.
        const size_t cut = sampleOf(echoCut), span = sampleOf(beat), delay = sampleOf(0.75 * beat);
        for (int k = 1; k <= 8; ++k)
            for (size_t j = 0; j < span; ++j) {
                const size_t to = cut + (k - 1) * delay + j, from = cut - span + j;
                if (to < n) out[to] += static_cast<float>(std::pow(0.5, k) * full[from]);
            }
        truth("echo-out", (kTrackBars - kOverlapBars) + kOverlapBars / 2.0,
              (kTrackBars - kOverlapBars) + kOverlapBars / 2.0 + 1.0);
    }
    if (p.hasOut && p.out == Transition::BassSwap) {
        const double mid = kTrackBars - kOverlapBars / 2.0;
        truth("bass swap", mid - 0.25, mid + 0.25);
    }
    return out;
}

// A time warp of the finished mix from `at` (seconds): output second x ≥ at plays source second
// at + min(x - at, length) · speedIn + max(0, x - at - length) · speedAfter - shift.
struct Warp {
    double at = 0.0;
    double length = 0.0;
    double speedIn = 1.0;
    double speedAfter = 1.0;
    double shift = 0.0; // seconds, whole samples

    double source(double x) const {
        if (x < at) return x;
        const double d = x - at;
        return at + std::min(d, length) * speedIn + std::max(0.0, d - length) * speedAfter - shift;
    }
    // The output second at which source second s now sounds (inverse of source()).
    double carry(double s) const {
        if (s < at) return s;
        const double inEnd = at + length * speedIn - shift;
        if (length > 0.0 && s < inEnd) return at + (s + shift - at) / speedIn;
        const double x = at + length + (s - inEnd) / speedAfter;
        return std::max(x, at);
    }
    void apply(std::vector<float>& mix) const {
        const double end = carry(mix.size() / kRate);
        std::vector<float> out(static_cast<size_t>(end * kRate));
        const size_t first = std::min(sampleOf(at), out.size());
        std::copy_n(mix.begin(), std::min(first, mix.size()), out.begin());
        for (size_t i = first; i < out.size(); ++i) {
            const double pos = source(i / kRate) * kRate;
            const double whole = std::floor(pos + 1e-7);
            const double frac = pos - whole;
            const auto k = static_cast<size_t>(std::max(0.0, whole));
            if (k >= mix.size()) break;
            const float next = k + 1 < mix.size() ? mix[k + 1] : 0.0f;
            out[i] = frac < 1e-6 ? mix[k] : static_cast<float>(mix[k] * (1 - frac) + next * frac);
        }
        mix = std::move(out);
    }
};

struct PendingPlant {
    Plant plant;
    double at;   // source seconds (a beat for loops)
    double beat; // source seconds of one beat there
    const Placed* track;
};

} // namespace naturaldetail

// The mix of `spec`, its tracks rendered on up to `threads` threads.
inline NaturalMix naturalMix(const NaturalMixSpec& spec, unsigned threads = 1) {
    using namespace naturaldetail;
    NaturalMix mix;
    const int count = std::max(1, spec.tracks);

    // Place the tracks: each beat-matched to the one before, except in a clash.
    std::vector<Placed> placed(static_cast<size_t>(count));
    double bpm = spec.bpm, start = 0.0;
    for (int k = 0; k < count; ++k) {
        Placed& p = placed[static_cast<size_t>(k)];
        p.index = k;
        ClubTrack& t = p.track;
        t.style = spec.style;
        t.bpm = bpm;
        t.firstBeat = 0.0;
        t.seconds = kTrackBars * 4 * 60.0 / bpm + 2.0;
        t.root = static_cast<int>((spec.seed * 7 + static_cast<uint32_t>(k) * 5) % 12);
        t.minor = (spec.seed + static_cast<uint32_t>(k)) % 2 == 0;
        t.seed = spec.seed * 1000 + static_cast<uint32_t>(k);
        t.untunedKick = k % 2 == 1;
        t.offBeatBass = spec.style == ClubStyle::House && k % 2 == 0;
        t.breakdownFrom = 56 * p.bar();
        t.breakdownTo = 64 * p.bar();
        p.start = start;
        p.hasIn = k > 0;
        p.hasOut = k + 1 < count;
        if (p.hasOut) {
            Transition tr = static_cast<Transition>(k % 3);
            if (spec.clashTransitions && k == 1) tr = Transition::HalfBeatClash;
            if (spec.clashTransitions && k == 3) tr = Transition::DriftClash;
            p.out = tr;
            double next = p.at(kAdvanceBars);
            const double beat = p.bar() / 4.0;
            if (tr == Transition::HalfBeatClash) next += beat / 2.0;
            if (tr == Transition::DriftClash) next -= 0.15 * beat, bpm *= 1.01;
            if (tr == Transition::HalfBeatClash || tr == Transition::DriftClash)
                mix.defects.push_back({"beat clash", p.at(kAdvanceBars + 2),
                                       p.at(kAdvanceBars + kOverlapBars - 2), 0, 0, 0, 0,
                                       tr == Transition::HalfBeatClash
                                           ? "two tracks half a beat apart"
                                           : "incoming track 1 % fast, drifting"});
            start = next;
        }
        if (k > 0) p.in = placed[static_cast<size_t>(k - 1)].out;
    }

    // Render the tracks (in parallel) and mix them.
    std::vector<std::vector<float>> audio(placed.size());
    std::vector<std::vector<MixTruth>> produced(placed.size());
    {
        const unsigned workers = std::max(1u, std::min<unsigned>(threads, placed.size()));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&, w] {
                for (size_t k = w; k < placed.size(); k += workers)
                    audio[k] = renderPlaced(placed[k], produced[k]);
            });
        for (auto& th : pool) th.join();
    }
    const Placed& last = placed.back();
    mix.audio.assign(sampleOf(last.start + last.track.seconds) + 1, 0.0f);
    for (size_t k = 0; k < placed.size(); ++k) {
        const size_t at = sampleOf(placed[k].start);
        for (size_t i = 0; i < audio[k].size() && at + i < mix.audio.size(); ++i)
            mix.audio[at + i] += audio[k][i];
        mix.produced.insert(mix.produced.end(), produced[k].begin(), produced[k].end());
        std::vector<float>().swap(audio[k]);
    }

    // The slots' plants, at source times.
    std::vector<PendingPlant> pending;
    for (size_t slot = 0; slot < spec.plants.size() && slot / 4 < placed.size(); ++slot) {
        const Placed& p = placed[slot / 4];
        const double beat = p.bar() / 4.0;
        const double anchor = p.at(kSlotBars[slot % 4] + kSlotLeadBars);
        const Plant plant = spec.plants[slot];
        // Loops start on a beat; the rest lands anywhere in the bar (the chord changes on the
        // bar line, which a reference of the moments before may straddle).
        const bool onBeat = plant >= Plant::Loop1x8 && plant <= Plant::Loop8x4;
        const double offBeat = 0.37 + static_cast<double>((slot * 3 + 1) % 4);
        pending.push_back({plant, onBeat ? anchor : anchor + offBeat * beat, beat, &p});
    }

    // Warps, the last first; every truth time after a warp is carried through it.
    auto carryAll = [&](const Warp& w) {
        for (auto* list : {&mix.defects, &mix.produced})
            for (MixTruth& m : *list) {
                m.start = w.carry(m.start);
                m.end = std::max(m.start, w.carry(m.end));
            }
    };
    std::vector<std::pair<double, Plant>> warps; // source second, plant
    for (const PendingPlant& pp : pending)
        if (pp.plant >= Plant::JumpLate40 && pp.plant <= Plant::TempoDown3)
            warps.emplace_back(pp.at, pp.plant);
    std::sort(warps.rbegin(), warps.rend());
    std::vector<MixTruth> timeDefects;
    for (const auto& [at, plant] : warps) {
        Warp w;
        w.at = at;
        MixTruth truth{"", at, at, 0, 0, 0, 0, plantName(plant)};
        const auto jump = [&](double ms) {
            const double samples = std::round(ms / 1000.0 * kRate);
            w.shift = samples / kRate;
            truth.kind = "timing jump";
            truth.magnitude = samples / kRate * 1000.0;
        };
        const auto dip = [&](double cents, double seconds) {
            // The length is trimmed so the beats after the dip move by whole samples.
            const double speed = std::pow(2.0, cents / 1200.0);
            const double shift = std::round(seconds * (1.0 - speed) * kRate) / kRate;
            w.length = shift / (1.0 - speed);
            w.speedIn = speed;
            w.shift = 0.0;
            truth.kind = "pitch dip";
            truth.end = at + w.length;
            truth.magnitude = cents;
            truth.beatShiftMs = shift * 1000.0;
        };
        switch (plant) {
        case Plant::JumpLate40:
            jump(40);
            break;
        case Plant::JumpEarly120:
            jump(-120);
            break;
        case Plant::JumpLate150:
            jump(150);
            break;
        case Plant::Dip70:
            dip(-70, 0.3);
            break;
        case Plant::Dip90:
            dip(-90, 0.4);
            break;
        case Plant::Dip110:
            dip(-110, 0.55);
            break;
        case Plant::Brake300:
            dip(-300, 0.9);
            break;
        default: // tempo changes
            w.speedAfter = plant == Plant::TempoUp3 ? 1.03 : 0.97;
            truth.kind = "tempo change";
            truth.magnitude = plant == Plant::TempoUp3 ? 3.0 : -3.0;
        }
        w.apply(mix.audio);
        carryAll(w);
        for (PendingPlant& pp : pending) {
            const double end = w.carry(pp.at + pp.beat);
            pp.at = w.carry(pp.at);
            pp.beat = end - pp.at;
        }
        for (MixTruth& m : timeDefects) {
            m.start = w.carry(m.start);
            m.end = w.carry(m.end);
        }
        timeDefects.push_back(truth);
    }
    mix.defects.insert(mix.defects.end(), timeDefects.begin(), timeDefects.end());

    // The other plants, at their carried times.
    std::vector<float>& a = mix.audio;
    const auto scale = [&](double from, double to, float gain) {
        for (size_t i = sampleOf(from); i < sampleOf(to) && i < a.size(); ++i) a[i] *= gain;
    };
    for (const PendingPlant& pp : pending) {
        const double at = pp.at, beat = pp.beat;
        const std::string name = plantName(pp.plant);
        const auto loop = [&](int beats, int cycles) {
            const size_t first = sampleOf(at);
            const size_t cycle = sampleOf(at + beats * beat) - first;
            for (int c = 1; c < cycles; ++c)
                for (size_t j = 0; j < cycle && first + c * cycle + j < a.size(); ++j)
                    a[first + c * cycle + j] = a[first + j];
            const double period = cycle / kRate;
            mix.defects.push_back({"loop", first / kRate, first / kRate + cycles * period, period,
                                   cycles, 0, 0, name});
        };
        // Another track of the same style in another key, at the local tempo.
        const auto other = [&](double bars, bool drumsOnly) {
            ClubTrack t = pp.track->track;
            t.bpm = 60.0 / beat;
            t.seconds = bars * 4 * beat + 1.0;
            t.firstBeat = 0.0;
            t.root = (t.root + 6) % 12;
            t.seed += 777;
            t.breakdownFrom = t.breakdownTo = -1.0;
            if (drumsOnly)
                t.music = 0.0;
            else
                t.drums = 0.0;
            return clubTrack(t);
        };
        switch (pp.plant) {
        case Plant::Silence:
            scale(at, at + 1.0, 0.0f);
            mix.defects.push_back({"silence", at, at + 1.0, 0, 0, 0, 0, name});
            break;
        case Plant::Dropout:
            scale(at, at + 0.25, 0.0316f);
            mix.defects.push_back({"dropout", at, at + 0.25, 0, 0, 0, 0, name});
            break;
        case Plant::MuteCluster:
            for (int m = 0; m < 3; ++m) {
                scale(at + 0.3 * m, at + 0.3 * m + 0.06, 0.0f);
                mix.defects.push_back(
                    {"dropout", at + 0.3 * m, at + 0.3 * m + 0.06, 0, 0, 0, 0, name});
            }
            break;
        case Plant::Gap:
            scale(at, at + 6.0, 0.2f);
            mix.defects.push_back({"gap", at, at + 6.0, 0, 0, 0, 0, name});
            break;
        case Plant::Loop1x8:
            loop(1, 8);
            break;
        case Plant::Loop2x8:
            loop(2, 8);
            break;
        case Plant::Loop4x8:
            loop(4, 8);
            break;
        case Plant::Loop4x12:
            loop(4, 12);
            break;
        case Plant::Loop8x4:
            loop(8, 4);
            break;
        case Plant::FalseStart: {
            const auto music = other(6.0 / (4 * beat) + 1.0, false);
            const size_t first = sampleOf(at);
            for (size_t i = 0; i < music.size() && first + i < a.size(); ++i) {
                const double u = i / kRate;
                const double g = std::min({1.0, u / 0.2, std::max(0.0, (6.3 - u) / 0.3)});
                a[first + i] += static_cast<float>(3.0 * g * music[i]);
            }
            mix.defects.push_back({"false start", at, at + 6.3, 0, 0, 0, 0, name});
            break;
        }
        case Plant::ClashingDrums: {
            const auto drums = other(12.0, true);
            const double bar = 4 * beat;
            const size_t first = sampleOf(at + beat / 3.0);
            for (size_t i = 0; i < drums.size() && first + i < a.size(); ++i) {
                const double u = i / kRate / bar;
                const double g = std::clamp(std::min(u / 2.0, (12.0 - u) / 2.0), 0.0, 1.0);
                a[first + i] += static_cast<float>(g * drums[i]);
            }
            mix.defects.push_back({"beat clash", at + bar, at + 11.0 * bar, 0, 0, 0, 0, name});
            break;
        }
        default:
            break; // warps, done above
        }
    }
    const auto byStart = [](const MixTruth& x, const MixTruth& y) { return x.start < y.start; };
    std::sort(mix.defects.begin(), mix.defects.end(), byStart);
    std::sort(mix.produced.begin(), mix.produced.end(), byStart);
    return mix;
}

} // namespace testaudio
