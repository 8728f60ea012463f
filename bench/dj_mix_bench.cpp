// The mix check on DJ mixes made from real recordings as a DJ makes them: two decks at once for
// 16 to 96 beats per transition, each deck beat-matched to the mix's tempo by the time-stretch
// library at 0.92 to 1.07 times its speed, from a beat grid that two estimator families agree
// on; transitions by an EQ bass swap at the middle or late in the overlap, a high-pass sweep of
// the outgoing deck, or a linear fade. Clean mixes, and mixes with every kind of defect planted:
// level defects, loops, timing jumps, pitch dips and tempo changes, false starts in the decks'
// solo stretches, and beat clashes as a DJ makes them (an incoming deck dropped half a beat off,
// or left 1 % off the tempo to drift across the beat). Over each clean mix the events DJs meet
// are laid too (produced_events.h: breakdowns, sweeps, fills, drum loops, half-time, a bass line
// up a fifth, echo-outs): whatever the check shows over them is a false alarm of its kind.
//
//   bench/real_music_setup [DIR]      # once: the music and the peers' readings of it
//   dj_mix_bench [DIR] [--held-out] [--details] [--seed N] [--first-seed N | --first-seeds N,M..]
//                [--solo | --tracks] [--keep MIXDIR [--build-only] | --load MIXDIR]
//                [--clash-readings]
//
// The music is the free game soundtracks that real_music_setup fetches; the peers are the npm
// packages essentia.js (its beat tracker and key profiles) and music-tempo (a multiple-agent
// beat tracker), whose readings real_music_setup keeps under DIR/peers/estimates. A track joins
// the mixes when the engine's grid tempo and the peer's agree within 2 %, the peer's beats fit
// one steady grid (least squares over them), and two of the three estimators put the beats on
// one phase of it; that grid places its beats. `--solo` scans each such track alone instead, as
// it is and stretched 5 % either way: whatever the check finds there is no defect of a mix.
// `--tracks` stops after the table of what each estimator read and its figures: the tempo
// against the chart or both peers, the key against the peer's three profiles agreeing (with how
// a wrong key relates to the reference), and the engine's first beat against a peer grid whose
// phase the second peer confirms.
//
// bench/held_out.md names the recordings and seeds held out of tuning: without --held-out only
// the tuning mixes are built and scanned. `--first-seed N` builds the twelve tuning mixes of
// seeds N to N + 11 instead of 1 to 12 (9001 and 9101 name the other tuning sets); a range that
// meets the held-out seeds is refused. The mixes are mono at the analysis rate (11025 Hz),
// written as WAV files into a temporary folder and scanned through the bridge as the application
// scans an opened file. A finding matches a truth of its kind when it overlaps the truth widened
// by the kind's tolerance, as in mixcheck_accuracy_bench. `--keep` writes each mix built (its
// samples and its plan and truths) into MIXDIR; `--load` scans the mixes kept there instead of
// building them again, which skips reading every track and its peers' readings. `--first-seeds`
// takes several sets of twelve at once (9001,9101,…) and reports them together; `--build-only`
// keeps the mixes built without scanning them. With MORROWDALE_SCAN_DEBUG set, each scan names
// its mix, truths and laid events on standard error before the detectors' own lines.
// `--clash-readings` runs no mix check: it prints what the beat-clash measure reads inside each
// planted and laid clash, window by window, how far several window scores tell them from the
// clean mixes' windows, and the gate table (quick with --load).

#include "bench_support.h"
#include "bridge/qb_host.h"
#include "produced_events.h"
#include "real_decks.h"
#include "scan/beat_clash/beat_clash_detector.h"
#include "studio/time_stretch.h"
#include "support/clash_definition.h"
#include "support/host_error.h"
#include "support/natural_mix_warp.h"
#include "support/test_audio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

using testaudio::naturaldetail::Warp;

namespace {

using namespace realdecks;

constexpr double kShown = 0.7;
// How far either side of a planted clash --details lists what the check found.
constexpr double kAroundSeconds = 30.0;
// How far either side of a missed or hidden defect --details lists what the check found there.
constexpr double kAroundMissSeconds = 10.0;
// The softest attack --clash-readings reads, dB (the detector's own least is 6 dB).
constexpr double kReadingAttackDb = 2.0;
std::string gDir;
bool gDetails = false, gClashReadings = false;

double tolerance(const std::string& kind) {
    static const std::map<std::string, double> t = {
        {"silence", 0.25},  {"dropout", 0.25},      {"gap", 1.0},
        {"loop", 1.0},      {"timing jump", 2.0},   {"beat clash", 4.0},
        {"pitch dip", 0.5}, {"tempo change", 30.0}, {"false start", 2.0}};
    const auto it = t.find(kind);
    return it == t.end() ? 1.0 : it->second;
}

const char* const kKinds[] = {"silence",   "dropout",      "gap",
                              "loop",      "timing jump",  "beat clash",
                              "pitch dip", "tempo change", "false start"};

// ---- the tracks -------------------------------------------------------------------------------

// How the engine's key relates to a reference key named by keyName.
std::string keyRelation(const std::string& reference, const Track& t) {
    int root = -1;
    for (int pc = 0; pc < 12; ++pc)
        if (reference.starts_with(std::string(kNoteNames[pc]) + " ")) root = pc;
    const bool minor = reference.ends_with("minor");
    if (root < 0 || t.engineRoot < 0) return "none";
    const int up = (t.engineRoot - root + 12) % 12;
    if (minor == t.engineMinor) return up == 7 ? "fifth-up" : up == 5 ? "fifth-down" : "other";
    if (up == 0) return "parallel";
    if ((minor && up == 3) || (!minor && up == 9)) return "relative";
    return "other";
}

// ---- building a mix ---------------------------------------------------------------------------

struct Truth {
    std::string kind;
    double start = 0, end = 0;
    std::string note;
    double speed = 1; // a tempo change's factor from its start on
};

struct Mix {
    std::string name;
    bool clean = false, heldOut = false;
    std::vector<float> audio;
    std::vector<Truth> defects;
    std::string plan;
    double bpm = 0;                // the mix's tempo at its start
    std::vector<Truth> tempoSteps; // where the tempo of what is heard moves, by `speed`
    double bpmAt(double t) const {
        double b = bpm;
        for (const Truth& s : tempoSteps)
            if (s.start <= t) b *= s.speed;
        return b;
    }
    double seconds() const { return static_cast<double>(audio.size()) / kRate; }
};

// Where in a mix a defect goes: a beat of a deck's solo stretch.
struct Slot {
    double at, beat;
    const Deck* deck;
    // The records heard where the slot's plant goes (its deck, and one mixed in if any): a false
    // start is another record's music, so it takes none of these.
    std::vector<const Track*> sounding;
};

enum class Plant {
    Silence,
    Dropout,
    MuteCluster,
    Gap,
    Loop1x8,
    Loop2x8,
    Loop4x8,
    Loop4x12,
    Loop8x4,
    JumpLate40,
    JumpEarly120,
    JumpLate150,
    Dip70,
    Dip90,
    Dip110,
    Brake300,
    TempoUp3,
    TempoDown3,
    FalseStart,
    Count
};
const char* plantName(Plant p) {
    static const char* const names[] = {"silence 1 s",       "dropout 0.25 s -30 dB",
                                        "three 60-ms mutes", "gap 6 s -14 dB",
                                        "loop 1 beat x 8",   "loop 2 beats x 8",
                                        "loop 4 beats x 8",  "loop 4 beats x 12",
                                        "loop 8 beats x 4",  "jump +40 ms",
                                        "jump -120 ms",      "jump +150 ms",
                                        "dip -70 c 0.3 s",   "dip -90 c 0.4 s",
                                        "dip -110 c 0.55 s", "brake -300 c 0.9 s",
                                        "tempo +3 %",        "tempo -3 %",
                                        "false start 6 s"};
    return names[static_cast<int>(p)];
}
bool isWarp(Plant p) {
    return p >= Plant::JumpLate40 && p <= Plant::TempoDown3;
}

// How many beats of the mix a plant takes from its slot on.
double plantBeats(Plant p) {
    switch (p) {
    case Plant::Gap:
        return 16;
    case Plant::FalseStart:
        return 20;
    case Plant::Loop1x8:
        return 8;
    case Plant::Loop2x8:
        return 16;
    case Plant::Loop4x8:
    case Plant::Loop8x4:
        return 32;
    case Plant::Loop4x12:
        return 48;
    default:
        return 4;
    }
}
// Room around the plants, in beats: after the transition into a deck (the opening deck's intro
// longer), between one plant's end and the next, and after the last before the next transition.
constexpr double kOpeningBeats = 32, kLeadBeats = 16, kApartBeats = 48, kTailBeats = 32;
// The step through the kinds from one plant to the next (prime to their count, so every kind
// comes in turn).
constexpr size_t kKindStride = 4;

Warp warpOf(Plant plant, double from, Truth& truth) {
    Warp w;
    w.at = from;
    truth = {"", from, from, plantName(plant)};
    const auto jump = [&](double ms) {
        w.shift = std::round(ms / 1000.0 * kRate) / kRate;
        truth.kind = "timing jump";
    };
    const auto dip = [&](double cents, double seconds) {
        const double speed = std::pow(2.0, cents / 1200.0);
        const double shift = std::round(seconds * (1.0 - speed) * kRate) / kRate;
        w.length = shift / (1.0 - speed);
        w.speedIn = speed;
        truth.kind = "pitch dip";
        truth.end = from + w.length;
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
    default:
        w.speedAfter = plant == Plant::TempoUp3 ? 1.03 : 0.97;
        truth.kind = "tempo change";
        truth.speed = w.speedAfter;
    }
    return w;
}

// Applies a level, loop or false-start plant at its slot.
void plantInPlace(Plant plant, const Slot& s, const std::vector<const Track*>& others,
                  std::mt19937& rng, Mix& mix) {
    std::vector<float>& a = mix.audio;
    const auto scale = [&](double from, double to, float gain) {
        for (size_t i = at(from); i < at(to) && i < a.size(); ++i) a[i] *= gain;
    };
    const std::string name = plantName(plant);
    const auto loop = [&](int beats, int cycles) {
        const size_t first = at(s.at), cycle = at(s.at + beats * s.beat) - first;
        for (int c = 1; c < cycles; ++c)
            for (size_t j = 0; j < cycle && first + c * cycle + j < a.size(); ++j)
                a[first + c * cycle + j] = a[first + j];
        mix.defects.push_back({"loop", first / kRate, (first + cycles * cycle) / kRate, name});
    };
    switch (plant) {
    case Plant::Silence:
        scale(s.at, s.at + 1.0, 0.0f);
        mix.defects.push_back({"silence", s.at, s.at + 1.0, name});
        break;
    case Plant::Dropout:
        scale(s.at, s.at + 0.25, 0.0316f);
        mix.defects.push_back({"dropout", s.at, s.at + 0.25, name});
        break;
    case Plant::MuteCluster:
        for (int m = 0; m < 3; ++m) {
            scale(s.at + 0.3 * m, s.at + 0.3 * m + 0.06, 0.0f);
            mix.defects.push_back({"dropout", s.at + 0.3 * m, s.at + 0.3 * m + 0.06, name});
        }
        break;
    case Plant::Gap:
        scale(s.at, s.at + 6.0, 0.2f);
        mix.defects.push_back({"gap", s.at, s.at + 6.0, name});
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
        // Another record's music, not beat-matched, for 6 s at the level of the deck.
        // Drawn again while the draw is a record heard there, so that every other draw stays.
        const auto heard = [&](const Track* t) {
            return std::find(s.sounding.begin(), s.sounding.end(), t) != s.sounding.end();
        };
        if (std::all_of(others.begin(), others.end(), heard)) break;
        const Track* other = nullptr;
        do other = others[rng() % others.size()];
        while (heard(other));
        const double from = std::min(40.0, other->seconds() / 3);
        const float level = rmsOf(s.deck->audio) / std::max(1e-6f, rmsOf(other->audio));
        const size_t first = at(s.at);
        for (size_t i = 0; i < at(6.3) && first + i < a.size(); ++i) {
            const double u = i / kRate;
            const double g = std::min({1.0, u / 0.2, std::max(0.0, (6.3 - u) / 0.3)});
            const size_t k = at(from) + i;
            if (k < other->audio.size())
                a[first + i] += static_cast<float>(level * g * other->audio[k]);
        }
        mix.defects.push_back({"false start", s.at, s.at + 6.3, name});
        char line[256];
        std::snprintf(line, sizeof line, "    %6.1f s  false start: %s from %.1f s\n", s.at,
                      other->name.c_str(), from);
        mix.plan += line;
        break;
    }
    default:
        break;
    }
}

