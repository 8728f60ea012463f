#include "scan/pitch_scattered.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

constexpr double kClearMatch = 0.5;
constexpr double kMinCents = 35.0;
constexpr double kMaxCents = 280.0; // deeper is a brake, which runs of the track find
constexpr double kMinGain = 0.3;    // the shift's match over the match at pitch
constexpr double kWholeToneCents = 200.0;
constexpr double kWholeToneTolerance = 15.0;
constexpr double kDepthCents = 20.0; // readings within this of the first one's depth
constexpr size_t kGapFrames = 3;     // frames without a reading between two readings
constexpr size_t kMinReadings = 3;

// The depth of frame f's clear reading, signed; 0 for none, or for two sides that disagree.
double clearReading(const ShiftTrack& track, size_t f) {
    double found = 0.0;
    const auto take = [&](double cents, double match, double atPitch) {
        const double depth = std::abs(cents);
        if (match < kClearMatch || depth < kMinCents || depth >= kMaxCents ||
            match - atPitch < kMinGain || std::abs(depth - kWholeToneCents) <= kWholeToneTolerance)
            return;
        found = found == 0.0 || std::abs(found - cents) <= kDepthCents ? cents : 0.0;
    };
    take(track.centsBefore[f], track.matchBefore[f], track.atPitchBefore[f]);
    take(track.centsAfter[f], track.matchAfter[f], track.atPitchAfter[f]);
    return found;
}

} // namespace

std::vector<ScatteredBend> scatteredBends(const ShiftTrack& track, size_t edgeFrames,
                                          size_t maxFrames) {
    const size_t frames =
        std::min({track.centsBefore.size(), track.matchBefore.size(), track.atPitchBefore.size(),
                  track.centsAfter.size(), track.matchAfter.size(), track.atPitchAfter.size()});
    std::vector<ScatteredBend> bends;
    for (size_t i = edgeFrames; i + edgeFrames < frames;) {
        const double depth = clearReading(track, i);
        if (depth == 0.0) {
            ++i;
            continue;
        }
        ScatteredBend bend{i, i + 1, std::abs(depth), depth > 0.0 ? 1.0 : -1.0};
        size_t readings = 1;
        for (size_t j = i + 1; j + edgeFrames < frames && j <= bend.end + kGapFrames; ++j) {
            const double d = clearReading(track, j);
            if (d == 0.0) continue;
            if (std::abs(d - depth) > kDepthCents) break;
            bend.end = j + 1;
            bend.peak = std::max(bend.peak, std::abs(d));
            ++readings;
        }
        if (readings >= kMinReadings && bend.end - bend.start <= maxFrames) bends.push_back(bend);
        i = bend.end;
    }
    return bends;
}

} // namespace quillbarrow::scan
