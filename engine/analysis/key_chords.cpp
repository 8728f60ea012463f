#include "analysis/key_chords.h"

#include <algorithm>
#include <vector>

namespace quillbarrow::key {

namespace {

// Frames summed either side of a frame before its chord is named (five frames, about a second
// at the chroma's hop of 186 ms): one frame holds a stab or a passing note more than a chord.
constexpr size_t kSmoothFrames = 2;
// A frame names a chord only where its summed chroma holds at least this share of the median
// frame's: frames of drums alone, of a breakdown's riser or of silence name none.
constexpr double kMinFrameShare = 0.1;
// The semitones above a triad's root of its third (major, minor) and its fifth.
constexpr int kThird[] = {4, 3};
constexpr int kFifth = 7;
// The opening chord is the first to hold this many frames running (about three quarters of a
// second): a stab or a chord cut short at the start of the stretch is not its opening.
constexpr size_t kOpeningFrames = 4;
// A chord takes part in a cadence once it holds this many frames running (about half a second):
// a passing chord or a chord misread for a frame or two between two others does not.
constexpr size_t kCadenceFrames = 3;
// The roots of a key signature's major triads (its major key's I, IV and V) and of its minor ones
// (ii, iii and vi), in semitones above its major key's root.
constexpr int kMajorTriadSteps[] = {0, 5, 7};
constexpr int kMinorTriadSteps[] = {2, 4, 9};

// The chord each frame names: a triad's index, or -1.
std::vector<int> chordLabels(std::span<const FrameChroma> frames) {
    const size_t n = frames.size();
    std::vector<int> labels(n, -1);
    if (n == 0) return labels;
    std::vector<FrameChroma> summed(n);
    std::vector<double> energy(n);
    for (size_t j = 0; j < n; ++j) {
        FrameChroma s{};
        const size_t from = j > kSmoothFrames ? j - kSmoothFrames : 0;
        const size_t to = std::min(n, j + kSmoothFrames + 1);
        for (size_t i = from; i < to; ++i)
            for (int pc = 0; pc < kPitchClasses; ++pc) s[pc] += frames[i][pc];
        summed[j] = s;
        for (const float v : s) energy[j] += v;
    }
    std::vector<double> sorted = energy;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double floor = kMinFrameShare * *middle;
    for (size_t j = 0; j < n; ++j) {
        if (!(energy[j] > floor)) continue;
        const FrameChroma& c = summed[j];
        int best = -1;
        double most = 0.0, second = 0.0;
        for (int mode = 0; mode < 2; ++mode)
            for (int root = 0; root < kPitchClasses; ++root) {
                const double held = c[root] + c[(root + kThird[mode]) % kPitchClasses] +
                                    c[(root + kFifth) % kPitchClasses];
                if (held > most) {
                    second = most;
                    most = held, best = mode * kPitchClasses + root;
                } else {
                    second = std::max(second, held);
                }
            }
        // A frame whose best triads tie (a lone note, a bare fifth) names no chord.
        if (best < 0 || !(most > second)) continue;
        labels[j] = best;
    }
    return labels;
}

} // namespace

Chords chordsOf(std::span<const FrameChroma> frames) {
    Chords chords;
    const auto labels = chordLabels(frames);
    double named = 0.0;
    int held = -1; // the last chord that held long enough to take part in a cadence
    size_t run = 0;
    for (size_t j = 0; j < labels.size(); ++j) {
        const int c = labels[j];
        run = c >= 0 && j > 0 && c == labels[j - 1] ? run + 1 : 1;
        if (c < 0) continue;
        chords.times[size_t(c)] += 1.0;
        named += 1.0;
        if (chords.opening < 0 && run >= kOpeningFrames) chords.opening = c;
        if (run != kCadenceFrames || c == held) continue;
        if (held == (c % kPitchClasses + kFifth) % kPitchClasses) ++chords.cadences[size_t(c)];
        held = c;
    }
    if (named > 0.0)
        for (double& t : chords.times) t /= named;
    return chords;
}

double signatureChordTime(const Chords& chords, int majorRoot) {
    double time = 0.0;
    for (const int step : kMajorTriadSteps)
        time += chords.times[size_t((majorRoot + step) % kPitchClasses)];
    for (const int step : kMinorTriadSteps)
        time += chords.times[size_t(kPitchClasses + (majorRoot + step) % kPitchClasses)];
    return time;
}

} // namespace quillbarrow::key
