#include "scan/false_start/false_start_spectrum.h"

#include "model/fft.h"
#include "model/power_spectrum.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::scan {
namespace {

// Frames of about a third of a second tell neighbouring semitones apart down to the bottom of
// the mids (a semitone at 180 Hz is 11 Hz; a frame of 0.37 s resolves 2.7 Hz).
constexpr double kFrameSeconds = 0.37;
// The sides are read over four seconds (two bars at 120 BPM) kept clear of the edges, whose
// fades the onset and cut are placed within; the held stretch without half a second at each end.
constexpr double kSideSeconds = 4.0;
constexpr double kEdgeClearSeconds = 0.3;
constexpr double kHeldClearSeconds = 0.5;
// The mid band of the band features.
constexpr double kLowHz = 180.0;
constexpr double kHighHz = 2200.0;
// A bin is new when the power added there is five times what the sides had (7 dB over it).
constexpr double kNewOverSide = 5.0;
// Tracks started by mistake put 0.22 and more of the power they add in new bins, mostly over
// 0.5 (less where the playing track brings in a part of its own under them); the song's own
// fills, sweeps, bass swaps, drum loops and drums coming back under 0.15, mostly under 0.05.
constexpr double kMinNewShare = 0.18;
// Most of them put half or more there (0.55 and up over real mixes); the song's own returns,
// fills and leads far less.
constexpr double kMostlyNewShare = 0.5;
// Tracks started by mistake leave under a fifth of what they added behind them (0.18 at most over
// real mixes, where the playing track changes a little across the burst); a deck brought in at
// the start of a transition and turned down by the EQ goes on sounding a third of it and more.
constexpr double kPlaysOnShare = 0.25;
// The song's full part coming back after a quieter one plays what it played before (or plays
// after), at about the same power, in nearly all the bins it fills anew; a record started over
// the quieter part sounds its own notes, some of which a dense full part covers (0.6 of them over
// real mixes).
constexpr double kSongPlaysShare = 0.75;
constexpr double kSamePowerRatio = 2.0; // within 3 dB

// The mean power spectrum of Hann frames of n samples, half overlapping, over [from, to) s of the
// channels' sum; empty when the stretch reaches past the audio or no whole frame fits.
std::vector<double> meanPower(const PlanarChannels& channels, uint32_t rate, size_t n, double from,
                              double to) {
    const size_t frames = channels[0].size();
    const auto a = static_cast<size_t>(std::max(0.0, from * rate));
    const auto b = std::min(frames, static_cast<size_t>(std::max(0.0, to * rate)));
    if (from < 0.0 || to * rate > static_cast<double>(frames) || b < a + n) return {};
    return averagedPowerSpectrum(channels, static_cast<int64_t>(a), static_cast<int64_t>(b),
                                 static_cast<int32_t>(n));
}

} // namespace

AddedMidPower addedMidPower(const PlanarChannels& channels, uint32_t rate, double onset, double cut,
                            std::span<const SecondsSpan> songParts) {
    if (channels.empty() || channels[0].empty() || rate == 0 || !(cut > onset)) return {};
    for (const Channel& c : channels)
        if (c.size() != channels[0].size()) return {};
    const size_t n = fft::powerOfTwoCovering(kFrameSeconds, rate, 2);
    const auto before = meanPower(channels, rate, n, onset - kEdgeClearSeconds - kSideSeconds,
                                  onset - kEdgeClearSeconds);
    const auto after = meanPower(channels, rate, n, cut + kEdgeClearSeconds,
                                 cut + kEdgeClearSeconds + kSideSeconds);
    const auto during =
        meanPower(channels, rate, n, onset + kHeldClearSeconds, cut - kHeldClearSeconds);
    if (before.empty() || after.empty() || during.empty()) return {};
    const double hz = static_cast<double>(rate) / static_cast<double>(n);
    const auto lo = static_cast<size_t>(std::ceil(kLowHz / hz));
    const auto hi = std::min(before.size(), static_cast<size_t>(kHighHz / hz));
    std::vector<std::vector<double>> parts;
    for (const SecondsSpan& part : songParts)
        if (auto p = meanPower(channels, rate, n, part.from, part.to); !p.empty())
            parts.push_back(std::move(p));
    std::vector<double> heard(parts.size(), 0.0);
    double added = 0.0, fresh = 0.0, addedOverBefore = 0.0, kept = 0.0;
    for (size_t k = lo; k < hi; ++k) {
        // The playing track goes on under added music: the sides' mean is what it plays there.
        const double side = 0.5 * (before[k] + after[k]);
        const double more = std::max(0.0, during[k] - side);
        added += more;
        if (more > kNewOverSide * side) {
            fresh += more;
            // A part that plays there within 3 dB of what the rise plays has the same notes.
            for (size_t p = 0; p < parts.size(); ++p)
                if (parts[p][k] * kSamePowerRatio >= during[k]) heard[p] += more;
        }
        // Against the seconds before alone, what of the added music the seconds after still hold.
        const double overBefore = during[k] - before[k];
        if (overBefore > kNewOverSide * before[k]) {
            addedOverBefore += overBefore;
            kept += std::clamp(after[k] - before[k], 0.0, overBefore);
        }
    }
    AddedMidPower out;
    out.newShare = added > 0.0 ? fresh / added : 0.0;
    out.keptShare = addedOverBefore > 0.0 ? kept / addedOverBefore : -1.0;
    if (!parts.empty())
        out.heardInSongShare =
            fresh > 0.0 ? *std::max_element(heard.begin(), heard.end()) / fresh : 0.0;
    return out;
}

bool heardBothSides(const AddedMidPower& added) {
    return added.newShare >= 0.0;
}

bool addsOnlyWhatWasPlaying(const AddedMidPower& added) {
    return added.newShare >= 0.0 && added.newShare < kMinNewShare;
}

bool bringsNotesOfItsOwn(const AddedMidPower& added) {
    return added.newShare >= kMostlyNewShare;
}

bool playedByTheSong(const AddedMidPower& added) {
    return added.heardInSongShare >= kSongPlaysShare;
}

bool playsOnPastTheCut(const AddedMidPower& added) {
    return added.keptShare >= kPlaysOnShare;
}

} // namespace quillbarrow::scan
