#pragma once

#include "scan/clash/clash_grid.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// A clash on a kept grid whose added phases lie in the low band alone. Another deck's drums laid
// over a track bring their whole kit: the onsets they add at phases the music either side does
// not play show above 2200 Hz (their hats, the noise of their snares) as well as below 180 Hz
// (their kicks), and even its kicks alone add as much from 180 to 2200 Hz (their body and click)
// as below. A track that changes its own low end on its grid (kicks on the one and three of a
// half-time section, a filter sweep leaving the bass onsets to stand out) reshapes its onsets
// below 180 Hz and leaves its hats and snares where they were: it adds hardly any onset strength
// above 2200 Hz and clearly less from 180 to 2200 Hz than below. The added strength is read against
// the sides' level, not the stretch's own: a stretch that loses some of its hits (the kicks a
// half-time bar leaves out, the highs a sweep takes away) weighs the rest more in its own fold
// without playing anything new. Such a stretch is reported below the confidence of a clash heard.
// Pure functions; any thread.
namespace quillbarrow::scan {

// The onset strength a stretch [start, end) (seconds) adds over the music either side, at each
// phase of the beat above the higher side there (a bin either way), the mean over the beat
// against the sides' mean: `onsets` (values `u` seconds apart, the first the audio's value
// `origin`) folded on the beat of the window tempos, the sides read where readGridAcross reads
// them. −1 where a side leaves the values or lacks a tempo, or the sides are silent.
double addedOnsetStrength(const std::vector<float>& onsets, size_t origin, double u, double start,
                          double end, const std::vector<double>& windowTempos);

// Whether a stretch on a kept grid adds onsets below 180 Hz alone: the grid of all bands together
// (`grid`) reads one tempo, the bars after it match those before where they were (at least 0.6)
// and fit no moved grid clearly better, the stretch adds a phase to them (at least 0.06), and of
// the onset strength the stretch adds (addedOnsetStrength), the band from 180 to 2200 Hz (`mid`)
// adds under 0.8 and the band above 2200 Hz (`high`) under 0.3 of what the band below 180 Hz
// (`low`, at least 0.06) adds.
bool addedInTheLowsAlone(const GridAcross& grid, double low, double mid, double high);

// The confidence a clash whose added onsets lie in the low band alone keeps at most.
inline constexpr double kLowsAloneClashConfidence = 0.5;

// Lowers to kLowsAloneClashConfidence each beat clash from index `firstClash` of `findings`
// above it whose stretch (read `reach` seconds past its end, at most up to `readEnd`)
// addedInTheLowsAlone reads so (the grid read on the clash onset envelope `envelope`, values `u`
// seconds apart at `windowTempos`; the bands on the rises of the mono audio over `riseHops` hops
// of `hop` samples). A clash that meets one of `supported`, when given (drums heard apart, a
// transition whose overlap moved the grid), is left as it is.
void lowerClashesAddingLowsAlone(std::span<const float> mono, uint32_t rate, int32_t hop,
                                 int32_t riseHops, const std::vector<float>& envelope, double u,
                                 const std::vector<double>& windowTempos, double reach,
                                 double readEnd, size_t firstClash, Findings& findings,
                                 const std::vector<std::pair<double, double>>* supported = nullptr);

} // namespace quillbarrow::scan