// The mix of `seed` from `pool`: up to six tracks, each beat-matched to the mix's tempo.
bool buildMix(uint32_t seed, bool clean, const std::vector<const Track*>& pool, bool held,
              Mix& mix) {
    std::mt19937 rng(seed);
    mix.name = (held ? "held-out " : "tuning ") + std::to_string(seed) + (clean ? " clean" : "");
    mix.clean = clean;
    mix.heldOut = held;
    if (pool.size() < 2) return false;
    // The tracks: a first at random, then any not used whose tempo (or its double or half) is
    // within the speeds a deck may play at.
    std::vector<const Track*> order{pool[rng() % pool.size()]};
    const double mixBpm =
        order.front()->bpm * std::uniform_real_distribution<double>(0.98, 1.02)(rng);
    std::vector<double> beatRatio{1.0};
    while (order.size() < 6) {
        std::vector<std::pair<const Track*, double>> fits;
        for (const Track* t : pool) {
            if (std::find(order.begin(), order.end(), t) != order.end()) continue;
            for (double k : {1.0, 2.0, 0.5}) {
                const double speed = mixBpm / (t->bpm * k);
                if (speed >= kSlowest && speed <= kFastest) {
                    fits.emplace_back(t, k);
                    break;
                }
            }
        }
        if (fits.empty()) break;
        const auto& [t, k] = fits[rng() % fits.size()];
        order.push_back(t);
        beatRatio.push_back(k);
    }
    if (order.size() < 2) return false;
    const double beat = 60.0 / mixBpm;
    const int lengths[] = {16, 32, 64, 96};
    const Fade fades[] = {Fade::BassSwapMiddle, Fade::BassSwapLate, Fade::HighPassSweep,
                          Fade::Linear};

    // Stretch every deck to the mix's tempo; a clash transition's deck is left 1 % off (a drift)
    // or dropped half a beat off. The drifting deck then plays on 1 % fast, and the DJ matches
    // every later deck to what is playing: from its solo stretch on, a beat of the set lasts
    // `beat` ÷ 1.01 (the tempo step the mix records there). Likewise the deck dropped half a
    // beat off plays on there, so its solo stretch, its plants and every later deck keep its
    // beat, not the set's old one (else the next transition is a second, unmarked clash).
    std::vector<Deck> decks(order.size());
    std::vector<double> beatOf(order.size(), beat);
    std::vector<double> shiftOf(order.size(), 0.0); // a deck dropped off the beat: by how much
    std::vector<Overlap> overlaps;
    double cursor = 0; // the mix second of the current deck's first beat played
    for (size_t d = 0; d < order.size(); ++d) {
        Deck& deck = decks[d];
        deck.track = order[d];
        const bool clashIn = !clean && (d == 2 || d == 4);
        const bool drift = clashIn && d == 4;
        if (drift)
            for (size_t later = d; later < order.size(); ++later) beatOf[later] = beat / 1.01;
        deck.speed = beat / beatOf[d] * mixBpm / (order[d]->bpm * beatRatio[d]);
        double first = 0;
        std::string failure;
        if (!stretchDeck(deck, order[d]->bpm * beatRatio[d], first, failure)) {
            std::fprintf(stderr, "%s: stretch failed: %s\n", mix.name.c_str(), failure.c_str());
            return false;
        }
        if (d == 0) {
            deck.offset = cursor - first;
            deck.playFrom = 0;
        } else {
            const Overlap& o = overlaps.back();
            shiftOf[d] = clashIn && !drift ? beat / 2 : 0.0;
            deck.offset = o.from - first + shiftOf[d];
            deck.playFrom = o.from;
            cursor = o.from + shiftOf[d];
        }
        // The transition out of this deck, if another follows and the deck holds enough music.
        const double end = cursor + deck.beatsHeld * beatOf[d];
        if (d + 1 < order.size()) {
            const int intro = d == 0 ? 0 : overlaps.back().beats;
            int length = lengths[(seed + d) % 4];
            if (clashIn || (!clean && (d + 1 == 2 || d + 1 == 4))) length = std::max(length, 32);
            while (length > 16 && deck.beatsHeld < intro + length + 48) length /= 2;
            if (deck.beatsHeld < intro + length + 32) {
                order.resize(d + 1), decks.resize(d + 1);
                deck.playTo = end;
                break;
            }
            Overlap o;
            o.beats = length;
            o.to = end;
            o.from = end - length * beatOf[d];
            o.fade = fades[(seed * 3 + d) % 4];
            o.clash = !clean && (d + 1 == 2 || d + 1 == 4);
            overlaps.push_back(o);
        }
        deck.playTo = end;
    }
    if (decks.size() < 2) return false;
    overlaps.resize(decks.size() - 1);
    mix.audio.assign(at(decks.back().playTo), 0.0f);
    for (size_t d = 0; d < decks.size(); ++d)
        playDeck(decks[d], d > 0 ? &overlaps[d - 1] : nullptr,
                 d < overlaps.size() ? &overlaps[d] : nullptr, mix.audio);
    // The set ends on a 2-s fade, as a DJ ends one, not on a cut.
    const size_t fade = std::min(mix.audio.size(), at(2.0));
    for (size_t i = 0; i < fade; ++i)
        mix.audio[mix.audio.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);

    char line[256];
    std::snprintf(line, sizeof line, "  %s: %.1f BPM, %.1f min\n", mix.name.c_str(), mixBpm,
                  mix.seconds() / 60);
    mix.plan += line;
    mix.bpm = mixBpm;
    for (size_t d = 0; d < overlaps.size(); ++d)
        if (overlaps[d].clash && d + 1 == 4)
            mix.tempoSteps.push_back({"", overlaps[d].to, overlaps[d].to, "", 1.01});
    for (size_t d = 0; d < decks.size(); ++d) {
        std::snprintf(line, sizeof line, "    %6.1f s  %-44s %.1f BPM x%.3f%s\n", decks[d].playFrom,
                      decks[d].track->name.c_str(), decks[d].track->bpm * beatRatio[d],
                      decks[d].speed, d > 0 && overlaps[d - 1].clash ? "  (clash)" : "");
        mix.plan += line;
        if (d < overlaps.size()) {
            std::snprintf(line, sizeof line, "    %6.1f s  -> %d beats, %s\n", overlaps[d].from,
                          overlaps[d].beats, fadeName(overlaps[d].fade));
            mix.plan += line;
        }
    }

    // A clash is where both decks are heard, the incoming one at least an eighth of a beat off.
    for (size_t d = 0; d < overlaps.size(); ++d) {
        const Overlap& o = overlaps[d];
        if (!o.clash) continue;
        const bool drift = d + 1 == 4;
        double from = -1, to = -1;
        for (double t = o.from; t < o.to; t += 0.05) {
            const Gains g = gainsAt(o.fade, (t - o.from) / (o.to - o.from));
            const double off = drift ? 0.01 * (t - o.from) / beat : 0.5;
            const bool heard =
                std::max(g.inLow, g.inHigh) >= 0.3 && std::max(g.outLow, g.outHigh) >= 0.3;
            if (heard && std::abs(off - std::round(off)) >= 0.125) {
                if (from < 0) from = t;
                to = t;
            }
        }
        if (from >= 0 && to - from >= 2.0)
            mix.defects.push_back(
                {"beat clash", from, to,
                 drift ? "incoming deck 1 % fast" : "incoming deck half a beat off"});
    }
    if (clean) return true;

    // The plants on beats of the decks' solo stretches, the kinds in strides through the list so
    // that a mix's few plants are of different families (not three jumps in a row).
    // Each stands apart as a DJ's slip does, as in the generated mixes (whose slots lie 16 bars
    // and more apart): clear of the transitions, and of any other plant by the music a detector
    // reads either side of it (a jump's grids hold for 16 s after it, a dip's 8 s either side).
    // Packed closer, a loop of 48 beats copied over the next slots erased the jumps planted there,
    // and a jump undone 5 s later by the next is no jump that holds.
    std::vector<Slot> slots;
    std::vector<Plant> plants;
    for (size_t d = 0; d < decks.size(); ++d) {
        const double soloFrom = d > 0 ? overlaps[d - 1].to + shiftOf[d] : decks[d].playFrom;
        const double soloTo = d < overlaps.size() ? overlaps[d].from : decks[d].playTo;
        const double b = beatOf[d];
        double cursor = soloFrom + (d == 0 ? kOpeningBeats : kLeadBeats) * b;
        for (;;) {
            const auto plant = static_cast<Plant>((seed * 7 + kKindStride * plants.size()) %
                                                  static_cast<int>(Plant::Count));
            const double end = cursor + plantBeats(plant) * b;
            if (end + kTailBeats * b > soloTo) break;
            Slot slot{cursor, b, &decks[d], {}};
            for (const Deck& e : decks)
                if (e.playFrom < end && e.playTo > cursor) slot.sounding.push_back(e.track);
            slots.push_back(slot);
            plants.push_back(plant);
            cursor = end + kApartBeats * b;
        }
    }

    // Warps first, the last first, carrying every later slot and truth; then the rest in place.
    std::vector<size_t> warpSlots;
    for (size_t i = 0; i < slots.size(); ++i)
        if (isWarp(plants[i])) warpSlots.push_back(i);
    std::vector<Truth> timed;
    for (auto it = warpSlots.rbegin(); it != warpSlots.rend(); ++it) {
        Truth truth;
        const Warp w = warpOf(plants[*it], slots[*it].at, truth);
        w.apply(mix.audio);
        for (Slot& s : slots) {
            const double end = w.carry(s.at + s.beat);
            s.at = w.carry(s.at);
            s.beat = end - s.at;
        }
        for (auto* list : {&mix.defects, &timed, &mix.tempoSteps})
            for (Truth& t : *list) {
                t.start = w.carry(t.start);
                t.end = std::max(t.start, w.carry(t.end));
            }
        timed.push_back(truth);
    }
    mix.defects.insert(mix.defects.end(), timed.begin(), timed.end());
    for (const Truth& t : timed)
        if (t.kind == "tempo change") mix.tempoSteps.push_back(t);
    for (size_t i = 0; i < slots.size(); ++i)
        if (!isWarp(plants[i])) plantInPlace(plants[i], slots[i], pool, rng, mix);
    return true;
}

