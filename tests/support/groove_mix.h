#pragma once

// DJ mixes of the second generator's music (groove_music.h) with exact truth, for judging the
// mix check on music its constants were not fitted to. A mix is a run of tracks of one style,
// each beat-matched to the one before and joined over 16 bars by a bass swap or a filter fade.
// The tracks keep their own produced events (intros without kick, breakdowns with risers, stops
// before the drop, half-time sections, drum loops, filter sweeps, fills), whose truth goes to
// `produced`. Defects are planted as in natural_mix.h (same kinds, same truth), two bars into
// phrases of the track's body that hold no produced event; a false start and clashing drums
// come from another track of the same style. Two transitions of a mix with defects may be beat
// clashes. Mono at 11025 Hz; the same spec gives the same samples.

#include "support/groove_music.h"
#include "support/natural_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testaudio {

struct GrooveMixSpec {
    GrooveStyle style = GrooveStyle::House;
    double bpm = 124.0;
    int tracks = 6;
    uint32_t seed = 1;
    std::vector<Plant> plants; // slot i (four per track, in time order) gets plants[i]
    bool clashTransitions = false;
};

namespace groovemix {

using naturaldetail::sampleOf;
inline constexpr double kRate = groovedetail::kRate;
inline constexpr int kTrackBars = 96;
inline constexpr int kOverlapBars = 16;
inline constexpr int kAdvanceBars = kTrackBars - kOverlapBars;
inline constexpr int kPhraseBars = 8;
inline constexpr int kSlotLeadBars = 2;
inline constexpr float kMixGain = 0.5f;
// How long a planted false start sounds, and how many bars the planted clashing drums play.
inline constexpr double kFalseStartSeconds = 6.3;
inline constexpr double kClashingBars = 12.0;

enum class Join { BassSwap, FilterFade, HalfBeatClash, DriftClash };

struct Placed {
    GrooveTrack track;
    double start = 0.0; // mix seconds of the track's first downbeat
    Join in = Join::BassSwap, out = Join::BassSwap;
    bool hasIn = false, hasOut = false;
    double bar() const { return 4.0 * 60.0 / track.bpm; }
    double at(double bars) const { return start + bars * bar(); }
};

// The tracks of `spec` in their places; the clash transitions' truth goes to `defects`.
inline std::vector<Placed> placeTracks(const GrooveMixSpec& spec, std::vector<MixTruth>& defects) {
    const int count = std::max(1, spec.tracks);
    std::vector<Placed> placed(static_cast<size_t>(count));
    double bpm = spec.bpm, start = 0.0;
    for (int k = 0; k < count; ++k) {
        Placed& p = placed[size_t(k)];
        GrooveTrack& t = p.track;
        t.style = spec.style;
        t.bpm = bpm;
        t.firstBeat = 0.0;
        t.seconds = kTrackBars * 4 * 60.0 / bpm + 1.0;
        t.root = static_cast<int>((spec.seed * 5 + uint32_t(k) * 7) % 12);
        t.minor = (spec.seed + uint32_t(k)) % 3 != 0;
        t.seed = spec.seed * 1009 + uint32_t(k);
        p.start = start;
        p.hasIn = k > 0;
        p.hasOut = k + 1 < count;
        if (p.hasOut) {
            Join j = k % 2 ? Join::FilterFade : Join::BassSwap;
            if (spec.clashTransitions && k == 1) j = Join::HalfBeatClash;
            if (spec.clashTransitions && k == 3) j = Join::DriftClash;
            p.out = j;
            double next = p.at(kAdvanceBars);
            const double beat = p.bar() / 4.0;
            if (j == Join::HalfBeatClash) next += beat / 2.0;
            if (j == Join::DriftClash) next -= 0.15 * beat, bpm *= 1.01;
            if (j == Join::HalfBeatClash || j == Join::DriftClash)
                defects.push_back({"beat clash", p.at(kAdvanceBars + 2),
                                   p.at(kAdvanceBars + kOverlapBars - 2), 0, 0, 0, 0,
                                   j == Join::HalfBeatClash ? "two tracks half a beat apart"
                                                            : "incoming track 1 % fast, drifting"});
            start = next;
        }
        if (k > 0) p.in = placed[size_t(k - 1)].out;
    }
    return placed;
}

// The track's audio from its first downbeat, with the envelopes of its transitions; its produced
// events (and bass swaps) go to `produced` in mix seconds.
inline std::vector<float> renderPlaced(const Placed& p, std::vector<MixTruth>& produced) {
    std::vector<GrooveEvent> events;
    std::vector<float> full = grooveTrack(p.track, &events);
    for (const GrooveEvent& e : events)
        produced.push_back({e.kind, p.start + e.start, p.start + e.end, 0, 0, 0, 0, ""});
    const size_t n = full.size();
    std::vector<float> low = full;
    naturaldetail::lowPass(low, 0, n, [](size_t) { return 180.0; });
    const double bar = p.bar(), beat = bar / 4.0, overlap = kOverlapBars * bar;
    const double outFrom = kAdvanceBars * bar;
    const auto swap = [&](double u) {
        return std::clamp((u - 0.5) * overlap / beat + 0.5, 0.0, 1.0);
    };
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double time = i / kRate;
        double gLow = 1.0, gHigh = 1.0;
        if (p.hasIn && time < overlap) {
            const double u = time / overlap;
            if (p.in == Join::FilterFade)
                gLow = gHigh = std::min(1.0, 2.0 * u);
            else
                gHigh = std::min(1.0, (p.in == Join::HalfBeatClash ? 4.0 : 2.0) * u),
                gLow = swap(u);
        }
        if (p.hasOut && time >= outFrom) {
            const double u = std::min(1.0, (time - outFrom) / overlap);
            if (p.out == Join::FilterFade)
                gLow = gHigh = std::min(1.0, 2.0 * (1.0 - u));
            else
                gHigh = std::min(1.0, (p.out == Join::HalfBeatClash ? 4.0 : 2.0) * (1.0 - u)),
                gLow = 1.0 - swap(u);
        }
        out[i] = static_cast<float>(low[i] * gLow + (full[i] - low[i]) * gHigh);
    }
    if (p.hasOut && p.out == Join::FilterFade) {
        naturaldetail::lowPass(out, sampleOf(outFrom), n, [&](size_t i) {
            const double u = std::clamp((i / kRate - outFrom) / overlap, 0.0, 1.0);
            return 8000.0 * std::pow(150.0 / 8000.0, u);
        });
        produced.push_back(
            {"filter sweep", p.at(kAdvanceBars), p.at(kTrackBars), 0, 0, 0, 0, "outgoing track"});
    }
    if (p.hasOut && p.out == Join::BassSwap) {
        const double mid = kAdvanceBars + kOverlapBars / 2.0;
        produced.push_back({"bass swap", p.at(mid - 0.25), p.at(mid + 0.25), 0, 0, 0, 0, ""});
    }
    return out;
}

