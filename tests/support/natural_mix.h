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

#include "support/natural_mix_track.h"
#include "support/natural_mix_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
    // Only the tracks that sound in [renderFrom, renderTo) seconds are rendered, with their
    // produced events; the rest of the mix stays silent. Without plants that stretch is the same
    // as in the whole mix, for the cost of a track or two.
    double renderFrom = 0.0;
    double renderTo = std::numeric_limits<double>::infinity();
};

struct NaturalMix {
    std::vector<float> audio; // mono at 11025 Hz
    std::vector<MixTruth> defects;
    std::vector<MixTruth> produced;
    double seconds() const { return static_cast<double>(audio.size()) / clubdetail::kRate; }
};

namespace naturaldetail {

struct PendingPlant {
    Plant plant;
    double at;   // source seconds (a beat for loops)
    double beat; // source seconds of one beat there
    const Placed* track;
};

// The tracks of `spec` in their places: each beat-matched to the one before, except across a
// clash transition, whose truth goes to `defects`.
inline std::vector<Placed> placeTracks(const NaturalMixSpec& spec, std::vector<MixTruth>& defects) {
    const int count = std::max(1, spec.tracks);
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
                defects.push_back({"beat clash", p.at(kAdvanceBars + 2),
                                   p.at(kAdvanceBars + kOverlapBars - 2), 0, 0, 0, 0,
                                   tr == Transition::HalfBeatClash
                                       ? "two tracks half a beat apart"
                                       : "incoming track 1 % fast, drifting"});
            start = next;
        }
        if (k > 0) p.in = placed[static_cast<size_t>(k - 1)].out;
    }
    return placed;
}

// The tracks that sound in `spec`'s render window, rendered on up to `threads` threads and added
// into mix.audio; their produced events go to mix.produced.
inline void mixTracks(const NaturalMixSpec& spec, const std::vector<Placed>& placed,
                      unsigned threads, NaturalMix& mix) {
    std::vector<std::vector<float>> audio(placed.size());
    std::vector<std::vector<MixTruth>> produced(placed.size());
    std::vector<size_t> rendered;
    for (size_t k = 0; k < placed.size(); ++k)
        if (placed[k].start < spec.renderTo &&
            placed[k].start + placed[k].track.seconds > spec.renderFrom)
            rendered.push_back(k);
    {
        const unsigned workers = std::max(1u, std::min<unsigned>(threads, rendered.size()));
        std::vector<std::thread> pool;
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back([&, w] {
                for (size_t r = w; r < rendered.size(); r += workers)
                    audio[rendered[r]] = renderPlaced(placed[rendered[r]], produced[rendered[r]]);
            });
        for (auto& th : pool) th.join();
    }
    const Placed& last = placed.back();
    mix.audio.assign(sampleOf(last.start + last.track.seconds) + 1, 0.0f);
    for (size_t k = 0; k < placed.size(); ++k) {
        const size_t at = sampleOf(placed[k].start);
        for (size_t i = 0; i < audio[k].size() && at + i < mix.audio.size(); ++i)
            mix.audio[at + i] += kMixGain * audio[k][i];
        mix.produced.insert(mix.produced.end(), produced[k].begin(), produced[k].end());
        std::vector<float>().swap(audio[k]);
    }
}

// Where the slots' plants go, in source seconds.
inline std::vector<PendingPlant> slotPlants(const NaturalMixSpec& spec,
                                            const std::vector<Placed>& placed) {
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
    return pending;
}

// The warp that `plant` makes at source second `at`, and its truth.
inline Warp warpOf(Plant plant, double at, MixTruth& truth) {
    Warp w;
    w.at = at;
    truth = {"", at, at, 0, 0, 0, 0, plantName(plant)};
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
    return w;
}

// Applies the warps among the plants, the last first; every truth time and every pending plant
// after a warp is carried through it.
inline void applyWarps(std::vector<PendingPlant>& pending, NaturalMix& mix) {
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
        MixTruth truth;
        const Warp w = warpOf(plant, at, truth);
        w.apply(mix.audio);
        carryAll(w);
        for (PendingPlant& pp : pending) {
            const double end = w.carry(pp.at + pp.beat);
            pp.at = w.carry(pp.at);
            pp.beat = end - pp.at;
        }
        for (MixTruth& m : timeDefects) {
            // A tempo change before a jump plays its step faster or slower too.
            if (m.kind == "timing jump")
                m.magnitude = (w.carry(m.start + m.magnitude / 1000.0) - w.carry(m.start)) * 1000.0;
            m.start = w.carry(m.start);
            m.end = w.carry(m.end);
        }
        timeDefects.push_back(truth);
    }
    mix.defects.insert(mix.defects.end(), timeDefects.begin(), timeDefects.end());
}

// Plants a level, loop or added-sound plant at its carried place.
inline void plantInPlace(const PendingPlant& pp, NaturalMix& mix) {
    std::vector<float>& a = mix.audio;
    const auto scale = [&](double from, double to, float gain) {
        for (size_t i = sampleOf(from); i < sampleOf(to) && i < a.size(); ++i) a[i] *= gain;
    };
    const double at = pp.at, beat = pp.beat;
    const std::string name = plantName(pp.plant);
    const auto loop = [&](int beats, int cycles) {
        const size_t first = sampleOf(at);
        const size_t cycle = sampleOf(at + beats * beat) - first;
        for (int c = 1; c < cycles; ++c)
            for (size_t j = 0; j < cycle && first + c * cycle + j < a.size(); ++j)
                a[first + c * cycle + j] = a[first + j];
        const double period = cycle / kRate;
        mix.defects.push_back(
            {"loop", first / kRate, first / kRate + cycles * period, period, cycles, 0, 0, name});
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
            mix.defects.push_back({"dropout", at + 0.3 * m, at + 0.3 * m + 0.06, 0, 0, 0, 0, name});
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
            a[first + i] += static_cast<float>(kMixGain * 3.0 * g * music[i]);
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
            a[first + i] += static_cast<float>(kMixGain * g * drums[i]);
        }
        mix.defects.push_back({"beat clash", at + bar, at + 11.0 * bar, 0, 0, 0, 0, name});
        break;
    }
    default:
        break; // warps, done above
    }
}

} // namespace naturaldetail

// The mix of `spec`, its tracks rendered on up to `threads` threads.
inline NaturalMix naturalMix(const NaturalMixSpec& spec, unsigned threads = 1) {
    using namespace naturaldetail;
    NaturalMix mix;
    const std::vector<Placed> placed = placeTracks(spec, mix.defects);
    mixTracks(spec, placed, threads, mix);
    std::vector<PendingPlant> pending = slotPlants(spec, placed);
    applyWarps(pending, mix);
    for (const PendingPlant& pp : pending) plantInPlace(pp, mix);
    const auto byStart = [](const MixTruth& x, const MixTruth& y) { return x.start < y.start; };
    std::sort(mix.defects.begin(), mix.defects.end(), byStart);
    std::sort(mix.produced.begin(), mix.produced.end(), byStart);
    return mix;
}

} // namespace testaudio