// ---- scanning and scoring ---------------------------------------------------------------------

struct Finding {
    std::string kind, note;
    double start = 0, end = 0, confidence = 0;
};

struct Scanned {
    Mix mix;
    std::vector<Finding> findings;
    testaudio::ClashDefinition definition;
    // A clean mix with clashes laid over it (laidClashes): what the check and the definition read.
    std::vector<Truth> laid;
    std::vector<Finding> laidFindings;
    testaudio::ClashDefinition laidDefinition;
    // The beat-clash measure's kicks, of the mix and of the mix with clashes laid over it, and
    // the mix's tempo in 30-s windows.
    std::vector<quillbarrow::scan::KickOnset> kicks, laidKicks;
    // The same read down to kReadingAttackDb, for the readings of --clash-readings.
    std::vector<quillbarrow::scan::KickOnset> softKicks, laidSoftKicks;
    std::vector<double> windowTempos;
    // A clean mix with the events DJs meet laid over it (produced_events.h), and what the check
    // shows there.
    std::vector<producedevents::LaidEvent> events;
    std::vector<Finding> eventFindings;
};

bool matches(const Finding& f, const Truth& t) {
    const double tol = tolerance(t.kind);
    return f.kind == t.kind && f.start <= t.end + tol && f.end >= t.start - tol;
}

// A timing jump inside a planted pitch dip is neither right nor wrong (the dip moved the beats).
bool neutral(const Finding& f, const Mix& m) {
    return f.kind == "timing jump" &&
           std::any_of(m.defects.begin(), m.defects.end(), [&](const Truth& t) {
               return t.kind == "pitch dip" && f.start <= t.end + 1.0 && f.end >= t.start - 1.0;
           });
}

std::vector<Finding> findingsOf(const std::vector<float>& audio) {
    std::vector<Finding> findings;
    testaudio::TempDir dir;
    const std::string path = dir.file("mix.wav");
    testaudio::writeWav(path, quillbarrow::PlanarChannels{audio}, static_cast<uint32_t>(kRate),
                        testaudio::WavFormat::Float);
    QBHost host;
    QBError error;
    if (keepError(host.openURL(path), error))
        if (const auto result = keepError(host.scanMixProblems(), error))
            for (const QBFinding& d : *result)
                findings.push_back(
                    {qbFindingKindName(d.kind), d.note, d.start, d.end, d.confidence});
    // With MORROWDALE_SCAN_DEBUG set, every finding after the detectors' own lines.
    if (std::getenv("MORROWDALE_SCAN_DEBUG"))
        for (const Finding& f : findings)
            std::fprintf(stderr, "FINDING %s|%.2f|%.2f|%.2f|%s\n", f.kind.c_str(), f.start, f.end,
                         f.confidence, f.note.c_str());
    return findings;
}

// Clashes as plain as a DJ can make them, laid over a clean mix: for 30 s another clean mix's
// music, stretched to this mix's tempo, plays at the same level beside it, half a beat off (a
// quarter beat at every other place), with nothing else changed: no fade, no EQ, no tempo step.
// One every 90 s from 60 s on. (The mix's own music from a few bars earlier will not do: a track
// built of exactly repeated bars then plays one recording, which a check rightly takes for no
// clash.)
std::vector<float> laidClashes(const Mix& mix, const Mix& other, std::vector<Truth>& truths) {
    std::vector<float> audio = mix.audio;
    const auto stretched =
        quillbarrow::studio::timeStretch(quillbarrow::PlanarChannels{other.audio},
                                         static_cast<uint32_t>(kRate), mix.bpm / other.bpm);
    if (!stretched) return audio;
    const std::vector<float>& o = stretched->front();
    const double beat = 60.0 / mix.bpm;
    int n = 0;
    for (double from = 60.0; from + 60.0 < mix.seconds(); from += 90.0, ++n) {
        const double off = n % 2 == 0 ? 0.5 : 0.25;
        const size_t first = at(from), end = at(from + 30.0), back = at(off * beat);
        if (end > o.size()) break;
        const auto part = [&](const std::vector<float>& a) {
            return rmsIn(std::span(a).subspan(first, end - first));
        };
        const double level = part(mix.audio) / std::max(1e-9, part(o));
        for (size_t i = first; i < end; ++i)
            audio[i] = static_cast<float>((mix.audio[i] + level * o[i - back]) / std::sqrt(2.0));
        truths.push_back({"beat clash", from, from + 30.0,
                          off == 0.5 ? "half a beat off" : "a quarter beat off"});
    }
    return audio;
}

