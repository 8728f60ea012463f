#pragma once

// A DJ mix of the second generator's tracks (groove_music.h) and a re-recording of one of its
// transitions, with exact truth: the matcher was never tuned on this music. Three tracks of one
// style at one tempo follow each other with linear crossfades, beats aligned. The re-recording
// covers the mix around the first transition with a crossfade of its own and the incoming track
// cued `cueBeats` beats later, then plays `speed` times faster (a turntable: resampled, time and
// pitch together) and `cents` sharper (pitch alone: resampled once more and stretched back to
// length with key lock). The key-lock stretch moves onsets by 10 to 30 ms, wandering along the
// take, so only takes without `cents` have exact truth. Mono at the generator's 11025 Hz.

#include "model/resample.h"
#include "studio/time_stretch.h"
#include "support/club_rerecording.h"
#include "support/groove_music.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace groovererec {

using quillbarrow::PlanarChannels;

inline constexpr uint32_t kRate = 11025;

struct Mix {
    std::vector<testaudio::GrooveTrack> tracks;
    double sectionSeconds = 0.0; // track k starts at k × sectionSeconds
    double fadeSeconds = 0.0;
    double beatSeconds = 0.0;
    double start(size_t k) const { return static_cast<double>(k) * sectionSeconds; }
};

inline Mix makeMix(testaudio::GrooveStyle style, double bpm, uint32_t seed) {
    Mix m;
    const double bar = 4.0 * 60.0 / bpm;
    m.beatSeconds = 60.0 / bpm;
    m.sectionSeconds = 48 * bar;
    m.fadeSeconds = 8 * bar;
    for (uint32_t k = 0; k < 3; ++k) {
        testaudio::GrooveTrack t;
        t.style = style;
        t.bpm = bpm;
        t.seconds = m.sectionSeconds + m.fadeSeconds;
        t.firstBeat = 0.0;
        t.root = static_cast<int>((seed * 5 + k * 7) % 12);
        t.minor = (seed + k) % 2 == 0;
        t.seed = seed * 31 + k;
        m.tracks.push_back(t);
    }
    return m;
}

inline double fadeIn(double t, double a, double length) {
    return std::clamp((t - a) / length, 0.0, 1.0);
}

struct Rendered {
    PlanarChannels mix;
    PlanarChannels recording;
    testaudio::RenderedRecording truth; // joinError as for the first generator's re-recordings
};

// The mix, and a 64-second stretch of it around the first transition recorded again.
inline Rendered render(const Mix& m, double speed, double cents, int cueBeats) {
    std::vector<std::vector<float>> audio;
    for (const auto& t : m.tracks) audio.push_back(testaudio::grooveTrack(t));
    const double total = m.start(m.tracks.size() - 1) + m.tracks.back().seconds;
    Rendered out;
    out.mix.assign(1, std::vector<float>(static_cast<size_t>(total * kRate), 0.0f));
    auto at = [](const std::vector<float>& v, double seconds) {
        const double i = std::round(seconds * kRate);
        return i >= 0.0 && i < static_cast<double>(v.size()) ? v[static_cast<size_t>(i)] : 0.0f;
    };
    for (size_t i = 0; i < out.mix[0].size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0.0;
        for (size_t k = 0; k < m.tracks.size(); ++k) {
            const double in = k == 0 ? 1.0 : fadeIn(t, m.start(k), m.fadeSeconds);
            const double gone =
                k + 1 == m.tracks.size() ? 0.0 : fadeIn(t, m.start(k + 1), m.fadeSeconds);
            v += at(audio[k], t - m.start(k)) * in * (1.0 - gone);
        }
        out.mix[0][i] = static_cast<float>(v);
    }

    // The recording on the mix's clock: the outgoing track as in the mix, the incoming one cued
    // later, their own crossfade two seconds after the mix's begins.
    const double fade = m.start(1);
    const double from = fade - 24.0, seconds = 64.0;
    const double cue = cueBeats * m.beatSeconds;
    const double fadeFrom = fade + 2.0, fadeLength = 8.0;
    std::vector<float> take(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < take.size(); ++i) {
        const double t = from + static_cast<double>(i) / kRate;
        const double w = fadeIn(t, fadeFrom, fadeLength);
        take[i] = static_cast<float>((1.0 - w) * at(audio[0], t - m.start(0)) +
                                     w * at(audio[1], t - m.start(1) + cue));
    }
    // Faster by speed × the pitch factor (resampled), then slower by the pitch factor with the
    // pitch kept: `speed` times faster and `cents` sharper in all.
    const double pitch = std::exp2(cents / 1200.0);
    constexpr double kRateScale = 100.0; // finer rates for the resampler's whole numbers
    PlanarChannels played =
        quillbarrow::resamplePCM(
            {take}, static_cast<uint32_t>(std::llround(kRate * kRateScale * speed * pitch)),
            static_cast<uint32_t>(kRate * kRateScale))
            .value_or({});
    if (cents == 0.0) {
        out.recording = std::move(played);
    } else {
        auto stretched = quillbarrow::studio::timeStretch(played, kRate, 1.0 / pitch);
        if (!stretched) throw std::runtime_error("re-recording: " + stretched.error().message);
        out.recording = std::move(stretched).value();
    }
    if (out.recording.empty()) throw std::runtime_error("re-recording: nothing played");

    out.truth.outOrigin = from;
    out.truth.inOrigin = from + cue;
    out.truth.speed = speed;
    out.truth.fadeFrom = fadeFrom;
    out.truth.fadeTo = fadeFrom + fadeLength;
    return out;
}

} // namespace groovererec
