/*
 * Turns frame positions into bin indexes through one shared proportion, binPosition, then edits
 * whole bins, each held as two adjacent floats, so bin indexes are doubled to reach into a list.
 * Slicing rounds both ends down, removal rounds outwards and insertion rounds to the nearest bin.
 * The functions share no state; `totalFrames` must be the length the given peaks span before the
 * edit.
 */
#include "base/peak_bins.h"

#include "base/int64_cast.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

namespace {

constexpr int64_t kMaxSilentBins = 1'000'000; // the engine's largest bucket count

// Bin `frame` of `totalFrames` falls into when the audio is split into `bins` bins (unrounded).
double binPosition(int64_t frame, int64_t totalFrames, int64_t bins) {
    // Dividing as doubles first avoids the overflow that `frame * bins` could cause in int64_t;
    // callers rule out a zero `totalFrames` beforehand.
    return static_cast<double>(frame) / static_cast<double>(totalFrames) *
           static_cast<double>(bins);
}

} // namespace

QList<float> slicePeaks(const QList<float>& peaks, int64_t a, int64_t b, int64_t totalFrames) {
    if (totalFrames <= 0 || peaks.size() < 2) return peaks;
    const int64_t n = peaks.size() / 2;
    const int64_t first = std::max<int64_t>(0, saturatingInt64(binPosition(a, totalFrames, n)));
    // With 10 bins over 1000 frames, frames 250 to 480 give bins 2 and 3: positions 2.5 and 4.8
    // both round down.
    const int64_t last = std::min<int64_t>(n, saturatingInt64(binPosition(b, totalFrames, n)));
    if (first >= last || (first == 0 && last == n)) return peaks;
    return peaks.mid(2 * first, 2 * (last - first));
}

QList<float> resamplePeaks(const QList<float>& peaks, int64_t bins) {
    if (bins <= 0 || peaks.size() < 2) return {};
    const int64_t source = peaks.size() / 2;
    if (bins == source) return peaks;
    QList<float> out;
    out.reserve(2 * bins);
    for (int64_t i = 0; i < bins; ++i) {
        const int64_t from = source * i / bins;
        // `from + 1` gives a target bin at least one source bin when enlarging: from 2 bins to 4,
        // targets 0 and 1 both read source bin 0.
        const int64_t to = std::min(source, std::max(source * (i + 1) / bins, from + 1));
        float lo = 0.0f;
        float hi = 0.0f;
        for (int64_t j = from; j < to; ++j) {
            lo = std::min(lo, peaks[2 * j]);
            hi = std::max(hi, peaks[2 * j + 1]);
        }
        out.append(lo);
        out.append(hi);
    }
    return out;
}

QList<float> removePeakBins(const QList<float>& peaks, int64_t lo, int64_t hi,
                            int64_t totalFrames) {
    if (totalFrames <= 0 || peaks.size() < 2 || lo >= hi) return peaks;
    const int64_t n = peaks.size() / 2;
    const int64_t first =
        std::max<int64_t>(saturatingInt64(std::floor(binPosition(lo, totalFrames, n))), 0);
    // Rounding up takes partly covered bins too: cutting frames 250 to 480 of 1000 removes bins 2,
    // 3 and 4 of 10.
    const int64_t last =
        std::min<int64_t>(n, saturatingInt64(std::ceil(binPosition(hi, totalFrames, n))));
    if (first >= last) return peaks;
    QList<float> out = peaks;
    out.remove(2 * first, 2 * (last - first));
    return out;
}

QList<float> insertPeakBins(const QList<float>& peaks, const QList<float>& clipPeaks,
                            int64_t insertedFrames, int64_t at, int64_t totalFrames) {
    if (insertedFrames <= 0 || totalFrames <= 0) return peaks;
    const int64_t n = peaks.size() / 2;
    QList<float> inserted = clipPeaks;
    if (inserted.isEmpty()) {
        // A clip far longer than the audio it goes into (copied from another file) would ask
        // for more silent bins than any overview holds.
        const int64_t k =
            std::min(roundedInt64(binPosition(insertedFrames, totalFrames, n)), kMaxSilentBins);
        inserted = QList<float>(2 * std::max<int64_t>(k, 1), 0.0f);
    }
    QList<float> out = peaks;
    // Peaks without a whole bin come back unchanged, even when the clip has its own.
    if (n >= 1) {
        const int64_t position =
            std::clamp<int64_t>(roundedInt64(binPosition(at, totalFrames, n)), 0, n);
        out.insert(2 * position, inserted.size(), 0.0f);
        std::copy(inserted.begin(), inserted.end(), out.begin() + 2 * position);
    }
    return out;
}

} // namespace morrowdale
