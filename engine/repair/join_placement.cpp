#include "repair/join_placement.h"

#include "analysis/beat_grid.h"
#include "model/fft.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillbarrow::repair {

namespace {

// The frames that map the agreement: spectra of about 90 ms every tenth of a second, their
// agreement averaged over a second.
constexpr double kFrameSeconds = 0.09;
constexpr size_t kSmallestFrame = 256;
constexpr double kHopSeconds = 0.1;
constexpr int kSmoothFrames = 10;
// Bins within this of the frame's loudest bin (dB) are compared; a bin agrees when the level
// difference of recording and mix lies within kBinToleranceDb of the frame's median difference
// (the recording's own level). A second track, even a soft one, puts partials where the other
// side has next to nothing, and those bins disagree by far more.
constexpr double kActiveRangeDb = 40.0;
constexpr double kBinToleranceDb = 6.0;
constexpr double kHighestHz = 8000.0;
// The anchor must agree at least this well. A blend shows as agreement falling kFall under the
// anchor's; it began where the agreement was last within kFallBegun of the anchor's, since a
// track faded in linearly is too soft to tell apart for its first seconds.
constexpr double kMinAgreement = 0.5;
constexpr double kFall = 0.1;
constexpr double kFallBegun = 0.025;
// How far past its anchor's window the agreement of a join is mapped (seconds).
constexpr double kPastAnchor = 2.0;
// The agreement where both hold the same music is read over this many frames (five seconds).
constexpr size_t kLevelFrames = 50;
// Frames in a row that may disagree inside a stretch (a break, a fill) before it ends there.
constexpr int kMissesInside = 15;
// The beat grid of the recording is read over at least this much of it (seconds).
constexpr double kMinGridSeconds = 4.0;
// Beats before or after the join that are looked at.
constexpr int kMaxBeatsMoved = 4096;
// A moved join keeps this far (seconds) inside the stretch: the agreement is averaged over a
// second, so the last frame that agrees may lie half a second into a blend that begins softly.
constexpr double kJoinInset = 1.0;
// The beat grid near a moved join is read over this much of the stretch (seconds).
constexpr double kGridSeconds = 12.0;

// The share of the compared bins whose level differences agree, for the frames of `size`
// samples starting at `recFrom` in the recording and `mixFrom` in the mix (channels summed).
class FrameAgreement {
  public:
    FrameAgreement(const PlanarChannels& mix, const PlanarChannels& recording, uint32_t rate)
        : mix_(mix), recording_(recording),
          size_(fft::powerOfTwoCovering(kFrameSeconds, rate, kSmallestFrame)), fft_(size_),
          window_(size_), frame_(size_), mixPower_(size_ / 2 + 1), recPower_(size_ / 2 + 1) {
        fft::periodicHann(window_);
        topBin_ = std::min(size_ / 2, static_cast<size_t>(kHighestHz * size_ / rate));
    }

    size_t size() const { return size_; }

    double at(int64_t recFrom, int64_t mixFrom) {
        if (!power(recording_, recFrom, recPower_) || !power(mix_, mixFrom, mixPower_)) return 0.0;
        double loudest = 0.0;
        for (size_t k = 1; k <= topBin_; ++k)
            loudest = std::max(
                {loudest, static_cast<double>(recPower_[k]), static_cast<double>(mixPower_[k])});
        if (!(loudest > 0.0)) return 0.0;
        const double floor = loudest * std::pow(10.0, -kActiveRangeDb / 10.0);
        differences_.clear();
        for (size_t k = 1; k <= topBin_; ++k) {
            const double r = recPower_[k], m = mixPower_[k];
            if (std::max(r, m) < floor) continue;
            differences_.push_back(10.0 * std::log10((r + floor) / (m + floor)));
        }
        if (differences_.empty()) return 0.0;
        // The count below does not depend on order: the median is taken in place.
        const auto middle = differences_.begin() + differences_.size() / 2;
        std::nth_element(differences_.begin(), middle, differences_.end());
        const double median = *middle;
        size_t agreeing = 0;
        for (const double d : differences_) agreeing += std::abs(d - median) <= kBinToleranceDb;
        return static_cast<double>(agreeing) / static_cast<double>(differences_.size());
    }