// `other`, when given, is another clean mix whose music is laid over this one (laidClashes).
Scanned scan(Mix mix, const Mix* other = nullptr) {
    Scanned out;
    const bool debug = std::getenv("MORROWDALE_SCAN_DEBUG") != nullptr;
    if (debug) {
        std::fprintf(stderr, "MIX %s plain %.0f\n", mix.name.c_str(), mix.seconds());
        for (const Truth& t : mix.defects)
            std::fprintf(stderr, "TRUTH %s %.1f %.1f\n", t.kind.c_str(), t.start, t.end);
    }
    if (!gClashReadings) out.findings = findingsOf(mix.audio);
    const auto bpmAt = [&](double t) { return mix.bpmAt(t); };
    out.definition = testaudio::clashDefinition(mix.audio, static_cast<uint32_t>(kRate), bpmAt);
    out.kicks = quillbarrow::scan::kickOnsets(mix.audio, static_cast<uint32_t>(kRate));
    out.softKicks =
        quillbarrow::scan::kickOnsets(mix.audio, static_cast<uint32_t>(kRate), kReadingAttackDb);
    for (double t = 0.0; t < mix.seconds(); t += quillbarrow::scan::kTempoWindowSeconds)
        out.windowTempos.push_back(mix.bpmAt(t + quillbarrow::scan::kTempoWindowSeconds / 2));
    if (mix.clean && other) {
        const std::vector<float> laid = laidClashes(mix, *other, out.laid);
        if (debug) std::fprintf(stderr, "MIX %s laid\n", mix.name.c_str());
        if (!gClashReadings) out.laidFindings = findingsOf(laid);
        out.laidDefinition = testaudio::clashDefinition(laid, static_cast<uint32_t>(kRate), bpmAt);
        out.laidKicks = quillbarrow::scan::kickOnsets(laid, static_cast<uint32_t>(kRate));
        out.laidSoftKicks =
            quillbarrow::scan::kickOnsets(laid, static_cast<uint32_t>(kRate), kReadingAttackDb);
    }
    if (mix.clean && !gClashReadings) {
        const int first = static_cast<int>(mix.audio.size() % producedevents::kEventCount);
        if (debug) std::fprintf(stderr, "MIX %s events\n", mix.name.c_str());
        out.eventFindings =
            findingsOf(producedevents::layEvents(mix.audio, out.kicks, bpmAt, first, out.events));
        if (debug)
            for (const producedevents::LaidEvent& e : out.events)
                std::fprintf(stderr, "EVENT %s %.1f %.1f\n", producedevents::eventName(e.event),
                             e.start, e.end);
    }
    out.mix = std::move(mix);
    return out;
}

// Each mix scanned; over each clean mix the next clean one's music is laid (laidClashes).
std::vector<Scanned> scanAll(std::vector<Mix> mixes) {
    std::vector<size_t> clean;
    for (size_t k = 0; k < mixes.size(); ++k)
        if (mixes[k].clean) clean.push_back(k);
    std::vector<Scanned> scanned(mixes.size());
    for (size_t k = 0; k < mixes.size(); ++k) {
        const Mix* other = nullptr;
        const auto c = std::find(clean.begin(), clean.end(), k);
        if (c != clean.end() && clean.size() > 1)
            other = &mixes[*(std::next(c) == clean.end() ? clean.begin() : std::next(c))];
        scanned[k] = scan(mixes[k], other);
    }
    return scanned;
}

std::string clockOf(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%d:%04.1f", static_cast<int>(s) / 60, std::fmod(s, 60.0));
    return b;
}

// What the check found within `seconds` of a truth, of every kind and confidence: where a defect
// was missed or hidden, what took its place.
std::string foundAround(const std::vector<Finding>& findings, const Truth& t, double seconds) {
    std::string around;
    for (const Finding& f : findings)
        if (f.start <= t.end + seconds && f.end >= t.start - seconds) {
            char b[160];
            std::snprintf(b, sizeof b, "; %s %s-%s %.2f", f.kind.c_str(), clockOf(f.start).c_str(),
                          clockOf(f.end).c_str(), f.confidence);
            around += b;
        }
    return around.empty() ? std::string(" -") : around;
}

struct ClashGateCounts {
    int planted = 0, found = 0, findings = 0, right = 0, alarms = 0, laid = 0, laidFound = 0;
    double seconds = 0;
};

// The beat-clash measure with `gates` on every mix (the soft kicks, filtered by the gates):
// planted clashes found, findings right, clean mixes' findings, laid clashes found.
ClashGateCounts countClashGates(const std::vector<Scanned>& mixes,
                                const quillbarrow::scan::ClashGates& gates) {
    namespace sc = quillbarrow::scan;
    ClashGateCounts c;
    const auto asFinding = [](const sc::Finding& x) {
        return Finding{"beat clash", x.note, x.start, x.end, x.confidence};
    };
    const auto runs = [&](const std::vector<sc::KickOnset>& kicks, const Scanned& s) {
        sc::Findings f;
        if (!kicks.empty())
            sc::reportClashRuns(sc::readClashWindows(kicks, s.mix.seconds(), s.windowTempos, gates),
                                s.mix.seconds(), sc::Options{}, f);
        return f;
    };
    for (const Scanned& s : mixes) {
        const sc::Findings f = runs(s.softKicks, s);
        if (s.mix.clean) {
            c.seconds += s.mix.seconds();
            c.alarms += static_cast<int>(f.size());
            const sc::Findings g = runs(s.laidSoftKicks, s);
            for (const Truth& t : s.laid) {
                ++c.laid;
                c.laidFound += std::any_of(g.begin(), g.end(), [&](const sc::Finding& x) {
                    return matches(asFinding(x), t);
                });
            }
            continue;
        }
        for (const Truth& t : s.mix.defects)
            if (t.kind == "beat clash") {
                ++c.planted;
                c.found += std::any_of(f.begin(), f.end(), [&](const sc::Finding& x) {
                    return matches(asFinding(x), t);
                });
            }
        for (const sc::Finding& x : f) {
            ++c.findings;
            c.right += std::any_of(s.mix.defects.begin(), s.mix.defects.end(),
                                   [&](const Truth& t) { return matches(asFinding(x), t); });
        }
    }
    return c;
}

// The beat-clash measure read on the mixes with other gate values than the detector's (the
// mixes' own tempos standing in for the window tempos): how many beats of the windows inside
// planted clashes hold both kick places against the clean mixes' (their separation), and for
// each set of gates (the kick floor, the least attack, the occupancy gate, each side's own main
// place, the sides' gate) the planted clashes found, the findings right, the clean mixes'
// findings an hour at any confidence and the laid clashes found. Without --clash-readings only
// the rows that find anything are printed.
void reportClashGates(const std::vector<Scanned>& mixes) {
    namespace sc = quillbarrow::scan;
    std::vector<double> inClashes, inClean, fullInClashes, fullInClean;
    for (const Scanned& s : mixes) {
        const auto windows = sc::readClashWindows(s.kicks, s.mix.seconds(), s.windowTempos);
        for (const sc::ClashWindowReading& w : windows) {
            const double share =
                w.phases.read ? std::min(w.phases.mainOccupancy, w.phases.secondOccupancy) : 0.0;
            const double full = w.clashing ? share : 0.0;
            if (s.mix.clean) inClean.push_back(share), fullInClean.push_back(full);
            for (const Truth& t : s.mix.defects)
                if (t.kind == "beat clash" && w.start >= t.start - 2 && w.start + 8 <= t.end + 2)
                    inClashes.push_back(share), fullInClashes.push_back(full);
        }
    }
    std::printf("beat-clash measure, the share of beats holding both kick places: windows inside "
                "planted "
                "clashes %zu, clean mixes' windows %zu, separation %.2f; with the sides' rule "
                "(0 where the sides hold the place) %.2f\n",
                inClashes.size(), inClean.size(), testaudio::windowSeparation(inClashes, inClean),
                testaudio::windowSeparation(fullInClashes, fullInClean));
    std::printf("| floor dB | attack dB | occupancy | steady sides | side occupancy | "
                "planted found | clash findings right | clean FA/h | laid found |\n");
    for (const double floorDb : {24.0, 10.0})
        for (const double attack : {6.0, 4.0})
            for (const double share : {0.5, 0.6, 0.7, 0.8})
                for (const double steady : {0.0, 0.5, 0.7, 0.8})
                    for (const double own : {0.5, 0.8, 1.01}) {
                        const sc::ClashGates gates{share, own, true, floorDb, attack, steady};
                        const ClashGateCounts c = countClashGates(mixes, gates);
                        if (!gClashReadings && c.findings + c.alarms + c.laidFound == 0) continue;
                        std::printf("| %.0f | %.0f | %.2f | %.2f | %.2f | %d of %d | "
                                    "%d of %d | %.1f | %d of %d |\n",
                                    floorDb, attack, share, steady, own, c.found, c.planted,
                                    c.right, c.findings,
                                    c.seconds > 0 ? c.alarms / (c.seconds / 3600) : 0.0,
                                    c.laidFound, c.laid);
                    }
}

