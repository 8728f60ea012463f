#pragma once

// Real recordings as a DJ plays them, shared by the benchmarks that mix them: the tracks that
// bench/real_music_setup fetched with the grid their beat trackers agree on, each deck
// beat-matched to a mix's tempo by the time-stretch library, and the decks played into a mix with
// the transitions a DJ makes (an EQ bass swap at the middle or late in the overlap, a high-pass
// sweep of the outgoing deck, or a linear fade). Everything is mono at the analysis rate.

#include "bench_support.h"
#include "bridge/qb_host.h"
#include "studio/time_stretch.h"
#include "support/host_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace realdecks {

inline constexpr double kRate = 11025.0;
// Tempo agreement between the engine and a peer, and the steadiness a grid needs, to mix a track.
inline constexpr double kAgreeFraction = 0.02;
inline constexpr double kSteadyMs = 20.0;
inline constexpr double kPhaseMs = 35.0;
// The speeds a deck may be played at.
inline constexpr double kSlowest = 0.92, kFastest = 1.07;

// The recordings bench/held_out.md holds out of tuning.
inline bool heldOut(const std::string& track) { return bench::heldOutRecording(track); }

// ---- the tracks -------------------------------------------------------------------------------

struct Track {
    std::string name;
    std::vector<float> audio; // mono at kRate
    double engineBpm = 0, essentiaBpm = 0, beatrootBpm = 0, chartBpm = 0;
    double engineFirstBeat = -1; // seconds
    double phaseMs = 0;          // the engine's first beat on the peer's grid
    double beatrootMs = 0;       // the other peer's beats on it (their median)
    int engineRoot = -1;         // 0..11, C = 0
    bool engineMinor = false;
    std::vector<std::string> peerKeys; // "C major"… per profile
    // The grid fitted to the peer's beats: beat n at firstBeat + n · 60 / bpm.
    double bpm = 0, firstBeat = 0, fitMs = 0;
    bool agreed = false;
    std::string why;
    double seconds() const { return static_cast<double>(audio.size()) / kRate; }
};

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<float> decode(const std::string& path) {
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -i " + quoted(path) + " -ac 1 -ar 11025 -f f32le -";
    std::vector<float> out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return out;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

inline const char* const kNoteNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};

inline std::string keyName(int root, bool minor) {
    if (root < 0) return "-";
    return std::string(kNoteNames[root % 12]) + (minor ? " minor" : " major");
}

// Peer key names use flats and sharps as they like: the same pitch class reads the same.
inline std::string normalKey(const std::string& key, const std::string& scale) {
    static const std::map<std::string, int> pc = {
        {"C", 0},  {"C#", 1}, {"Db", 1},  {"D", 2},   {"D#", 3}, {"Eb", 3},
        {"E", 4},  {"F", 5},  {"F#", 6},  {"Gb", 6},  {"G", 7},  {"G#", 8},
        {"Ab", 8}, {"A", 9},  {"A#", 10}, {"Bb", 10}, {"B", 11}};
    const auto it = pc.find(key);
    if (it == pc.end()) return "?";
    return keyName(it->second, scale == "minor");
}