// The first bars of phrases in the track's body that hold no produced event.
inline std::vector<int> freePhrases(const Placed& p, const std::vector<MixTruth>& produced) {
    std::vector<int> out;
    for (int b = 2 * kPhraseBars; b + kPhraseBars <= kAdvanceBars; b += kPhraseBars) {
        const double from = p.at(b), to = p.at(b + kPhraseBars);
        const bool busy = std::any_of(produced.begin(), produced.end(), [&](const MixTruth& e) {
            return e.kind != "drum fill" && e.kind != "bass swap" && e.start < to && e.end > from;
        });
        if (!busy) out.push_back(b);
    }
    return out;
}

// How long a plant's audio runs from where it lands: a 12-bar loop and the clashing drums run
// past their phrase, and a plant in the next phrase would be overwritten or buried by them.
inline double plantSeconds(Plant plant, double beat) {
    switch (plant) {
    case Plant::Loop1x8:
        return 8 * beat;
    case Plant::Loop2x8:
        return 16 * beat;
    case Plant::Loop4x8:
        return 32 * beat;
    case Plant::Loop4x12:
        return 48 * beat;
    case Plant::Loop8x4:
        return 32 * beat;
    case Plant::ClashingDrums:
        return beat / 3.0 + kClashingBars * 4 * beat;
    case Plant::FalseStart:
        return kFalseStartSeconds;
    case Plant::Gap:
        return 6.0;
    default:
        return 4 * beat;
    }
}

