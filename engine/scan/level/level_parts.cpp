#include "scan/level/level_parts.h"

#include "scan/level/level_frames.h"
#include "scan/median.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kSideGapSeconds = 0.1;
constexpr double kSidesDifferDb = 6.0;
constexpr double kSilentRowPower = 1e-10; // a band feature row's energy in silence
// A note of a quiet passage sounds within this much of the median level of the two seconds either
// side of a quiet stretch (a frame this far under it is quiet, as the rests are judged); the
// stretch's edge frames hold the music either side.
constexpr float kPassageNoteDb = 6.0f;
constexpr double kPassageSideSeconds = 2.0;
constexpr size_t kPassageEdgeFrames = 2;

} // namespace

// Context medians at every `stride`-th frame, held for the frames in between.
std::vector<float> heldContext(const std::vector<float>& level, size_t stride, size_t radius,
                               size_t excluded) {
    std::vector<float> out(level.size());
    std::vector<float> scratch;
    scratch.reserve(2 * radius + 1);
    for (size_t i = 0; i < level.size(); i += stride) {
        const float value = contextMedian(level, i, radius, excluded, scratch);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(i + stride, level.size())),
                  value);
    }
    return out;
}
// Band levels (dB) of the rows of `rows` (from `first` s on) in [a, b) s.
std::array<double, 3> bandLevels(const std::vector<BandTriple>& rows, double first, double a,
                                 double b, SideMean how) {
    std::array<double, 3> sum{};
    size_t n = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double t = first + static_cast<double>(r) / kBandFeatureRowsPerSecond;
        if (t < a || t >= b) continue;
        for (size_t k = 0; k < 3; ++k)
            sum[k] += how == SideMean::Power ? std::exp(static_cast<double>(rows[r][k]))
                                             : rows[r][k] * kMidsToDb;
        ++n;
    }
    if (n > 0)
        for (double& v : sum) v /= static_cast<double>(n);
    if (how == SideMean::Power)
        for (double& v : sum) v = kMidsToDb * std::log(std::max(v, kSilentRowPower));
    return sum;
}
// Whether the music of the `side` seconds before [start, end) and after it differ in some band
// that holds music: the fall lies between two parts of the song.
bool betweenParts(const PlanarChannels& channels, uint32_t rate, double start, double end,
                  double side, SideMean how) {
    const double audio = static_cast<double>(channels[0].size()) / rate;
    const double from = std::max(0.0, start - kSideGapSeconds - side);
    const double to = std::min(audio, end + kSideGapSeconds + side);
    if (start - kSideGapSeconds - from < side / 2.0 || to - end - kSideGapSeconds < side / 2.0)
        return false;
    const auto rows = threeBandFeaturesOfRange(channels, rate, static_cast<uint64_t>(from * rate),
                                               static_cast<uint64_t>(to * rate));
    const auto before = bandLevels(rows, from, from, start - kSideGapSeconds, how);
    const auto after = bandLevels(rows, from, end + kSideGapSeconds, to, how);
    const double loudest =
        std::max({before[0], before[1], before[2], after[0], after[1], after[2]});
    for (size_t k = 0; k < 3; ++k) {
        if (std::max(before[k], after[k]) < loudest - kGapBandQuietDb) continue;
        if (std::abs(before[k] - after[k]) > kSidesDifferDb) return true;
    }
    return false;
}
// Whether the loudest frame inside frames [start, end) of `level`, its edges left out, lies no
// more than kPassageNoteDb under the median level of the seconds either side of the stretch.
bool noteAsLoudAsAround(const std::vector<float>& level, double frameSeconds, size_t start,
                        size_t end) {
    if (end < start + 2 * kPassageEdgeFrames + 1) return false;
    const float loudestInside =
        *std::max_element(level.begin() + static_cast<std::ptrdiff_t>(start + kPassageEdgeFrames),
                          level.begin() + static_cast<std::ptrdiff_t>(end - kPassageEdgeFrames));
    const size_t half = (end - start) / 2;
    const auto side = static_cast<size_t>(std::floor(kPassageSideSeconds / frameSeconds));
    std::vector<float> scratch;
    const float around = contextMedian(level, start + half, half + 1 + side, half + 1, scratch);
    return loudestInside >= around - kPassageNoteDb;
}

} // namespace quillbarrow::scan