// The clean mixes with produced events laid over them: every finding shown at >= 0.7 is a false
// alarm, counted per hour and kind, and per event it lies over.
void reportProducedEvents(const std::vector<Scanned>& mixes) {
    double seconds = 0;
    std::map<std::string, int> byKind;
    std::map<std::string, std::array<int, 2>> byEvent; // laid, flagged
    std::map<std::string, std::string> flaggedKinds;
    std::string lines;
    for (const Scanned& s : mixes) {
        if (!s.mix.clean) continue;
        seconds += s.mix.seconds();
        for (const Finding& f : s.eventFindings) {
            const bool right = std::any_of(s.mix.defects.begin(), s.mix.defects.end(),
                                           [&](const Truth& t) { return matches(f, t); });
            if (f.confidence < kShown || right) continue;
            ++byKind[f.kind];
            char c[200];
            std::snprintf(c, sizeof c, "  event mix %s %s %s conf %.2f \"%s\"\n",
                          s.mix.name.c_str(), clockOf(f.start).c_str(), f.kind.c_str(),
                          f.confidence, f.note.c_str());
            lines += c;
        }
        for (const producedevents::LaidEvent& e : s.events) {
            auto& counts = byEvent[producedevents::eventName(e.event)];
            ++counts[0];
            bool flagged = false;
            for (const Finding& f : s.eventFindings) {
                const double tol = tolerance(f.kind);
                if (f.confidence < kShown || f.start > e.end + tol || f.end < e.start - tol)
                    continue;
                flagged = true;
                flaggedKinds[producedevents::eventName(e.event)] += " " + f.kind;
            }
            counts[1] += flagged;
        }
    }
    int total = 0;
    std::string kinds;
    for (const auto& [k, n] : byKind) total += n, kinds += " " + k + " " + std::to_string(n);
    std::printf("clean mixes with produced events: %.2f h, false alarms per hour at >= 0.7: %.1f "
                "(%d:%s)\n",
                seconds / 3600, seconds > 0 ? total / (seconds / 3600) : 0.0, total, kinds.c_str());
    for (const auto& [event, counts] : byEvent)
        std::printf("  %s: flagged %d of %d%s\n", event.c_str(), counts[1], counts[0],
                    flaggedKinds[event].empty() ? "" : (" (" + flaggedKinds[event] + " )").c_str());
    if (gDetails) std::printf("%s", lines.c_str());
}

// --clash-readings: what the beat-clash measure reads inside each planted and laid clash and in
// the clean mixes' windows, for several least attacks: each window's kicks a beat, its main and
// second places' occupancies, and the sides' (16–32 s either side of the window, each deck
// alone there) own main place and the second place's distance from it. Then how far several
// window scores tell clash windows from the clean mixes' (0.5: not at all, 1: entirely).
void reportClashReadings(const std::vector<Scanned>& mixes) {
    namespace sc = quillbarrow::scan;
    struct Reading {
        double kicksPerBeat, main, second, beforeMain, beforeAt, afterMain, afterAt;
        int offset;
        double excess; // the most a place holds over what both sides together hold there
        int excessOffset;
        double moreKicks; // kicks a beat over the busier side's
        double apart;     // the sides' main places apart on the window's beat, both held there
        int apartBins;
        double loudestSecond; // the share of beats whose loudest kick lies off the main place
    };
    const auto readWindow = [](const std::vector<sc::KickOnset>& kicks, const Scanned& s,
                               const sc::ClashWindowReading& w, const sc::ClashGates& gates) {
        const double d = s.mix.seconds();
        const auto b = sc::readClashSide(kicks, s.windowTempos, w.start, true, d, gates);
        const auto a = sc::readClashSide(kicks, s.windowTempos, w.start + 8.0, false, d, gates);
        const auto inWindow =
            sc::kicksWithin(kicks, w.start, w.start + 8.0, gates.floorDb, gates.minAttackDb);
        const double beats = w.phases.read ? 8.0 / w.phases.beat : 1.0;
        double excess = -1.0;
        int excessOffset = 0;
        for (int d = 4; d <= 28 && w.phases.read && b.read && a.read; ++d) {
            const double both =
                1.0 - (1.0 - sc::sideOccupancy(b, d)) * (1.0 - sc::sideOccupancy(a, d));
            const double held = w.phases.occupancy[static_cast<size_t>((w.phases.main + d) % 32)];
            if (held - both > excess) excess = held - both, excessOffset = d;
        }
        const auto perBeat = [&](double from, double to) {
            if (from < 0.0 || to > d || !w.phases.read) return -1.0;
            return static_cast<double>(
                       sc::kicksWithin(kicks, from, to, gates.floorDb, gates.minAttackDb).size()) /
                   ((to - from) / w.phases.beat);
        };
        // Each side folded on the window's own beat (from 0 s, as the window is): where the two
        // decks kick on different places of one grid, the window must hold both.
        const auto mainOn = [&](double from, double to) {
            if (from < 0.0 || to > d || !w.phases.read) return -1;
            const double beat = w.phases.beat;
            const auto first = static_cast<int64_t>(std::floor(from / beat));
            const auto count = static_cast<size_t>(std::ceil(to / beat)) - first;
            std::vector<std::array<bool, 32>> held(count);
            for (const auto& k :
                 sc::kicksWithin(kicks, from, to, gates.floorDb, gates.minAttackDb)) {
                const double x = k.seconds / beat;
                const auto i = static_cast<size_t>(static_cast<int64_t>(std::floor(x)) - first);
                const int p = static_cast<int>((x - std::floor(x)) * 32) % 32;
                if (i < count)
                    for (int e = 31; e <= 33; ++e)
                        held[i][static_cast<size_t>((p + e) % 32)] = true;
            }
            int best = 0;
            double most = -1;
            for (int p = 0; p < 32; ++p) {
                double n = 0;
                for (const auto& h : held) n += h[static_cast<size_t>(p)];
                if (n > most) most = n, best = p;
            }
            return best;
        };
        const int mb = mainOn(w.start - 32.0, w.start - 16.0);
        const int ma = mainOn(w.start + 24.0, w.start + 40.0);
        int apartBins = -1;
        double apart = 0.0;
        if (mb >= 0 && ma >= 0) {
            const int gap = std::abs(mb - ma) % 32;
            apartBins = std::min(gap, 32 - gap);
            if (apartBins >= 4)
                apart = std::min(w.phases.occupancy[static_cast<size_t>(mb)],
                                 w.phases.occupancy[static_cast<size_t>(ma)]);
        }
        // Each beat's loudest kick alone, folded: one deck's kick is its beat's loudest nearly
        // always; two decks' take turns.
        double loudestSecond = 0.0;
        if (w.phases.read) {
            const double beat = w.phases.beat;
            std::map<int64_t, sc::KickOnset> loudest;
            for (const auto& k : inWindow) {
                const auto n = static_cast<int64_t>(std::floor(k.seconds / beat));
                const auto it = loudest.find(n);
                if (it == loudest.end() || k.levelDb > it->second.levelDb) loudest[n] = k;
            }
            std::array<double, 32> share{};
            for (const auto& [n, k] : loudest) {
                const double x = k.seconds / beat;
                const int p = static_cast<int>((x - std::floor(x)) * 32) % 32;
                for (int e = 31; e <= 33; ++e) share[static_cast<size_t>((p + e) % 32)] += 1.0;
            }
            const auto top =
                static_cast<int>(std::max_element(share.begin(), share.end()) - share.begin());
            for (int p = 0; p < 32; ++p) {
                const int gap = std::abs(p - top);
                if (std::min(gap, 32 - gap) >= 4)
                    loudestSecond = std::max(loudestSecond, share[static_cast<size_t>(p)] / beats);
            }
        }
        const double busier = std::max(perBeat(w.start - 32.0, w.start - 16.0),
                                       perBeat(w.start + 24.0, w.start + 40.0));
        return Reading{static_cast<double>(inWindow.size()) / beats,
                       w.phases.read ? w.phases.mainOccupancy : 0.0,
                       w.phases.read ? w.phases.secondOccupancy : 0.0,
                       b.read ? b.mainOccupancy : 0.0,
                       sc::sideOccupancy(b, w.phases.offset),
                       a.read ? a.mainOccupancy : 0.0,
                       sc::sideOccupancy(a, w.phases.offset),
                       w.phases.offset,
                       excess,
                       excessOffset,
                       busier >= 0.0 ? static_cast<double>(inWindow.size()) / beats - busier : -9.0,
                       apart,
                       apartBins,
                       loudestSecond};
    };
    // The scores: both places' shares; the same over the sides' own; and that with the sides'
    // rule (0 where a side holds the second place in half as many beats as its own).
    const auto scores = [](const Reading& r) {
        const double both = std::min(r.main, r.second);
        const double own = std::min(r.beforeMain, r.afterMain);
        const double relative = own > 0.0 ? both / own : 0.0;
        const bool sidesHold = r.beforeAt >= 0.5 * r.beforeMain || r.afterAt >= 0.5 * r.afterMain;
        return std::array<double, 7>{both,           relative,    sidesHold ? 0.0 : relative,
                                     r.excess,       r.moreKicks, r.apart,
                                     r.loudestSecond};
    };
    for (const double attack : {6.0, 4.0, 3.0, 2.0}) {
        sc::ClashGates gates;
        gates.minAttackDb = attack;
        gates.sides = false;
        std::printf("clash readings, attacks of %.0f dB or more\n", attack);
        std::array<std::vector<double>, 7> inside, clean, plantedOnly;
        for (const Scanned& s : mixes) {
            const auto lists = {std::make_pair(&s.softKicks, &s.mix.defects),
                                std::make_pair(&s.laidSoftKicks, &s.laid)};
            for (const auto& [kicks, truths] : lists) {
                if (kicks->empty()) continue;
                const auto windows =
                    sc::readClashWindows(*kicks, s.mix.seconds(), s.windowTempos, gates);
                for (const Truth& t : *truths) {
                    if (t.kind != "beat clash") continue;
                    std::printf("  %s %s %s-%s (%s)\n", truths == &s.laid ? "laid" : "planted",
                                s.mix.name.c_str(), clockOf(t.start).c_str(),
                                clockOf(t.end).c_str(), t.note.c_str());
                    for (const sc::ClashWindowReading& w : windows) {
                        const double overlap =
                            std::min(w.start + 8.0, t.end) - std::max(w.start, t.start);
                        if (overlap < 4.0) continue;
                        const Reading r = readWindow(*kicks, s, w, gates);
                        const auto sc3 = scores(r);
                        if (overlap >= 6.0 || overlap >= t.end - t.start - 0.5)
                            for (size_t k = 0; k < 7; ++k) {
                                inside[k].push_back(sc3[k]);
                                if (truths != &s.laid) plantedOnly[k].push_back(sc3[k]);
                            }
                        std::printf("    %s kicks/beat %.2f main %.2f second %.2f (%+d) | before "
                                    "%.2f at %.2f | after %.2f at %.2f | scores %.2f %.2f %.2f | "
                                    "excess %.2f at %d | more kicks %.2f | apart %d: %.2f | "
                                    "loudest off %.2f\n",
                                    clockOf(w.start).c_str(), r.kicksPerBeat, r.main, r.second,
                                    r.offset, r.beforeMain, r.beforeAt, r.afterMain, r.afterAt,
                                    sc3[0], sc3[1], sc3[2], r.excess, r.excessOffset, r.moreKicks,
                                    r.apartBins, r.apart, r.loudestSecond);
                    }
                }
            }
            if (!s.mix.clean) continue;
            for (const sc::ClashWindowReading& w :
                 sc::readClashWindows(s.softKicks, s.mix.seconds(), s.windowTempos, gates)) {
                const auto sc3 = scores(readWindow(s.softKicks, s, w, gates));
                for (size_t k = 0; k < 7; ++k) clean[k].push_back(sc3[k]);
            }
        }
        std::printf("  separation of %zu clash windows from %zu clean ones: both places %.2f, "
                    "over the sides' own %.2f, with the sides' rule %.2f, excess %.2f, more kicks "
                    "%.2f, sides apart %.2f (planted alone %.2f), loudest off the main %.2f "
                    "(planted alone %.2f)\n",
                    inside[0].size(), clean[0].size(),
                    testaudio::windowSeparation(inside[0], clean[0]),
                    testaudio::windowSeparation(inside[1], clean[1]),
                    testaudio::windowSeparation(inside[2], clean[2]),
                    testaudio::windowSeparation(inside[3], clean[3]),
                    testaudio::windowSeparation(inside[4], clean[4]),
                    testaudio::windowSeparation(inside[5], clean[5]),
                    testaudio::windowSeparation(plantedOnly[5], clean[5]),
                    testaudio::windowSeparation(inside[6], clean[6]),
                    testaudio::windowSeparation(plantedOnly[6], clean[6]));
        for (size_t k = 1; k < 7; ++k) {
            std::vector<double> v = clean[k];
            std::sort(v.begin(), v.end());
            if (!v.empty())
                std::printf("  score %zu on clean windows: 95th %.2f, 99th %.2f, max %.2f\n", k,
                            v[v.size() * 95 / 100], v[v.size() * 99 / 100], v.back());
        }
    }
}