// The track `name` of tracks.txt under `dir`: its audio, what the engine and the peers read, and
// whether it can be mixed (the grid it is mixed on, or why not).
inline Track loadTrack(const std::string& dir, const std::string& name) {
    Track t;
    t.name = name;
    const std::string path = dir + "/tracks/" + name;
    t.audio = decode(path);
    const std::string base = path.substr(0, path.rfind('.'));
    if (std::ifstream(base + ".mid")) t.chartBpm = bench::chartTempo(base + ".mid");
    {
        QBHost host;
        QBError error;
        if (const auto info = keepError(host.openURL(path), error)) {
            if (const auto grid =
                    keepError(host.beatGridFrom(0, host.totalFrames(), 0, -1, -1), error);
                grid && grid->valid) {
                t.engineBpm = grid->bpm;
                t.engineFirstBeat = grid->firstBeatFrame / static_cast<double>(info->sampleRate);
            }
            const QBKeyReading key = host.detectKey();
            t.engineRoot = key.root, t.engineMinor = key.minor;
        }
    }
    std::string estimates = name;
    std::replace(estimates.begin(), estimates.end(), '/', '_');
    std::ifstream in(dir + "/peers/estimates/" + estimates + ".json");
    if (!in) {
        t.why = "no peer readings (run bench/real_music_setup)";
        return t;
    }
    nlohmann::json peers;
    try {
        in >> peers;
    } catch (const std::exception&) {
        t.why = "peer readings unreadable";
        return t;
    }
    std::vector<double> beats;
    if (peers["essentia"].contains("bpm")) {
        t.essentiaBpm = peers["essentia"]["bpm"].get<double>();
        beats = peers["essentia"]["beats"].get<std::vector<double>>();
        for (const auto& [profile, k] : peers["essentia"]["keys"].items())
            t.peerKeys.push_back(
                normalKey(k["key"].get<std::string>(), k["scale"].get<std::string>()));
    }
    std::vector<double> otherBeats;
    if (peers["beatroot"].contains("bpm")) {
        t.beatrootBpm = peers["beatroot"]["bpm"].get<double>();
        otherBeats = peers["beatroot"]["beats"].get<std::vector<double>>();
    }
    if (t.seconds() < 45.0) {
        t.why = "shorter than 45 s";
        return t;
    }
    if (!bench::fitGrid(beats, t.bpm, t.firstBeat, t.fitMs)) {
        t.why = "no steady peer grid";
        return t;
    }
    const auto near = [](double a, double b) {
        return a > 0 && std::abs(a / b - 1) <= kAgreeFraction;
    };
    // Where the engine's grid and the other peer put their beats on this grid: two of the three
    // must agree on the phase too, or one may have followed the off-beats.
    const double period = 60.0 / t.bpm;
    const auto onGrid = [&](double x) {
        double phase = std::fmod(x - t.firstBeat, period);
        if (phase < 0) phase += period;
        return (phase > period / 2 ? phase - period : phase) * 1000.0;
    };
    t.phaseMs = t.engineFirstBeat >= 0 ? onGrid(t.engineFirstBeat) : 1e3;
    std::vector<double> phases;
    for (double b : otherBeats) phases.push_back(onGrid(b));
    t.beatrootMs = 1e3;
    if (!phases.empty()) {
        std::nth_element(phases.begin(), phases.begin() + phases.size() / 2, phases.end());
        t.beatrootMs = phases[phases.size() / 2];
    }
    const auto apart = [&](double a, double b) {
        const double p = period * 1000.0;
        const double d = std::fmod(std::abs(a - b), p);
        return std::min(d, p - d);
    };
    if (t.fitMs > kSteadyMs)
        t.why = "peer beats unsteady";
    else if (!near(t.engineBpm, t.bpm))
        t.why = "engine and peer tempo differ";
    else if (std::abs(t.phaseMs) <= kPhaseMs || std::abs(t.beatrootMs) <= kPhaseMs)
        t.agreed = true;
    else if (t.phaseMs < 1e3 && apart(t.phaseMs, t.beatrootMs) <= kPhaseMs) {
        // The engine and the other peer agree: the grid moves to their beats.
        t.firstBeat += t.phaseMs / 1000.0;
        t.agreed = true;
    } else {
        t.why = "no two estimators agree on the beats";
    }
    return t;
}

// ---- decks and transitions --------------------------------------------------------------------

enum class Fade { BassSwapMiddle, BassSwapLate, HighPassSweep, Linear };
inline const char* fadeName(Fade f) {
    switch (f) {
    case Fade::BassSwapMiddle:
        return "bass swap (middle)";
    case Fade::BassSwapLate:
        return "bass swap (late)";
    case Fade::HighPassSweep:
        return "high-pass sweep";
    default:
        return "linear fade";
    }
}

// A second-order low-pass (bilinear transform), its cut-off settable per sample.
struct LowPass {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    void set(double hz) {
        const double k = std::tan(std::numbers::pi * hz / kRate), q = std::numbers::sqrt2 / 2;
        const double n = 1.0 / (1.0 + k / q + k * k);
        b0 = k * k * n, b1 = 2 * b0, b2 = b0;
        a1 = 2 * (k * k - 1) * n, a2 = (1 - k / q + k * k) * n;
    }
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

struct Deck {
    const Track* track = nullptr;
    std::vector<float> audio;        // stretched to the mix's tempo
    double speed = 1;                // the stretch's factor: above 1 plays faster
    double offset = 0;               // mix second = deck second + offset
    double playFrom = 0, playTo = 0; // mix seconds the deck sounds
    int beatsHeld = 0;
};

struct Overlap {
    double from = 0, to = 0; // mix seconds
    Fade fade = Fade::Linear;
    int beats = 0;
    bool clash = false;
};

inline size_t at(double seconds) {
    return static_cast<size_t>(std::max(0.0, std::round(seconds * kRate)));
}

inline double rmsIn(std::span<const float> a) {
    double s = 0;
    for (float v : a) s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(std::max<size_t>(1, a.size())));
}

