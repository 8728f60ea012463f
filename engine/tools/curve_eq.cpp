// filter_curve_eq: a chain of peaking bands that follows a drawn curve of (frequency, gain)
// points; each band's width reaches to its neighbouring points.
#include "tools/biquad.h"
#include "tools/biquad_chain.h"
#include "tools/kernels.h"
#include "tools/parallel.h"
#include "tools/progress_counter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace quillbarrow::tools {

namespace {
constexpr double kMaxGainDb = 30.0;  // curve gains are clamped to ±30 dB
constexpr double kMinFreqHz = 1.0;   // lowest centre and neighbour frequency
constexpr double kWidthFactor = 0.7; // band width = 0.7 × octaves to the neighbours
constexpr double kMinWidthOctaves = 0.4;
constexpr double kMinQ = 0.5;
constexpr double kMaxQ = 2.5;
constexpr uint64_t kBlockFrames = 4096; // frames between progress updates
// The curve runs while the audio is held exclusively, one section per point over every sample:
// the number of points bounds that time (64 sections take about ten seconds on an hour of
// stereo). Points beyond these bounds are no curve anyone drew.
constexpr size_t kMaxPoints = 64;
constexpr double kMaxPointFreqHz = 1'000'000.0;
constexpr double kMaxPointGainDb = 200.0;

std::vector<Biquad> designCurve(const std::vector<std::pair<double, double>>& points, double fs) {
    const double ny = fs / 2.0;
    std::vector<Biquad> sections;
    sections.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const double fi = points[i].first;
        const double fc = std::max(kMinFreqHz, std::min(fi, ny - 1.0));
        const double gain = std::clamp(points[i].second, -kMaxGainDb, kMaxGainDb);
        double lower = i == 0 ? fi / 2.0 : points[i - 1].first;
        if (lower <= 0.0) lower = fi / 2.0;
        double upper = i + 1 == points.size() ? std::min(2.0 * fi, ny) : points[i + 1].first;
        lower = std::max(lower, kMinFreqHz);
        upper = std::max(upper, kMinFreqHz);
        const double bw = std::max(kWidthFactor * std::log2(upper / lower), kMinWidthOctaves);
        const double q = std::clamp(1.0 / bw, kMinQ, kMaxQ);
        sections.push_back(designBiquad(BiquadType::Peaking, fs, fc, q, gain));
    }
    return sections;
}

} // namespace

Expected<void> applyCurveEq(AudioGraph& audio, const ToolParams& params, uint64_t from, uint64_t to,
                            const ProgressFn& progress) {
    if (auto checked = checkParams("filter_curve_eq", params, audio.sampleRate, {}); !checked)
        return checked;
    if (params.points.size() < 2) return fail("filter_curve_eq: need ≥2 breakpoints");
    if (params.points.size() > kMaxPoints)
        return fail("filter_curve_eq: at most " + std::to_string(kMaxPoints) + " breakpoints");
    for (const auto& [freq, gain] : params.points) {
        if (!std::isfinite(freq) || !std::isfinite(gain))
            return fail("filter_curve_eq: points must be finite numbers");
        // Out-of-band points and gains beyond ±30 dB are clamped below; these are absurd.
        if (freq < 0.0 || freq > kMaxPointFreqHz)
            return fail("filter_curve_eq: point frequency out of range (0 to 1 MHz)");
        if (std::abs(gain) > kMaxPointGainDb)
            return fail("filter_curve_eq: point gain out of range (±200 dB)");
    }
    ++audio.revision;
    const std::vector<Biquad> design = designCurve(params.points, audio.sampleRate);
    ProgressCounter counter(progress, (to - from) * audio.channels.size());
    forEachChannel(audio.channels.size(), to - from, [&](size_t c) {
        std::vector<Biquad> sections = design;
        float* x = audio.channels[c].data();
        for (uint64_t b = from; b < to; b += kBlockFrames) {
            const size_t n = static_cast<size_t>(std::min(to, b + kBlockFrames) - b);
            runBiquadChain(sections.data(), sections.size(), x + b, n);
            counter.advance(n);
        }
    });
    return {};
}

} // namespace quillbarrow::tools