void report(const char* title, const std::vector<Scanned>& mixes) {
    std::printf("\n%s\n", title);
    if (gClashReadings) {
        reportClashReadings(mixes);
        reportClashGates(mixes);
        return;
    }
    std::printf("| %-12s | %5s | %5s | %6s | %6s | %8s | %5s | %9s |\n", "kind", "truth", "found",
                "recall", "seen", "findings", "right", "precision");
    std::string misses, alarms;
    for (const char* kind : kKinds) {
        int truths = 0, found = 0, seen = 0, findings = 0, right = 0;
        for (const Scanned& s : mixes) {
            if (s.mix.clean) continue;
            for (const Truth& t : s.mix.defects) {
                if (t.kind != kind) continue;
                ++truths;
                double surest = -1;
                for (const Finding& f : s.findings)
                    if (matches(f, t)) surest = std::max(surest, f.confidence);
                found += surest >= 0;
                seen += surest >= kShown;
                if (surest < kShown)
                    misses += std::string(surest < 0 ? "  miss   " : "  hidden ") + s.mix.name +
                              " " + clockOf(t.start) + " " + kind + " (" + t.note +
                              ") around:" + foundAround(s.findings, t, kAroundMissSeconds) + "\n";
            }
            for (const Finding& f : s.findings) {
                if (f.kind != kind || neutral(f, s.mix)) continue;
                ++findings;
                const bool ok = std::any_of(s.mix.defects.begin(), s.mix.defects.end(),
                                            [&](const Truth& t) { return matches(f, t); });
                right += ok;
                if (!ok) {
                    char c[32];
                    std::snprintf(c, sizeof c, " conf %.2f", f.confidence);
                    alarms += "  false  " + s.mix.name + " " + clockOf(f.start) + " " + kind + c +
                              " \"" + f.note + "\"\n";
                }
            }
        }
        const auto ratio = [](int a, int b) { return b ? static_cast<double>(a) / b : 1.0; };
        std::printf("| %-12s | %5d | %5d | %6.2f | %6.2f | %8d | %5d | %9.2f |\n", kind, truths,
                    found, ratio(found, truths), ratio(seen, truths), findings, right,
                    ratio(right, findings));
    }
    std::printf("  (recall counts a defect found at any confidence; seen, only at >= 0.7)\n");
    double seconds = 0;
    std::map<std::string, int> byKind;
    std::string cleanAlarms;
    for (const Scanned& s : mixes) {
        if (!s.mix.clean) continue;
        seconds += s.mix.seconds();
        for (const Finding& f : s.findings) {
            // A clean mix's clash truths are none, but its silences at the very ends are the
            // decks' own starts and ends.
            const bool right = std::any_of(s.mix.defects.begin(), s.mix.defects.end(),
                                           [&](const Truth& t) { return matches(f, t); });
            if (f.confidence < kShown || right) continue;
            ++byKind[f.kind];
            char c[32];
            std::snprintf(c, sizeof c, " conf %.2f", f.confidence);
            cleanAlarms += "  clean  " + s.mix.name + " " + clockOf(f.start) + " " + f.kind + c +
                           " \"" + f.note + "\"\n";
        }
    }
    int total = 0;
    std::string kinds;
    for (const auto& [k, n] : byKind) total += n, kinds += " " + k + " " + std::to_string(n);
    std::printf("clean mixes: %.2f h, false alarms per hour at >= 0.7: %.1f (%d:%s)\n",
                seconds / 3600, seconds > 0 ? total / (seconds / 3600) : 0.0, total, kinds.c_str());
    if (gDetails) std::printf("%s%s%s", misses.c_str(), alarms.c_str(), cleanAlarms.c_str());
    reportProducedEvents(mixes);

    // The clash definition's own reading beside the detector's.
    int defined = 0, definedPlanted = 0, definedShown = 0, shown = 0, shownSupported = 0,
        plantedSeen = 0, planted = 0;
    std::string lines;
    for (const Scanned& s : mixes) {
        for (const testaudio::DefinitionClash& c : s.definition.clashes) {
            if (c.confidence < kShown) continue;
            ++defined;
            const bool isPlanted =
                std::any_of(s.mix.defects.begin(), s.mix.defects.end(), [&](const Truth& t) {
                    return t.kind == "beat clash" && c.start <= t.end + 4 && c.end >= t.start - 4;
                });
            const bool isShown =
                std::any_of(s.findings.begin(), s.findings.end(), [&](const Finding& f) {
                    return f.kind == "beat clash" && f.confidence >= kShown &&
                           f.start <= c.end + 4 && f.end >= c.start - 4;
                });
            definedPlanted += isPlanted;
            definedShown += isShown;
            char b[200];
            std::snprintf(b, sizeof b, "  defined %s %s-%s conf %.2f%s%s\n", s.mix.name.c_str(),
                          clockOf(c.start).c_str(), clockOf(c.end).c_str(), c.confidence,
                          isPlanted ? " planted" : "", isShown ? " shown" : " NOT SHOWN");
            lines += b;
        }
        for (const Finding& f : s.findings) {
            if (f.kind != "beat clash" || f.confidence < kShown) continue;
            ++shown;
            const bool ok = s.definition.clashingWithin(f.start, f.end);
            shownSupported += ok;
            if (!ok) {
                char b[200];
                std::snprintf(b, sizeof b, "  unsupported %s %s-%s conf %.2f \"%s\"\n",
                              s.mix.name.c_str(), clockOf(f.start).c_str(), clockOf(f.end).c_str(),
                              f.confidence, f.note.c_str());
                lines += b;
            }
        }
        for (const Truth& t : s.mix.defects) {
            if (t.kind != "beat clash") continue;
            ++planted;
            plantedSeen += s.definition.clashingWithin(t.start, t.end);
            // What the check found around a planted clash, of every kind and confidence: where a
            // clash was missed, what took its place.
            char b[200];
            std::snprintf(b, sizeof b, "  planted %s %s-%s (%s) around:", s.mix.name.c_str(),
                          clockOf(t.start).c_str(), clockOf(t.end).c_str(), t.note.c_str());
            lines += b + foundAround(s.findings, t, kAroundSeconds) + "\n";
        }
    }
    // How far apart the definition's measure holds the planted clashes and the clean mixes: the
    // weaker of the two phases' shares (the window clashes when it reaches 0.35).
    std::vector<double> inClashes, inClean;
    for (const Scanned& s : mixes)
        for (const testaudio::DefinitionWindow& w : s.definition.windows) {
            const double weaker = std::min(w.mainShare, w.secondShare);
            if (s.mix.clean) inClean.push_back(weaker);
            for (const Truth& t : s.mix.defects)
                if (t.kind == "beat clash" && w.start >= t.start - 2 && w.start + 8 <= t.end + 2)
                    inClashes.push_back(weaker);
        }
    const auto quantile = [](std::vector<double> v, double q) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::printf("clash definition, the weaker phase's share: windows inside planted clashes "
                "(%zu) median %.2f, 90th %.2f, max %.2f; clean mixes' windows (%zu) median %.2f, "
                "99th %.2f, max %.2f\n",
                inClashes.size(), quantile(inClashes, 0.5), quantile(inClashes, 0.9),
                quantile(inClashes, 1.0), inClean.size(), quantile(inClean, 0.5),
                quantile(inClean, 0.99), quantile(inClean, 1.0));
    std::printf(
        "clash definition, how far the weaker phase's share tells the windows inside planted "
        "clashes from the clean mixes' (0.5: not at all, 1: entirely): %.2f\n",
        testaudio::windowSeparation(inClashes, inClean));
    // Clashes laid over the clean mixes: what the check shows at >= 0.7 (and at all) of each
    // offset, its other clashes there, and the definition's reading of the same windows.
    std::map<std::string, std::array<int, 3>> laidFound; // truths, shown, found at all
    int laidOther = 0, laidWindows = 0, laidClashing = 0;
    std::vector<double> inLaid;
    std::string laidLines;
    for (const Scanned& s : mixes) {
        for (const Truth& t : s.laid) {
            double surest = -1;
            for (const Finding& f : s.laidFindings)
                if (matches(f, t)) surest = std::max(surest, f.confidence);
            auto& counts = laidFound[t.note];
            ++counts[0], counts[1] += surest >= kShown, counts[2] += surest >= 0;
            laidLines += "  laid " + s.mix.name + " " + clockOf(t.start) + " (" + t.note +
                         ") around:" + foundAround(s.laidFindings, t, kAroundSeconds) + "\n";
            for (const testaudio::DefinitionWindow& w : s.laidDefinition.windows)
                if (w.start >= t.start && w.start + 8.0 <= t.end) {
                    ++laidWindows, laidClashing += w.clashes;
                    inLaid.push_back(std::min(w.mainShare, w.secondShare));
                }
        }
        for (const Finding& f : s.laidFindings)
            laidOther += f.kind == "beat clash" && f.confidence >= kShown &&
                         std::none_of(s.laid.begin(), s.laid.end(),
                                      [&](const Truth& t) { return matches(f, t); });
    }
    for (const auto& [offset, counts] : laidFound)
        std::printf("clashes laid over the clean mixes for 30 s at full level, %s: shown %d of "
                    "%d, found at all %d\n",
                    offset.c_str(), counts[1], counts[0], counts[2]);
    std::printf("  other clashes shown in those mixes: %d; the definition's windows inside the "
                "laid clashes: %d of %d clashing, the weaker phase's share median %.2f, max "
                "%.2f, told from the clean mixes' windows: %.2f\n",
                laidOther, laidClashing, laidWindows, quantile(inLaid, 0.5), quantile(inLaid, 1.0),
                testaudio::windowSeparation(inLaid, inClean));
    if (gDetails) std::printf("%s", laidLines.c_str());
    std::printf("clash definition: %d clashes rated >= 0.7 (%d planted), %d of them shown at >= "
                "0.7; the detector's clashes at >= 0.7: %d, %d with a clashing window of the "
                "definition inside; planted clashes holding a clashing window: %d of %d\n",
                defined, definedPlanted, definedShown, shown, shownSupported, plantedSeen, planted);
    if (gDetails) std::printf("%s", lines.c_str());
    reportClashGates(mixes);
}

