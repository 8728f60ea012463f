#pragma once

#include <span>

// Chooses the beat among harmonically related periods of an onset envelope. The
// autocorrelation peak of an envelope is often a multiple or a fraction of the beat: the
// spacing of a kick pattern, a bar of a half-time groove, or the off-beat hats of a slow
// four-on-the-floor track. Each candidate is rated by how well a pulse train on its beats and
// half-beats explains the envelope's onsets: the share of the onset energy that lies on the
// train, less a penalty for the share of pulses that find no onset. A train too slow leaves
// onsets unexplained; one too fast has empty pulses.
//
// Pure functions of their arguments, safe on any thread.
namespace quillbarrow::tempo {

// Onset peaks above a local floor: each value less the mean of the values within about half a
// second on either side, never below 0. Sustained sounds that raise the envelope for seconds
// then add nothing; only the rises that stand out of their neighbourhood remain.
void liftOnsets(std::span<const float> envelope, std::span<float> out);

// How well a pulse train of `period` envelope frames explains `onsets` (from liftOnsets). The
// envelope is rated in blocks of a few seconds, each with the phase that fits it best, so a
// slowly drifting or changing tempo is still followed; higher is better, about −0.5 … 1.
double pulseTrainFit(std::span<const float> onsets, double period);

} // namespace quillbarrow::tempo
