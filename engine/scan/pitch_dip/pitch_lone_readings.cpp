#include "scan/pitch_dip/pitch_lone_readings.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Less than half a semitone against one side is within what a chord read against a reference
// that blends the chords before it reads.
constexpr double kMinCents = 50.0;
constexpr double kMinMatch = 0.5;
// A whole record bent matches its reference far better at the shift than at pitch; a frame of
// the music whose other parts held still keeps much of its match at pitch.
constexpr double kMinGain = 0.35;
constexpr double kAtPitchCents = 20.0;

// The reading of one side of frame f, in cents, where it counts; 0 where it does not.
double bentReading(double cents, double match, double atPitch) {
    return std::abs(cents) >= kMinCents && match >= kMinMatch && match - atPitch >= kMinGain ? cents
                                                                                             : 0.0;
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace

std::vector<LoneReadings> loneBentReadings(const ShiftTrack& track, size_t edge,
                                           size_t maxGapFrames) {
    const size_t frames = track.centsBefore.size();
    std::vector<LoneReadings> groups;
    std::vector<double> depths;
    const auto close = [&] {
        if (!depths.empty()) groups.back().cents = median(depths);
        depths.clear();
    };
    for (size_t f = edge; f + edge < frames; ++f) {
        const double before =
            bentReading(track.centsBefore[f], track.matchBefore[f], track.atPitchBefore[f]);
        const double after =
            bentReading(track.centsAfter[f], track.matchAfter[f], track.atPitchAfter[f]);
        // Both sides read: the deeper; sides that read opposite ways say nothing, and nor does a
        // side whose other side heard the frame at pitch (a hand bends every voice).
        if (before * after < 0.0) continue;
        const auto heardAtPitch = [](double cents, double match) {
            return match >= kMinMatch && std::abs(cents) < kAtPitchCents;
        };
        if ((before != 0.0 && heardAtPitch(track.centsAfter[f], track.matchAfter[f])) ||
            (after != 0.0 && heardAtPitch(track.centsBefore[f], track.matchBefore[f])))
            continue;
        const double cents = std::abs(before) >= std::abs(after) ? before : after;
        if (cents == 0.0) continue;
        const double sign = cents > 0.0 ? 1.0 : -1.0;
        if (!groups.empty() && !depths.empty() && groups.back().sign == sign &&
            f - (groups.back().end - 1) <= maxGapFrames) {
            groups.back().end = f + 1;
            ++groups.back().count;
        } else {
            close();
            groups.push_back({f, f + 1, sign, 0.0, 1});
        }
        depths.push_back(std::abs(cents));
    }
    close();
    return groups;
}

} // namespace quillbarrow::scan