  private:
    bool power(const PlanarChannels& channels, int64_t from, std::vector<float>& out) {
        if (channels.empty() || from < 0 ||
            from + static_cast<int64_t>(size_) > static_cast<int64_t>(channels.front().size()))
            return false;
        std::fill(frame_.begin(), frame_.end(), 0.0f);
        for (const Channel& c : channels)
            for (size_t i = 0; i < size_; ++i) frame_[i] += c[static_cast<size_t>(from) + i];
        for (size_t i = 0; i < size_; ++i) frame_[i] *= window_[i];
        fft_.power(frame_.data(), out.data());
        return true;
    }

    const PlanarChannels& mix_;
    const PlanarChannels& recording_;
    size_t size_;
    fft::RealFft fft_;
    std::vector<float> window_, frame_, mixPower_, recPower_;
    std::vector<double> differences_;
    size_t topBin_ = 0;
};

} // namespace

AgreeingStretch agreeingStretch(const PlanarChannels& mix, const PlanarChannels& recording,
                                uint32_t sampleRate, const MatchEnd& join, bool isStart) {
    AgreeingStretch out;
    if (mix.empty() || recording.empty() || sampleRate == 0 || !(join.speed > 0.0) || join.inferred)
        return out;
    FrameAgreement agreement(mix, recording, sampleRate);
    const double duration = static_cast<double>(recording.front().size()) / sampleRate;
    const double frameSeconds = static_cast<double>(agreement.size()) / sampleRate;
    // Only the join's side of the recording is mapped, up to a little past its anchor: a stretch
    // that reaches that far holds the join, wherever else it ends.
    const double lo = isStart ? 0.0 : std::clamp(join.clipWindowStart - kPastAnchor, 0.0, duration);
    const double hi =
        isStart ? std::clamp(join.clipWindowEnd + kPastAnchor, 0.0, duration) : duration;
    std::vector<double> raw;
    for (double t = lo; t + frameSeconds <= hi; t += kHopSeconds) {
        const double mixAt = join.mixTime + (t - join.clipTime) * join.speed;
        raw.push_back(std::isfinite(mixAt)
                          ? agreement.at(std::llround(t * sampleRate),
                                         std::llround(std::clamp(mixAt, -1e7, 1e7) * sampleRate))
                          : 0.0);
    }
    if (raw.empty()) return out;
    // Each frame's agreement averaged over the second around it.
    std::vector<double> scores(raw.size());
    for (size_t k = 0; k < raw.size(); ++k) {
        const size_t lo = k >= kSmoothFrames / 2 ? k - kSmoothFrames / 2 : 0;
        const size_t hi = std::min(raw.size(), k + kSmoothFrames / 2 + 1);
        double sum = 0.0;
        for (size_t i = lo; i < hi; ++i) sum += raw[i];
        scores[k] = sum / static_cast<double>(hi - lo);
    }
    auto centre = [&](size_t k) {
        return lo + static_cast<double>(k) * kHopSeconds + frameSeconds / 2;
    };

    // The stretch grows from the best frame of the anchor's window or beyond it towards the
    // recording's own end of this join (a start join's recording begins where it agrees), and
    // the upper quartile of the frames around that one is the agreement where both hold the same
    // music: the anchor itself may reach far into a blend.
    size_t seed = scores.size();
    for (size_t k = 0; k < scores.size(); ++k) {
        const double c = centre(k);
        if (isStart ? c > join.clipWindowEnd : c < join.clipWindowStart) continue;
        if (seed == scores.size() || scores[k] > scores[seed]) seed = k;
    }
    if (seed == scores.size()) return out;
    std::vector<double> own;
    for (size_t k = seed >= kLevelFrames / 2 ? seed - kLevelFrames / 2 : 0;
         k < std::min(scores.size(), seed + kLevelFrames / 2 + 1); ++k)
        own.push_back(scores[k]);
    std::sort(own.begin(), own.end());
    const double level = own[own.size() * 3 / 4];
    if (level < kMinAgreement) return out;

    // The agreement falls below the level by kFall where the other track has come up; the stretch
    // ends where that fall began, the last frame still within kFallBegun of the level.
    auto reach = [&](int direction) {
        const auto count = static_cast<int64_t>(scores.size());
        int64_t fell = -1, misses = 0;
        for (auto k = static_cast<int64_t>(seed) + direction; k >= 0 && k < count; k += direction) {
            if (scores[static_cast<size_t>(k)] >= level - kFall) {
                misses = 0;
            } else if (++misses > kMissesInside) {
                fell = k - direction * misses;
                break;
            }
        }
        if (fell < 0) return static_cast<size_t>(direction > 0 ? count - 1 : 0);
        int64_t k = fell;
        while (k != static_cast<int64_t>(seed) &&
               scores[static_cast<size_t>(k)] < level - kFallBegun)
            k -= direction;
        return static_cast<size_t>(k);
    };
    const size_t first = reach(-1), last = reach(+1);
    // A stretch that reaches the first or last frame mapped runs at least to the mapped edge.
    out.clipFrom = first == 0 ? lo : centre(first);
    out.clipTo = last + 1 == scores.size() ? hi : centre(last);
    out.found = true;
    return out;
}

