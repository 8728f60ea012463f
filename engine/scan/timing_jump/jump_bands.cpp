/*
 * Splits a stretch of audio into low, mid and high bands and turns each band's energy per hop into
 * a rise envelope. One pass over the samples fills three arrays of sums, which riseOf then
 * converts one by one. Value k of every envelope covers the same hop, and input that cannot be
 * read gives three empty envelopes.
 */
#include "scan/timing_jump/jump_bands.h"

#include "analysis/band_energy_pass.h"
#include "analysis/envelopes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillbarrow::scan {
namespace {

constexpr double kLowMidHz = 150.0;
constexpr double kMidHighHz = 2200.0;

// The rise envelope of per-hop energy sums.
std::vector<float> riseOf(const std::vector<double>& sums, int32_t windowHops) {
    EnvelopeBuilder builder(static_cast<int64_t>(sums.size()), windowHops, true, false);
    builder.add(sums.data(), sums.data(), sums.size());
    return std::move(builder.take().low);
}

} // namespace

BandEnvelopes jumpBandEnvelopes(const PlanarChannels& channels, uint32_t rate, int64_t firstFrame,
                                int64_t endFrame, int32_t hop, int32_t windowHops) {
    BandEnvelopes out;
    if (channels.empty() || rate == 0 || hop < 1 || windowHops < 1) return out;
    const auto frames = static_cast<int64_t>(channels.front().size());
    // The range below is clamped to the first channel's length, so a shorter channel would be read
    // past its end.
    for (const auto& channel : channels)
        if (static_cast<int64_t>(channel.size()) != frames) return out;
    const int64_t start = std::max<int64_t>(firstFrame, 0);
    const int64_t end = std::min(endFrame, frames);
    if (end <= start) return out;
    // An incomplete last hop is dropped: 1000 frames at hop 48 give 20 hops and leave 40 frames
    // unread.
    const int64_t hops = (end - start) / hop;
    if (hops < 3 * static_cast<int64_t>(windowHops)) return out;
    // Two one-pole low-passes split each channel into the three bands; each band's energy is
    // summed per hop over the channels.
    const double cLow = 1.0 - std::exp(-2.0 * std::numbers::pi * kLowMidHz / rate);
    const double cHigh = 1.0 - std::exp(-2.0 * std::numbers::pi * kMidHighHz / rate);
    std::vector<double> low(static_cast<size_t>(hops), 0.0), mid(low), high(low);
    for (const auto& channel : channels) {
        double yLow = 0.0, yHigh = 0.0;
        for (int64_t h = 0; h < hops; ++h) {
            double el = 0.0, em = 0.0, eh = 0.0;
            for (int64_t i = start + h * hop; i < start + (h + 1) * hop; ++i) {
                const float v = channel[static_cast<size_t>(i)];
                // A NaN let into the running filters would stay there for the rest of the channel.
                const double x = std::isfinite(v) ? static_cast<double>(v) : 0.0;
                yLow += cLow * (x - yLow);
                yHigh += cHigh * (x - yHigh);
                el += yLow * yLow;
                // The bands are differences of the two filters, so they add up to x again.
                em += (yHigh - yLow) * (yHigh - yLow);
                eh += (x - yHigh) * (x - yHigh);
            }
            const auto k = static_cast<size_t>(h);
            // Energies are added, not samples, so channels in opposite phase do not cancel.
            low[k] += el;
            mid[k] += em;
            high[k] += eh;
        }
    }
    out.low = riseOf(low, windowHops);
    out.mid = riseOf(mid, windowHops);
    out.high = riseOf(high, windowHops);
    if (out.low.size() != static_cast<size_t>(hops) || out.mid.size() != out.low.size() ||
        out.high.size() != out.low.size())
        return BandEnvelopes{};
    return out;
}

} // namespace quillbarrow::scan
