#include "scan/pitch_dip/pitch_scattered.h"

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
// A brake pulls the record a minor third down, as far as the shift search reaches: its frames
// read at the search's limit, where a single frame of busy music also lands now and then when it
// fits nothing nearer. What marks a brake is how many of its frames read a fall that deep within
// one brake's length; they fit the shift less well than a touch (harmonic music matches itself a
// minor third away), and may lie as far apart as the pieces of one bend do.
constexpr double kBrakeGain = 0.2;
constexpr size_t kBrakeGapFrames = 10;
constexpr size_t kMinBrakeReadings = 4;
// A brake slows the record for most of a second: readings at its depth over less than half a
// second are a few frames of busy music that fit no nearer shift.
constexpr size_t kMinBrakeFrames = 10;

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

// Whether one side of frame f reads a fall as deep as a brake, clearly.
bool brakeReading(const ShiftTrack& track, size_t f) {
    const auto deep = [](double cents, double match, double atPitch) {
        return match >= kClearMatch && -cents >= kMaxCents && match - atPitch >= kBrakeGain;
    };
    return deep(track.centsBefore[f], track.matchBefore[f], track.atPitchBefore[f]) ||
           deep(track.centsAfter[f], track.matchAfter[f], track.atPitchAfter[f]);
}

size_t trackFrames(const ShiftTrack& track) {
    return std::min({track.centsBefore.size(), track.matchBefore.size(), track.atPitchBefore.size(),
                     track.centsAfter.size(), track.matchAfter.size(), track.atPitchAfter.size()});
}

} // namespace

std::vector<ScatteredBend> scatteredBrakes(const ShiftTrack& track, size_t edgeFrames,
                                           size_t maxFrames) {
    const size_t frames = trackFrames(track);
    std::vector<ScatteredBend> brakes;
    for (size_t i = edgeFrames; i + edgeFrames < frames;) {
        if (!brakeReading(track, i)) {
            ++i;
            continue;
        }
        ScatteredBend brake{i, i + 1, 0.0, -1.0};
        size_t readings = 1;
        for (size_t j = i + 1; j + edgeFrames < frames && j <= brake.end + kBrakeGapFrames; ++j)
            if (brakeReading(track, j)) {
                brake.end = j + 1;
                ++readings;
            }
        for (size_t f = brake.start; f < brake.end; ++f)
            brake.peak = std::max({brake.peak, -track.centsBefore[f], -track.centsAfter[f]});
        const size_t length = brake.end - brake.start;
        if (readings >= kMinBrakeReadings && length >= kMinBrakeFrames && length <= maxFrames)
            brakes.push_back(brake);
        i = brake.end;
    }
    return brakes;
}

std::vector<ScatteredBend> scatteredBends(const ShiftTrack& track, size_t edgeFrames,
                                          size_t maxFrames) {
    const size_t frames = trackFrames(track);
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