BeatLine recordingBeats(const PlanarChannels& recording, uint32_t sampleRate, double from,
                        double to) {
    BeatLine line;
    if (recording.empty() || sampleRate == 0 || !(to - from >= kMinGridSeconds)) return line;
    const BeatGridEstimate grid = estimateBeatGridWithoutDownbeat(
        recording, sampleRate, from, to, kBeatGridDefaultBpm, kBeatGridDefaultTolerancePercent);
    if (!grid.valid || !(grid.bpm > 0.0)) return line;
    line.first = grid.firstBeatSeconds;
    line.period = 60.0 / grid.bpm;
    return line;
}

bool placeJoinInStretch(MatchEnd& join, bool isStart, const AgreeingStretch& stretch,
                        const BeatLine& beats, double inset) {
    if (!stretch.found || join.inferred) return false;
    // The bound the join must not pass, and the far edge it must not pass either.
    const double bound = isStart ? stretch.clipTo - inset : stretch.clipFrom + inset;
    const double edge = isStart ? stretch.clipFrom : stretch.clipTo;
    if (isStart ? join.clipTime <= bound : join.clipTime >= bound) return false;
    if (isStart ? bound < edge : bound > edge) return false; // too short to hold a join
    double place = bound;
    if (beats.period > 0.0) {
        // The beat at or before the bound for a start join, at or after it for an end join.
        const double n = (bound - beats.first) / beats.period;
        const double k = isStart ? std::floor(n) : std::ceil(n);
        const double beat = beats.first + k * beats.period;
        if (std::abs(k) < kMaxBeatsMoved && (isStart ? beat >= edge : beat <= edge)) place = beat;
    }
    const double moved = place - join.clipTime;
    join.clipTime = place;
    join.mixTime += moved * join.speed;
    return true;
}

bool placeJoinWhereMusicAgrees(MatchEnd& join, bool isStart, const PlanarChannels& mix,
                               const PlanarChannels& recording, uint32_t sampleRate) {
    if (join.inferred) return false;
    const AgreeingStretch stretch = agreeingStretch(mix, recording, sampleRate, join, isStart);
    if (!stretch.found) return false;
    const bool inside = isStart ? join.clipTime <= stretch.clipTo - kJoinInset
                                : join.clipTime >= stretch.clipFrom + kJoinInset;
    if (inside) return false;
    const BeatLine beats =
        isStart ? recordingBeats(recording, sampleRate,
                                 std::max(stretch.clipFrom, stretch.clipTo - kGridSeconds),
                                 stretch.clipTo)
                : recordingBeats(recording, sampleRate, stretch.clipFrom,
                                 std::min(stretch.clipTo, stretch.clipFrom + kGridSeconds));
    return placeJoinInStretch(join, isStart, stretch, beats, kJoinInset);
}

} // namespace quillbarrow::repair