// Another track of the same style in another key at `bpm`, `bars` long; drums or music alone.
inline std::vector<float> otherTrack(const Placed& p, double bpm, double bars, bool drumsOnly) {
    GrooveTrack t = p.track;
    t.bpm = bpm;
    t.seconds = bars * 4 * 60.0 / bpm + 1.0;
    t.root = (t.root + 6) % 12;
    t.seed += 777;
    t.events = false;
    (drumsOnly ? t.music : t.drums) = 0.0;
    return grooveTrack(t);
}

} // namespace groovemix

// The mix of `spec`, its tracks rendered on up to `threads` threads.
inline NaturalMix grooveMix(const GrooveMixSpec& spec, unsigned threads = 1) {
    using namespace groovemix;
    NaturalMix mix;
    const std::vector<Placed> placed = placeTracks(spec, mix.defects);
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
            mix.audio[at + i] += kMixGain * audio[k][i];
        mix.produced.insert(mix.produced.end(), produced[k].begin(), produced[k].end());
    }

    // The slots: phrases free of produced events and clear of the plant before; the plant lands
    // two bars in, off the beat (loops on it). Four slots a track.
    std::vector<naturaldetail::PendingPlant> pending;
    std::vector<const Placed*> owner;
    for (size_t k = 0; k < placed.size(); ++k) {
        const Placed& p = placed[k];
        const double beat = p.bar() / 4.0;
        double clearFrom = 0.0;
        size_t filled = 0;
        for (const int phrase : freePhrases(p, produced[k])) {
            const size_t slot = k * 4 + filled;
            if (filled == 4 || slot >= spec.plants.size()) break;
            const Plant plant = spec.plants[slot];
            const bool onBeat = plant >= Plant::Loop1x8 && plant <= Plant::Loop8x4;
            const double anchor = p.at(phrase + kSlotLeadBars);
            const double offBeat = 0.37 + static_cast<double>((slot * 3 + 1) % 4);
            const double at = onBeat ? anchor : anchor + offBeat * beat;
            if (at < clearFrom) continue;
            pending.push_back({plant, at, beat, nullptr});
            owner.push_back(&p);
            clearFrom = at + plantSeconds(plant, beat) + p.bar();
            ++filled;
        }
    }
    naturaldetail::applyWarps(pending, mix);
    std::vector<float>& a = mix.audio;
    for (size_t i = 0; i < pending.size(); ++i) {
        const naturaldetail::PendingPlant& pp = pending[i];
        const double at = pp.at, beat = pp.beat;
        const std::string name = plantName(pp.plant);
        if (pp.plant == Plant::FalseStart) {
            const auto music = otherTrack(*owner[i], 60.0 / beat, 6.0 / (4 * beat) + 1.0, false);
            const size_t first = sampleOf(at);
            for (size_t j = 0; j < music.size() && first + j < a.size(); ++j) {
                const double u = j / kRate;
                const double g =
                    std::min({1.0, u / 0.2, std::max(0.0, (kFalseStartSeconds - u) / 0.3)});
                a[first + j] += static_cast<float>(kMixGain * 0.8 * g * music[j]);
            }
            mix.defects.push_back({"false start", at, at + kFalseStartSeconds, 0, 0, 0, 0, name});
        } else if (pp.plant == Plant::ClashingDrums) {
            const auto drums = otherTrack(*owner[i], 60.0 / beat, kClashingBars, true);
            const double bar = 4 * beat;
            const size_t first = sampleOf(at + beat / 3.0);
            for (size_t j = 0; j < drums.size() && first + j < a.size(); ++j) {
                const double u = j / kRate / bar;
                const double g = std::clamp(std::min(u / 2.0, (kClashingBars - u) / 2.0), 0.0, 1.0);
                a[first + j] += static_cast<float>(kMixGain * 0.8 * g * drums[j]);
            }
            mix.defects.push_back(
                {"beat clash", at + bar, at + (kClashingBars - 1.0) * bar, 0, 0, 0, 0, name});
        } else {
            naturaldetail::plantInPlace(pp, mix);
        }
    }
    const auto byStart = [](const MixTruth& x, const MixTruth& y) { return x.start < y.start; };
    std::sort(mix.defects.begin(), mix.defects.end(), byStart);
    std::sort(mix.produced.begin(), mix.produced.end(), byStart);
    return mix;
}

} // namespace testaudio
