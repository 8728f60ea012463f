#pragma once

#include <cstdint>
#include <span>

// Whether a quiet stretch still holds music. A mix that lost its signal leaves digital zero or
// the noise floor of the chain: a spectrum without lines. A breakdown faded far down leaves its
// pad or its drone under the silence level, and a held note is a spectral line that stays at one
// frequency from one short spectrum to the next. Pure; any thread.
namespace quillbarrow::scan {

// Whether [from, to) s of `samples` holds a tone that lasts: a spectral peak standing well over
// the spectrum around it at the same frequency in nearly every short spectrum of the stretch.
// False on digital zero, on noise, and on stretches too short to judge.
bool holdsSteadyTone(std::span<const float> samples, uint32_t rate, double from, double to);

} // namespace quillbarrow::scan