// ---- kept mixes -------------------------------------------------------------------------------

std::string keptPath(const std::string& dir, uint32_t seed, const char* ext) {
    return dir + "/mix-" + std::to_string(seed) + ext;
}

nlohmann::json truthsJson(const std::vector<Truth>& truths) {
    nlohmann::json out = nlohmann::json::array();
    for (const Truth& t : truths)
        out.push_back({{"kind", t.kind},
                       {"start", t.start},
                       {"end", t.end},
                       {"note", t.note},
                       {"speed", t.speed}});
    return out;
}

std::vector<Truth> truthsOf(const nlohmann::json& list) {
    std::vector<Truth> out;
    for (const auto& t : list)
        out.push_back({t.at("kind").get<std::string>(), t.at("start").get<double>(),
                       t.at("end").get<double>(), t.at("note").get<std::string>(),
                       t.at("speed").get<double>()});
    return out;
}

bool keepMix(const std::string& dir, uint32_t seed, const Mix& mix) {
    std::ofstream samples(keptPath(dir, seed, ".f32"), std::ios::binary);
    samples.write(reinterpret_cast<const char*>(mix.audio.data()),
                  static_cast<std::streamsize>(mix.audio.size() * sizeof(float)));
    const nlohmann::json plan = {{"name", mix.name},
                                 {"clean", mix.clean},
                                 {"heldOut", mix.heldOut},
                                 {"plan", mix.plan},
                                 {"bpm", mix.bpm},
                                 {"defects", truthsJson(mix.defects)},
                                 {"tempoSteps", truthsJson(mix.tempoSteps)}};
    std::ofstream(keptPath(dir, seed, ".json")) << plan.dump(1);
    return static_cast<bool>(samples);
}

