#pragma once

// The beat clash as first defined, kept as an oracle for the mix check's clash detector: a
// stretch in which two beat phases sound at once. Over each 8-s window (one every 4 s from 20 s
// on), the onset peaks of the two-band envelope (about 1 ms a value) above three times the
// window's mean are binned by their phase on the beat into 16 bins, weighted by their height; the
// window clashes when the three bins around the fullest one and the three around the fullest one
// at least 4 bins from it each hold 35 % of the weight. A run of clashing windows 12 s long or
// more is a clash, rated min(windows × 0.25, 1).
//
// The one difference from the detector's first form: an envelope value is placed at its true
// time (hop ÷ rate) rather than read as a whole millisecond, so the phases of a long window do
// not drift by the 0.2 % between the two at 11025 Hz. The tempo comes from the caller (a
// benchmark knows the true one), not from the detector's own reading.

#include "analysis/envelopes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace testaudio {

struct DefinitionWindow {
    double start = 0.0; // seconds; the window spans 8 s from here
    bool clashes = false;
    double mainShare = 0.0;   // the weight of the three bins around the fullest bin
    double secondShare = 0.0; // around the fullest bin at least 4 bins from it
};

struct DefinitionClash {
    double start = 0.0, end = 0.0; // seconds: the first clashing window's start, the next window's
    double confidence = 0.0;
};

struct ClashDefinition {
    std::vector<DefinitionWindow> windows;
    std::vector<DefinitionClash> clashes;
    // Whether [from, to] overlaps a clashing window's 4-s step (its own stretch of the run).
    bool clashingWithin(double from, double to) const {
        for (const DefinitionWindow& w : windows)
            if (w.clashes && w.start <= to && w.start + 4.0 >= from) return true;
        return false;
    }
};

// How far a measure tells two sets of windows apart: the chance that a window of `inside` reads
// higher than one of `outside` (ties count half). 0.5 tells nothing; 1 parts them entirely.
inline double windowSeparation(const std::vector<double>& inside,
                               const std::vector<double>& outside) {
    if (inside.empty() || outside.empty()) return 0.5;
    std::vector<double> sorted = outside;
    std::sort(sorted.begin(), sorted.end());
    double wins = 0.0;
    for (double v : inside) {
        const auto below = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
        const auto upTo = std::upper_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
        wins += static_cast<double>(below) + 0.5 * static_cast<double>(upTo - below);
    }
    return wins / (static_cast<double>(inside.size()) * static_cast<double>(sorted.size()));
}

// The definition's reading of `mono` at `rate`, with the tempo at second t given by bpmAt(t)
// (none where it gives 0 or less).
inline ClashDefinition clashDefinition(const std::vector<float>& mono, uint32_t rate,
                                       const std::function<double(double)>& bpmAt,
                                       double minSeconds = 12.0) {
    ClashDefinition out;
    const double duration = static_cast<double>(mono.size()) / rate;
    if (duration < 48.0) return out;
    const int32_t hop = std::max<int32_t>(1, static_cast<int32_t>(rate / 1000));
    const std::vector<float> envelope =
        quillbarrow::lowBandEnvelope(quillbarrow::PlanarChannels{mono}, rate, 0,
                                     static_cast<int64_t>(mono.size()), hop, 10, false);
    if (envelope.size() < 4000) return out;
    const double valueSeconds = static_cast<double>(hop) / rate;
    const auto window = static_cast<size_t>(std::llround(8.0 / valueSeconds));

    double runStart = -1.0;
    int runLength = 0;
    const auto close = [&](double x) {
        if (runStart >= 0 && runLength * 4.0 >= minSeconds)
            out.clashes.push_back({runStart, x, std::min(runLength * 0.25, 1.0)});
        runStart = -1.0;
        runLength = 0;
    };
    for (double t = 20.0; t == 20.0 || t + 28.0 < duration; t += 4.0) {
        DefinitionWindow w{t};
        const double bpm = bpmAt(t + 4.0);
        const size_t first = static_cast<size_t>(t / valueSeconds);
        const size_t end = std::min(first + window, envelope.size());
        std::array<double, 16> bins{};
        double total = 0.0;
        if (bpm > 0.0 && end > first + 2) {
            double mean = 0.0;
            for (size_t i = first; i < end; ++i) mean += envelope[i];
            const double threshold = 3.0 * mean / static_cast<double>(end - first);
            const double beat = 60.0 / bpm;
            for (size_t j = first + 1; j + 1 < end; ++j) {
                const float v = envelope[j];
                if (!(v > threshold) || v < envelope[j - 1] || !(v > envelope[j + 1])) continue;
                const double phase = std::fmod(static_cast<double>(j) * valueSeconds, beat) / beat;
                bins[static_cast<size_t>(std::floor(16.0 * phase)) % 16] += v;
                total += v;
            }
        }
        if (total > 0.0) {
            const auto around = [&](int b) {
                return bins[(b + 15) % 16] + bins[b] + bins[(b + 1) % 16];
            };
            int main = 0;
            for (int b = 1; b < 16; ++b)
                if (bins[b] > bins[main]) main = b;
            int second = -1;
            for (int b = 0; b < 16; ++b) {
                const int d = std::abs(b - main);
                if (std::min(d, 16 - d) < 4) continue;
                if (second < 0 || bins[b] > bins[second]) second = b;
            }
            w.mainShare = around(main) / total;
            w.secondShare = second >= 0 ? around(second) / total : 0.0;
            w.clashes = w.mainShare >= 0.35 && w.secondShare >= 0.35;
        }
        if (w.clashes) {
            if (runStart < 0) runStart = t;
            ++runLength;
        } else {
            close(t);
        }
        out.windows.push_back(w);
    }
    close(duration);
    return out;
}

} // namespace testaudio
