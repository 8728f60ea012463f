#pragma once

#include <QList>

#include <cstdint>

namespace morrowdale {

// Operations on overview peaks: flat arrays of (minimum, maximum) float pairs, one pair per bin,
// the bins spread evenly over the whole audio. The views cut and resample them for what they
// draw; the wave edits patch them in place (remove the bins of a cut range, insert the bins of
// pasted audio) so the waveform follows an edit at once, until the engine's exact peaks arrive.
// Pure functions of their arguments; odd trailing values are ignored where bins are counted.

// The bins ⌊a ÷ T × n⌋ up to ⌊b ÷ T × n⌋ of n bins over T frames; the input unchanged when T ≤ 0,
// it holds fewer than two values, that bin range is empty or it is the whole array.
QList<float> slicePeaks(const QList<float>& peaks, int64_t a, int64_t b, int64_t totalFrames);

// `peaks` in `bins` bins: each target bin holds the smallest minimum and the largest maximum of
// the source bins it covers (both starting from 0). Empty for `bins` ≤ 0 or fewer than two
// values; the input itself when the count already matches.
QList<float> resamplePeaks(const QList<float>& peaks, int64_t bins);

// `peaks` without the bins that cover frames [lo, hi) of `totalFrames`: first = ⌊lo ÷ T × n⌋ (at
// least 0), last = ⌈hi ÷ T × n⌉ (at most n). Unchanged when T ≤ 0, there are fewer than two
// values, lo ≥ hi or the bin range is empty.
QList<float> removePeakBins(const QList<float>& peaks, int64_t lo, int64_t hi, int64_t totalFrames);

// `peaks` with the bins of `insertedFrames` frames of pasted audio inserted at frame `at` of
// `totalFrames`: `clipPeaks` when not empty, otherwise max(k, 1) silent bins, k being the pasted
// share of the n bins rounded (halves away from zero). The insert position is at ÷ T × n, rounded
// the same way and held to 0 … n. Unchanged when `insertedFrames` ≤ 0 or T ≤ 0.
QList<float> insertPeakBins(const QList<float>& peaks, const QList<float>& clipPeaks,
                            int64_t insertedFrames, int64_t at, int64_t totalFrames);

} // namespace morrowdale