bool loadMix(const std::string& dir, uint32_t seed, Mix& mix) {
    std::ifstream planFile(keptPath(dir, seed, ".json"));
    std::ifstream samples(keptPath(dir, seed, ".f32"), std::ios::binary | std::ios::ate);
    if (!planFile || !samples) return false;
    const nlohmann::json plan = nlohmann::json::parse(planFile, nullptr, false);
    if (plan.is_discarded()) return false;
    mix.name = plan.at("name").get<std::string>();
    mix.clean = plan.at("clean").get<bool>();
    mix.heldOut = plan.at("heldOut").get<bool>();
    mix.plan = plan.at("plan").get<std::string>();
    mix.bpm = plan.at("bpm").get<double>();
    mix.defects = truthsOf(plan.at("defects"));
    mix.tempoSteps = truthsOf(plan.at("tempoSteps"));
    const auto bytes = static_cast<size_t>(samples.tellg());
    mix.audio.resize(bytes / sizeof(float));
    samples.seekg(0);
    samples.read(reinterpret_cast<char*>(mix.audio.data()),
                 static_cast<std::streamsize>(mix.audio.size() * sizeof(float)));
    return static_cast<bool>(samples);
}

} // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("HOME");
    gDir = std::string(home ? home : ".") + "/.cache/morrowdale/real-music";
    bool held = false, solo = false, tracksOnly = false;
    int onlySeed = -1;
    uint32_t firstSeed = 1;
    std::vector<uint32_t> moreFirstSeeds; // --first-seeds: several sets of twelve at once
    bool buildOnly = false;               // with --keep: build and keep the mixes, scan none
    std::string keepDir, loadDir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--held-out") == 0)
            held = true;
        else if (std::strcmp(argv[i], "--details") == 0)
            gDetails = true;
        else if (std::strcmp(argv[i], "--clash-readings") == 0)
            gClashReadings = true;
        else if (std::strcmp(argv[i], "--build-only") == 0)
            buildOnly = true;
        else if (std::strcmp(argv[i], "--solo") == 0)
            solo = true;
        else if (std::strcmp(argv[i], "--tracks") == 0)
            tracksOnly = true;
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            onlySeed = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--first-seed") == 0 && i + 1 < argc)
            firstSeed = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--first-seeds") == 0 && i + 1 < argc)
            for (const char* p = argv[++i]; *p;) {
                char* end = nullptr;
                const long seed = std::strtol(p, &end, 10);
                if (end == p) break;
                moreFirstSeeds.push_back(static_cast<uint32_t>(std::max(1L, seed)));
                p = *end == ',' ? end + 1 : end;
            }
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keepDir = argv[++i];
        else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
            loadDir = argv[++i];
        else
            gDir = argv[i];
    }
    // The held-out seeds of bench/held_out.md lay out only the held-out recordings
    // (`--held-out --first-seed 9901`); every seed measured before is a tuning set.
    constexpr uint32_t kHeldSet[2] = {9901, 9912};
    if (held) firstSeed = kHeldSet[0], moreFirstSeeds.clear();
    if (moreFirstSeeds.empty()) moreFirstSeeds.push_back(firstSeed);
    std::vector<uint32_t> seeds;
    for (const uint32_t first : moreFirstSeeds) {
        if (!held && first <= kHeldSet[1] && first + 11 >= kHeldSet[0]) {
            std::fprintf(stderr, "seeds %u to %u are held out (bench/held_out.md)\n", kHeldSet[0],
                         kHeldSet[1]);
            return 2;
        }
        for (uint32_t seed = first; seed < first + 12; ++seed) seeds.push_back(seed);
    }
    if (!loadDir.empty()) {
        std::vector<Mix> mixes;
        for (const uint32_t seed : seeds) {
            if (onlySeed >= 0 && seed != static_cast<uint32_t>(onlySeed)) continue;
            Mix mix;
            if (!loadMix(loadDir, seed, mix) || mix.heldOut != held) continue;
            std::printf("%s", mix.plan.c_str());
            mixes.push_back(std::move(mix));
        }
        report(held ? "Real DJ mixes, held-out recordings and seeds (kept)"
                    : "Real DJ mixes, tuning set (kept)",
               scanAll(std::move(mixes)));
        return 0;
    }
    const auto listed = bench::realTrackList(gDir);
    if (!listed) return 2;
    std::vector<Track> tracks;
    for (const std::string& line : *listed)
        if (heldOut(line) == held) tracks.push_back(loadTrack(gDir, line));

    // The tracks and what each estimator read.
    std::printf("| %-46s | %6s | %6s | %6s | %6s | %6s | %5s | %9s | %-11s | %-28s | %s\n", "track",
                "s", "engine", "essent", "btroot", "chart", "fitms", "ph en/br", "engine key",
                "peer keys", "mixed");
    int tempoTruths = 0, tempoRight = 0, keyTruths = 0, keyRight = 0, beatTruths = 0, beatRight = 0;
    std::map<std::string, int> keyMisses;
    std::vector<const Track*> pool;
    for (const Track& t : tracks) {
        std::string keys;
        std::map<std::string, int> votes;
        for (const std::string& k : t.peerKeys) keys += (keys.empty() ? "" : ",") + k, ++votes[k];
        std::printf(
            "| %-46s | %6.0f | %6.1f | %6.1f | %6.1f | %6.1f | %5.1f | %+4.0f/%+4.0f | %-11s | "
            "%-28s | %s\n",
            t.name.c_str(), t.seconds(), t.engineBpm, t.essentiaBpm, t.beatrootBpm, t.chartBpm,
            t.fitMs, t.phaseMs, t.beatrootMs, keyName(t.engineRoot, t.engineMinor).c_str(),
            keys.c_str(), t.agreed ? "yes" : t.why.c_str());
        // A tempo truth: the chart's, or the two peer families' where they agree.
        const auto near = [](double a, double b) {
            return a > 0 && b > 0 && std::abs(a / b - 1) <= 0.04;
        };
        double truth = t.chartBpm;
        if (!(truth > 0) && near(t.essentiaBpm, t.beatrootBpm)) truth = t.essentiaBpm;
        if (truth > 0) ++tempoTruths, tempoRight += near(t.engineBpm, truth);
        // A key truth: all three profiles of the peer agreeing.
        if (votes.size() == 1 && t.peerKeys.size() == 3 && t.peerKeys.front() != "?") {
            ++keyTruths;
            const std::string engineKey = keyName(t.engineRoot, t.engineMinor);
            keyRight += t.peerKeys.front() == engineKey;
            if (t.peerKeys.front() != engineKey) ++keyMisses[keyRelation(t.peerKeys.front(), t)];
        }
        // A first-beat truth: a steady peer grid at the engine's tempo whose phase the second
        // peer confirms (its beats' median within kPhaseMs of it).
        if (t.fitMs <= kSteadyMs && t.bpm > 0 && std::abs(t.engineBpm / t.bpm - 1) <= 0.02 &&
            std::abs(t.beatrootMs) <= kPhaseMs && t.engineFirstBeat >= 0)
            ++beatTruths, beatRight += std::abs(t.phaseMs) <= 20.0;
        if (t.agreed) pool.push_back(&t);
    }
    std::printf("\n%zu tracks, %zu mixable; engine tempo within 4 %% of the chart or both peers: "
                "%d of %d; engine key equal to the peer's three profiles agreeing: %d of %d\n",
                tracks.size(), pool.size(), tempoRight, tempoTruths, keyRight, keyTruths);
    std::string misses;
    for (const auto& [relation, n] : keyMisses) misses += " " + relation + " " + std::to_string(n);
    std::printf("wrong keys by relation to the reference:%s\n",
                misses.empty() ? " -" : misses.c_str());
    std::printf("engine's first beat within 20 ms of a peer grid the second peer confirms: %d of "
                "%d\n",
                beatRight, beatTruths);
    if (tracksOnly) return 0;

    if (solo) {
        // Each mixable track alone, as it is and through the stretch: what the mix check finds
        // at 0.7 or more in one deck is no defect of a mix.
        for (const Track* t : pool)
            for (double speed : {1.0, 0.95, 1.05}) {
                Mix m;
                m.name = t->name;
                m.bpm = t->bpm * speed;
                auto out = quillbarrow::studio::timeStretch(quillbarrow::PlanarChannels{t->audio},
                                                            static_cast<uint32_t>(kRate), speed);
                if (!out) continue;
                m.audio = std::move(out->front());
                const Scanned s = scan(std::move(m));
                std::string found;
                for (const Finding& f : s.findings)
                    if (f.confidence >= kShown)
                        found += " " + f.kind + " " + clockOf(f.start) + "-" + clockOf(f.end);
                std::printf("  solo %-46s x%.2f:%s\n", t->name.c_str(), speed,
                            found.empty() ? " -" : found.c_str());
                std::fflush(stdout);
            }
        return 0;
    }
    std::vector<Mix> mixes;
    for (const uint32_t seed : seeds) {
        if (onlySeed >= 0 && seed != static_cast<uint32_t>(onlySeed)) continue;
        Mix mix;
        if (!buildMix(seed, seed % 3 == 0, pool, held, mix)) {
            std::printf("  %s: not enough mixable tracks\n", mix.name.c_str());
            continue;
        }
        std::printf("%s", mix.plan.c_str());
        std::fflush(stdout);
        if (!keepDir.empty() && !keepMix(keepDir, seed, mix))
            std::fprintf(stderr, "%s: could not keep it in %s\n", mix.name.c_str(),
                         keepDir.c_str());
        if (!buildOnly || keepDir.empty()) mixes.push_back(std::move(mix));
    }
    if (buildOnly && !keepDir.empty()) return 0;
    report(held ? "Real DJ mixes, held-out recordings and seeds" : "Real DJ mixes, tuning set",
           scanAll(std::move(mixes)));
    return 0;
}
