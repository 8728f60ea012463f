#pragma once

// One club track as it sounds in a generated DJ mix (natural_mix.h): its produced events (a
// breakdown without drums, a one-bar drum loop copied sample-exact or a filter sweep, a drum
// fill, a sub bass that moves by whole tones) and the envelopes of the transitions that bring
// it in and take it out (a bass swap, a filter sweep, an echo-out, or a beat clash), with the
// truth of every produced event. Mono at the analysis rate (11025 Hz).

#include "support/club_music.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace testaudio {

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
// Level of each track in the mix: peaks near 0 dBFS, about -16 dBFS RMS.
inline constexpr float kMixGain = 0.5f;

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

    // Produced drums: bar 32 copied sample-exact over bars 33–39 (even tracks), and a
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
            clubdetail::snare(newDrums, clubdetail::Render{}, 79 * bar + x * beat / 4.0,
                              0.12 + 0.02 * x, s);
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
            case Transition::HalfBeatClash: // both tracks at full level over the middle half
                gHigh = std::min(1.0, 4.0 * u);
                gLow = swapIn(u);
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
            case Transition::HalfBeatClash:
                gHigh = std::min(1.0, 4.0 * (1.0 - u));
                gLow = 1.0 - swapIn(u);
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
        // The last beat before the cut, echoed every 3/4 beat, each repeat 4.4 dB down: the
        // tail still sounds when the next track drops a bar later, even at 90 BPM.
        const size_t cut = sampleOf(echoCut), span = sampleOf(beat), delay = sampleOf(0.75 * beat);
        for (int k = 1; k <= 12; ++k)
            for (size_t j = 0; j < span; ++j) {
                const size_t to = cut + (k - 1) * delay + j, from = cut - span + j;
                if (to < n) out[to] += static_cast<float>(std::pow(0.6, k) * full[from]);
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

} // namespace naturaldetail

} // namespace testaudio
