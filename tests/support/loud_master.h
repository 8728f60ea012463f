#pragma once

// Generated club music at full bandwidth, loud and peaky enough that the mastering targets need
// a limiter, and its loudness and true peak as libebur128 itself reads them (the reference
// meter the masters are checked against; the tests that include this link libebur128).

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace testaudio {

namespace loudmaster {
// Uniform in [−1, 1), the same for a given state.
inline double nextNoise(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / double(1u << 23) - 1.0;
}
} // namespace loudmaster

// Stereo club music of `seconds` at `rate` (128 BPM): kick, sub bass on the off-beats, claps,
// bright hats and a pad, with a breakdown without drums in the middle, scaled to a sample peak of
// −0.1 dBFS. The drums make the peaks and the hats the inter-sample overs.
inline std::vector<std::vector<float>> loudMusic(double seconds, uint32_t rate = 44100) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    const double beat = 60.0 / 128.0;
    const double pi2 = 2.0 * std::numbers::pi;
    std::vector<std::vector<float>> out(2, std::vector<float>(frames));
    uint32_t noise[2] = {12345u, 67890u};
    float previous[2] = {0.0f, 0.0f};
    double kickPhase = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double inBeat = std::fmod(t, beat);
        const int beatIndex = static_cast<int>(t / beat);
        const bool drums = t < seconds * 0.5 || t >= seconds * 0.6;
        kickPhase += pi2 * (48.0 + 110.0 * std::exp(-inBeat / 0.025)) / rate;
        const double kick = drums ? std::sin(kickPhase) * std::exp(-inBeat / 0.22) : 0.0;
        const double offBeat = std::fmod(t + beat / 2, beat);
        double bass = 0.0;
        for (int h = 1; h <= 4; ++h) bass += std::sin(pi2 * 55.0 * h * t) / h;
        bass *= 0.3 * std::exp(-offBeat / 0.15);
        for (int c = 0; c < 2; ++c) {
            const float white = static_cast<float>(loudmaster::nextNoise(noise[c]));
            const float bright = white - previous[c]; // first difference: mostly highs
            previous[c] = white;
            double v = kick + bass;
            if (drums) {
                v += 0.35 * bright * std::exp(-offBeat / 0.02);
                if (beatIndex % 2 == 1) v += 0.5 * white * std::exp(-inBeat / 0.07);
            }
            const double detune = c == 0 ? 1.0 : 1.003;
            for (double hz : {220.0, 261.63, 329.63}) v += 0.08 * std::sin(pi2 * hz * detune * t);
            out[c][i] = static_cast<float>(v);
        }
    }
    float peak = 1e-9f;
    for (const auto& ch : out)
        for (float v : ch) peak = std::max(peak, std::fabs(v));
    const float scale = static_cast<float>(std::pow(10.0, -0.1 / 20.0)) / peak;
    for (auto& ch : out)
        for (float& v : ch) v *= scale;
    return out;
}

struct Ebur128Reading {
    double lufs = -70.0;
    double truePeakDb = -120.0;
};

// Integrated loudness and the largest true peak of interleaved samples.
inline Ebur128Reading ebur128Read(const float* interleaved, size_t frames, unsigned channels,
                                  unsigned rate) {
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, interleaved, frames);
    Ebur128Reading out;
    ebur128_loudness_global(st, &out.lufs);
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0.0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    out.truePeakDb = peak > 0.0 ? 20.0 * std::log10(peak) : -120.0;
    return out;
}

inline Ebur128Reading ebur128Read(const std::vector<std::vector<float>>& planar, unsigned rate) {
    const size_t frames = planar.empty() ? 0 : planar.front().size();
    std::vector<float> interleaved(frames * planar.size());
    for (size_t c = 0; c < planar.size(); ++c)
        for (size_t i = 0; i < frames; ++i) interleaved[i * planar.size() + c] = planar[c][i];
    return ebur128Read(interleaved.data(), frames, static_cast<unsigned>(planar.size()), rate);
}

// The same reading of an audio file on disk (as exported), read through libsndfile; the
// quietest reading when the file cannot be opened.
inline Ebur128Reading ebur128ReadFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return ebur128Read(samples.data(), size_t(info.frames), unsigned(info.channels),
                       unsigned(info.samplerate));
}

} // namespace testaudio
