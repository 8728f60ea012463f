/*
 * Gets a replacement recording ready for use against a mix: matching rate and channel count,
 * stretching by resampling, and reducing it to peaks for display. The two conversions return new
 * channels and leave their input untouched, and both turn a failed resample into an empty result
 * that is then thrown as an error.
 */
#include "repair/recording_prep.h"

#include "model/resample.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quillbarrow::repair {

namespace {

constexpr size_t kPeakBuckets = 800;

} // namespace

PlanarChannels prepareRecording(const PlanarChannels& decoded, uint32_t decodedRate,
                                uint32_t mixRate, size_t mixChannels) {
    PlanarChannels out =
        decodedRate != mixRate ? resamplePCM(decoded, decodedRate, mixRate).value_or({}) : decoded;
    if (out.empty()) throw std::runtime_error("Could not resample the replacement recording.");
    if (out.size() == 1 && mixChannels == 2) {
        out.push_back(out.front());
    } else if (out.size() == 2 && mixChannels == 1) {
        Channel& first = out[0];
        const Channel& second = out[1];
        // Averages only the frames both channels have, so the shorter one sets the length.
        const size_t n = std::min(first.size(), second.size());
        first.resize(n);
        for (size_t i = 0; i < n; ++i) first[i] = (first[i] + second[i]) * 0.5f;
        out.pop_back();
    }
    if (out.size() != mixChannels)
        throw std::runtime_error("Unsupported replacement channel layout.");
    // Every later step indexes all channels by the first one's length.
    const size_t frames = out.front().size();
    for (Channel& c : out) c.resize(frames, 0.0f);
    return out;
}

PlanarChannels tempoMatchRecording(const PlanarChannels& recording, uint32_t rate, double speed) {
    // Resampling to speed × rate while still treating the result as `rate` changes its length. At
    // 48000 Hz and speed 1.01 the target is 48480, so each second becomes 48480 frames. The range
    // test comes before the cast, which needs a finite value that fits.
    const double target = std::round(speed * rate);
    PlanarChannels out;
    if (std::isfinite(target) && target >= 1.0 && target <= 4.0 * rate)
        out = resamplePCM(recording, rate, static_cast<uint32_t>(target)).value_or({});
    if (out.empty() || out.front().empty())
        throw std::runtime_error("Could not tempo-match the replacement recording.");
    return out;
}

std::vector<float> recordingPeaks(const PlanarChannels& recording) {
    const size_t frames = recording.empty() ? 0 : recording.front().size();
    const size_t buckets = std::min(frames, kPeakBuckets);
    std::vector<float> peaks(2 * buckets, 0.0f);
    for (size_t i = 0; i < buckets; ++i) {
        // Integer bounds leave no gaps or overlaps, and since buckets never exceed frames, none is
        // empty. With 1000 frames, bucket 3 covers frames 3 and 4.
        const size_t from = i * frames / buckets;
        const size_t to = (i + 1) * frames / buckets;
        float lo = 0.0f, hi = 0.0f;
        for (const Channel& c : recording) {
            for (size_t f = from; f < to && f < c.size(); ++f) {
                lo = std::min(lo, c[f]);
                hi = std::max(hi, c[f]);
            }
        }
        peaks[2 * i] = lo;
        peaks[2 * i + 1] = hi;
    }
    return peaks;
}

} // namespace quillbarrow::repair
