#pragma once

// A DJ mix of two real recordings and a re-recording of its transition, with exact truth. The
// mix plays deck A from its first beat and blends into deck B over A's last 16 to 64 beats, both
// decks beat-matched to the mix's tempo by the time-stretch library (real_decks.h). The
// re-recording plays the same two decks again with a transition of its own: another length and
// kind, begun some beats earlier or later on A (B dropped on its first beat there, so B is cued
// differently against A), the take starting 5 to 20 s before the first of the two transitions
// and ending as long after the last of them (a take that replaces the mix's transition must hold
// it whole), and the whole take played `speed` times faster (a turntable: resampled, time and
// pitch together). Both are cut from the same stretched decks, so a recording time maps onto the
// mix exactly; a key-lock stretch of its own would move onsets by milliseconds, wandering along
// the take. Mono at the analysis rate.

#include "model/resample.h"
#include "real_decks.h"
#include "support/club_rerecording.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace realrerec {

using quillbarrow::PlanarChannels;

struct Take {
    PlanarChannels mix;
    PlanarChannels recording;
    testaudio::RenderedRecording truth; // joinError as for the generated re-recordings
    // The mix's transition, on the mix's clock, and the recording's as heard, on the outgoing
    // deck's clock (B sounds from its start, A until its end): seconds.
    double mixFadeFrom = 0.0, mixFadeTo = 0.0;
    double blendFrom = 0.0, blendTo = 0.0;
    std::string label;
};

// The take of case `seed` from the mixable tracks `pool`, played `speed` times faster; false with
// the reason when the tracks drawn hold too little music for it.
inline bool render(const std::vector<const realdecks::Track*>& pool, uint32_t seed, double speed,
                   Take& out, std::string& error) {
    using namespace realdecks;
    std::mt19937 rng(seed);
    if (pool.size() < 2) {
        error = "fewer than two mixable tracks";
        return false;
    }
    // A at random, the mix a little off its tempo, and B among the tracks whose tempo (or its
    // double or half) a deck can be played at, as the DJ mixes pick them.
    const Track* a = pool[rng() % pool.size()];
    const double bpm = a->bpm * std::uniform_real_distribution<double>(0.98, 1.02)(rng);
    std::vector<std::pair<const Track*, double>> fits;
    for (const Track* t : pool) {
        if (t == a) continue;
        for (double k : {1.0, 2.0, 0.5}) {
            const double s = bpm / (t->bpm * k);
            if (s >= kSlowest && s <= kFastest) {
                fits.emplace_back(t, k);
                break;
            }
        }
    }
    if (fits.empty()) {
        error = "no track fits " + a->name;
        return false;
    }
    const auto [b, ratio] = fits[rng() % fits.size()];
    const double beat = 60.0 / bpm;
    Deck deckA, deckB;
    deckA.track = a;
    deckA.speed = bpm / a->bpm;
    deckB.track = b;
    deckB.speed = bpm / (b->bpm * ratio);
    double firstA = 0, firstB = 0;
    if (!stretchDeck(deckA, a->bpm, firstA, error) ||
        !stretchDeck(deckB, b->bpm * ratio, firstB, error))
        return false;

    // The mix: A from its first beat, the blend over A's last beats, B from its first beat at the
    // blend's start to its last beat held.
    const Fade fades[] = {Fade::BassSwapMiddle, Fade::BassSwapLate, Fade::HighPassSweep,
                          Fade::Linear};
    const int lengths[] = {16, 32, 64};
    int length = lengths[rng() % 3];
    while (length > 16 && deckA.beatsHeld < length + 48) length /= 2;
    if (deckA.beatsHeld < length + 32 || deckB.beatsHeld < length + 32) {
        error = a->name + " or " + b->name + " too short";
        return false;
    }
    Overlap o;
    o.beats = length;
    o.to = deckA.beatsHeld * beat;
    o.from = o.to - length * beat;
    o.fade = fades[rng() % 4];
    deckA.offset = -firstA;
    deckA.playFrom = 0;
    deckA.playTo = o.to;
    deckB.offset = o.from - firstB;
    deckB.playFrom = o.from;
    deckB.playTo = o.from + deckB.beatsHeld * beat;
    std::vector<float> mix(at(deckB.playTo), 0.0f);
    playDeck(deckA, nullptr, &o, mix);
    playDeck(deckB, &o, nullptr, mix);

    // The recording's transition: another length and kind, begun `shift` beats from the mix's on
    // A and over before A's last beat held, at least 16 beats into A.
    const int shifts[] = {-16, -8, -4, 4, 8, 0};
    const int takeLengths[] = {16, 24, 32, 48, 64};
    Overlap r;
    int shift = 0;
    bool placed = false;
    for (int attempt = 0; attempt < 32 && !placed; ++attempt) {
        shift = shifts[rng() % 6];
        r.beats = takeLengths[rng() % 5];
        r.from = o.from + shift * beat;
        r.to = r.from + r.beats * beat;
        placed = r.beats != o.beats && r.from >= 16 * beat && r.to <= o.to + 1e-9;
    }
    if (!placed) {
        error = a->name + " holds no other transition";
        return false;
    }
    do r.fade = fades[rng() % 4];
    while (r.fade == o.fade);
    // B's music at recording clock t is the mix's at t + cue.
    const double cue = o.from - r.from;
    const double leads[] = {5.0, 8.0, 12.0, 20.0};
    const double from = std::max(0.5, std::min(r.from, o.from) - leads[rng() % 4]);
    const double to =
        std::min(std::max(r.to, o.to - cue) + leads[rng() % 4], r.from + deckB.beatsHeld * beat);
    if (to <= std::max(r.to, o.to - cue) + 2.0) {
        error = b->name + " too short to end the take";
        return false;
    }
    Deck takeA = deckA, takeB = deckB;
    takeA.playFrom = from;
    takeA.playTo = r.to;
    takeB.offset = r.from - firstB;
    takeB.playFrom = r.from;
    takeB.playTo = to;
    std::vector<float> played(at(to), 0.0f);
    playDeck(takeA, nullptr, &r, played);
    playDeck(takeB, &r, nullptr, played);
    const std::vector<float> take(played.begin() + static_cast<std::ptrdiff_t>(at(from)),
                                  played.end());
    constexpr double kRateScale = 100.0; // finer rates for the resampler's whole numbers
    out.recording = quillbarrow::resamplePCM(
                        {take}, static_cast<uint32_t>(std::llround(kRate * kRateScale * speed)),
                        static_cast<uint32_t>(kRate * kRateScale))
                        .value_or({});
    if (out.recording.empty()) {
        error = "nothing played";
        return false;
    }
    out.mix = PlanarChannels{std::move(mix)};
    out.truth.outOrigin = at(from) / kRate;
    out.truth.inOrigin = out.truth.outOrigin + cue;
    out.truth.speed = speed;
    out.truth.fadeFrom = r.from;
    out.truth.fadeTo = r.to;
    out.mixFadeFrom = o.from;
    out.mixFadeTo = o.to;
    out.blendFrom = r.from;
    out.blendTo = r.to;
    char label[256];
    std::snprintf(label, sizeof label,
                  " %u: %s > %s %.0fbpm %+.1f%%, mix %d beats %s, take %d beats %s %+d beats, "
                  "leads %.0f/%.0fs:",
                  seed, a->name.c_str(), b->name.c_str(), bpm, (speed - 1.0) * 100.0, o.beats,
                  fadeName(o.fade), r.beats, fadeName(r.fade), shift,
                  std::min(r.from, o.from) - from, to - std::max(r.to, o.to - cue));
    out.label = label;
    return true;
}

} // namespace realrerec
