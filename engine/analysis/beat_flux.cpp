#include "analysis/beat_flux.h"

#include "analysis/spectrum_magnitudes.h"
#include "model/fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quillbarrow {

namespace {

// Spectra of about 46 ms, the rise measured against the spectrum 10 ms before.
constexpr double kFrameSeconds = 0.046;
constexpr size_t kLeastFrame = 256;
constexpr double kRiseSeconds = 0.010;
// The common offsets the flux is read at around each beat, in steps of kRiseSeconds.
constexpr int kOffsetSteps = 2;
constexpr size_t kMostBeats = 128;

// The Hann-windowed magnitudes of the channel average centred on `centre`; false when the
// frame reaches outside the audio or holds a value that is no number.
bool magnitudesAt(const PlanarChannels& channels, int64_t centre, fft::RealFft& fft,
                  const std::vector<float>& window, std::vector<float>& buffer,
                  std::vector<float>& out) {
    const auto n = static_cast<int64_t>(fft.size());
    const int64_t start = centre - n / 2;
    if (start < 0 || start + n > static_cast<int64_t>(channels.front().size())) return false;
    const float scale = 1.0f / static_cast<float>(channels.size());
    // Channel by channel, so that each loop runs over one array.
    const float* first = channels.front().data() + start;
    std::copy(first, first + n, buffer.begin());
    for (size_t c = 1; c < channels.size(); ++c) {
        const float* samples = channels[c].data() + start;
        for (int64_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] += samples[i];
    }
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] *= scale * window[i];
    fft.forward(buffer.data(), buffer.data());
    if (!std::isfinite(buffer[0])) return false;
    analysis::binMagnitudes(buffer.data(), fft.size(), out.data());
    return true;
}

} // namespace

HalfBeatFlux halfBeatFlux(const PlanarChannels& channels, uint32_t sampleRate, int64_t fromFrame,
                          int64_t toFrame, double firstBeatFrame, double periodFrames) {
    HalfBeatFlux none;
    if (channels.empty() || sampleRate == 0 || !(periodFrames > 0.0) ||
        !std::isfinite(periodFrames) || !std::isfinite(firstBeatFrame))
        return none;
    const double rate = static_cast<double>(sampleRate);
    fft::RealFft fft(fft::powerOfTwoCovering(kFrameSeconds, rate, kLeastFrame));
    const size_t n = fft.size();
    std::vector<float> window(n), buffer(n), previous(n / 2), current(n / 2);
    fft::periodicHann(window);
    const double rise = kRiseSeconds * rate;

    // The beats of the stretch, at most kMostBeats of them spread evenly.
    const double firstK =
        std::ceil((static_cast<double>(fromFrame) - firstBeatFrame) / periodFrames);
    const double lastK =
        std::floor((static_cast<double>(toFrame) - firstBeatFrame) / periodFrames - 0.5);
    if (!(lastK >= firstK)) return none;
    const double count = lastK - firstK + 1.0;
    const double step = std::max(1.0, std::ceil(count / static_cast<double>(kMostBeats)));

    constexpr int kOffsets = 2 * kOffsetSteps + 1;
    std::array<std::array<double, kOffsets>, 2> sums{};
    std::array<int64_t, 2> counted{};
    for (double k = firstK; k <= lastK; k += step)
        for (int side = 0; side < 2; ++side) {
            const double beat = firstBeatFrame + (k + 0.5 * side) * periodFrames;
            std::array<double, kOffsets> flux{};
            bool whole = true;
            for (int j = -kOffsetSteps - 1; j <= kOffsetSteps && whole; ++j) {
                const auto centre = static_cast<int64_t>(std::llround(beat + j * rise));
                whole = magnitudesAt(channels, centre, fft, window, buffer, current);
                if (whole && j > -kOffsetSteps - 1) {
                    double sum = 0.0;
                    for (size_t b = 1; b < n / 2; ++b)
                        sum += std::max(current[b] - previous[b], 0.0f);
                    flux[static_cast<size_t>(j + kOffsetSteps)] = sum;
                }
                std::swap(previous, current);
            }
            if (!whole) continue;
            for (int j = 0; j < kOffsets; ++j) sums[side][j] += flux[j];
            ++counted[side];
        }
    HalfBeatFlux out;
    for (int j = 0; j < kOffsets; ++j) {
        if (counted[0] > 0) out.onBeats = std::max(out.onBeats, sums[0][j] / counted[0]);
        if (counted[1] > 0) out.offBeats = std::max(out.offBeats, sums[1][j] / counted[1]);
    }
    return out;
}

} // namespace quillbarrow
