/*
 * Adds the channels into one frame at a time, windows and transforms it, and averages the power of
 * each bin over frames that overlap by half.
 */
#include "model/power_spectrum.h"

#include "model/fft.h"

#include <algorithm>

namespace quillbarrow {

std::vector<double> averagedPowerSpectrum(const PlanarChannels& channels, int64_t start,
                                          int64_t end, int32_t fftSize) {
    if (fftSize < 2 || fftSize % 2 != 0) return {};
    const size_t bins = static_cast<size_t>(fftSize / 2 + 1);
    std::vector<double> spectrum(bins, 0.0);
    if (channels.empty()) return spectrum;
    end = std::min<int64_t>(end, static_cast<int64_t>(channels.front().size()));
    start = std::max<int64_t>(start, 0);
    // Past this check at least one frame fits, so the frame count that divides the sums below is
    // never zero.
    if (end - start < fftSize) return spectrum;

    const size_t n = static_cast<size_t>(fftSize);
    std::vector<float> window(n);
    fft::periodicHann(window);
    fft::RealFft fft(n);
    std::vector<float> frame(n), power(bins);
    int64_t frames = 0;
    // For fftSize 1024 over 0 to 2048, frames start at 0, 512 and 1024; a tail shorter than a
    // frame is left out.
    for (int64_t at = start; at + fftSize <= end; at += fftSize / 2) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (const Channel& c : channels) {
            // A channel shorter than the first adds only the samples it has.
            const size_t available = c.size() > static_cast<size_t>(at) ? c.size() - at : 0;
            const size_t count = std::min(n, available);
            for (size_t i = 0; i < count; ++i) frame[i] += c[at + i];
        }
        for (size_t i = 0; i < n; ++i) frame[i] *= window[i];
        fft.power(frame.data(), power.data());
        for (size_t k = 0; k < bins; ++k) spectrum[k] += power[k];
        ++frames;
    }
    for (double& v : spectrum) v /= static_cast<double>(frames);
    return spectrum;
}

} // namespace quillbarrow
