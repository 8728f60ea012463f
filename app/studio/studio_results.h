#pragma once

#include "base/engine_values.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace morrowdale {

// The engine's analysis of one studio deck: tempo, key, length and format, phrase starts, the
// overview and three-band waveforms, and the kicks found in the low band.
struct StudioTrackInfo {
    QString url; // the analysed file's path
    double bpm = 0.0;
    int keyRoot = -1; // 0 = C … 11 = B; −1: no key
    bool keyMinor = false;
    double keyConfidence = 0.0;
    double duration = 0.0;
    int sampleRate = 0;
    int channels = 0;
    std::vector<double> phraseStarts;
    WaveformPeaks peaks;
    std::vector<float> bandPeaks; // per bucket: min, max, low, mid, high
    std::vector<double> kickTimes;

    bool operator==(const StudioTrackInfo&) const = default;

    static StudioTrackInfo fromHost(const QString& url, const QBTrackAnalysis& analysis);
    // "C" … "B", with "m" for minor; "—" without a key.
    QString keyName() const;
    // One kick per beat of the track's own tempo, where the low band rises most steeply near the
    // beat; empty for fewer than 9 buckets or a duration or tempo that is not positive and finite.
    static std::vector<double> detectKickTimes(const std::vector<float>& bands, double duration,
                                               double bpm, double anchor);
};

// The outcome of one render: the file and the engine's figures of it (the transition's points on
// its timeline in seconds, the kick alignment, the levels, the deck speeds and the tempo).
struct StudioRenderResult : QBRenderFigures {
    QString url; // the rendered file's path
    // A sentence for the user when the transition plays past the end of a deck; empty otherwise.
    QString warning;
    // Stretched by the finer engine (a render to keep) rather than the faster one (a preview).
    bool finer = false;

    bool operator==(const StudioRenderResult&) const = default;

    static StudioRenderResult fromHost(const QBRenderedTransition& rendered);
    // The 12 keys: "path" and the 11 numbers under their field names, then "warning" when there
    // is one. (`finer` is the caller's to know: it asked for it.)
    nlohmann::json dictionary() const;
};

} // namespace morrowdale