inline float rmsOf(const std::vector<float>& a) {
    return static_cast<float>(rmsIn(a));
}

// The gains of the outgoing and incoming decks' lows and highs at u ∈ [0, 1] of the overlap, and
// the outgoing deck's high-pass cut-off (0: none).
struct Gains {
    double outLow, outHigh, inLow, inHigh, cutoff;
};
inline Gains gainsAt(Fade fade, double u) {
    switch (fade) {
    case Fade::BassSwapMiddle:
    case Fade::BassSwapLate: {
        const double swap = fade == Fade::BassSwapMiddle ? 0.5 : 0.75;
        const double inHigh = std::min(1.0, u / swap);
        const double outHigh = u < swap ? 1.0 : std::max(0.0, (1.0 - u) / (1.0 - swap));
        return {u < swap ? 1.0 : 0.0, outHigh, u < swap ? 0.0 : 1.0, inHigh, 0.0};
    }
    case Fade::HighPassSweep: {
        const double in = std::min(1.0, 2.0 * u);
        const double out = u < 0.8 ? 1.0 : (1.0 - u) / 0.2;
        return {out, out, in, in, 30.0 * std::pow(2000.0 / 30.0, u)};
    }
    default:
        return {1 - u, 1 - u, u, u, 0.0};
    }
}

// Mixes `deck` into `mix` over its playing span, shaped by the overlaps at its two ends.
inline void playDeck(const Deck& deck, const Overlap* intro, const Overlap* outro,
                     std::vector<float>& mix) {
    const size_t from = at(deck.playFrom), to = std::min(at(deck.playTo), mix.size());
    LowPass split, sweep;
    split.set(180.0);
    for (size_t i = from; i < to; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double pos = (t - deck.offset) * kRate;
        const auto k = static_cast<size_t>(std::max(0.0, pos));
        if (k + 1 >= deck.audio.size()) break;
        const double frac = pos - static_cast<double>(k);
        const double x = deck.audio[k] * (1 - frac) + deck.audio[k + 1] * frac;
        const double low = split.run(x), high = x - low;
        double y = x;
        if (intro && t < intro->to) {
            const Gains g = gainsAt(intro->fade, (t - intro->from) / (intro->to - intro->from));
            y = g.inLow * low + g.inHigh * high;
        } else if (outro && t >= outro->from) {
            const Gains g = gainsAt(outro->fade, (t - outro->from) / (outro->to - outro->from));
            if (g.cutoff > 0) {
                sweep.set(g.cutoff);
                y = g.outHigh * (x - sweep.run(x));
            } else {
                y = g.outLow * low + g.outHigh * high;
            }
        }
        mix[i] += static_cast<float>(y);
    }
}

// Stretches `deck`'s track by deck.speed to the mix's tempo and brings it to the level of the
// mix's decks; the deck's grid after the stretch (of a track read at `trackBpm`) gives `first`,
// its first beat at least 1 s in, and the beats it holds after that (at most 320). False, with
// the library's message, when the stretch fails.
inline bool stretchDeck(Deck& deck, double trackBpm, double& first, std::string& error) {
    quillbarrow::PlanarChannels in{deck.track->audio};
    auto out = quillbarrow::studio::timeStretch(in, static_cast<uint32_t>(kRate), deck.speed);
    if (!out) {
        error = out.error().message;
        return false;
    }
    deck.audio = std::move(out->front());
    const float gain = 0.12f / std::max(1e-6f, rmsOf(deck.audio));
    for (float& v : deck.audio) v *= gain;
    const double deckBeat = 60.0 / trackBpm / deck.speed;
    first = deck.track->firstBeat / deck.speed;
    while (first < 1.0) first += deckBeat;
    // A DJ mixes out of a record before the dead air at its end: the deck holds beats only up to
    // its last music (a 50-ms stretch within 40 dB of the deck's level), not into that silence.
    const size_t window = at(0.05);
    size_t end = deck.audio.size();
    for (; end >= window; end -= window) {
        double s = 0;
        for (size_t i = end - window; i < end; ++i)
            s += static_cast<double>(deck.audio[i]) * deck.audio[i];
        if (std::sqrt(s / static_cast<double>(window)) >= 0.12 * 0.01) break;
    }
    const int available = static_cast<int>((end / kRate - 1.0 - first) / deckBeat);
    deck.beatsHeld = std::min(available, 320);
    return true;
}

} // namespace realdecks
