#pragma once

#include <cstdint>
#include <span>

// A hand on the platter or a brake bends the whole record: bass, mids and drums move by the same
// cents, and the stretch's spectrum, read band by band against the music either side, shows that
// depth. A splice that moved the beats, or another track's notes over a false start, make the
// shift track read a bend and the beats move, yet no band of the stretch lies at the bend's depth.
namespace quillbarrow::scan {

// The shift (cents, > 0 higher) of the low band (150–700 Hz) and of the high band (700 Hz up to
// 4.5 kHz or the Nyquist) of the averaged spectrum over [from, to) against that over
// [refFrom, refTo). A band is valid where its shift search matched at 0.5 or more.
struct BandShift {
    double lowCents = 0.0;
    double highCents = 0.0;
    bool lowValid = false;
    bool highValid = false;
    bool lowRead = false; // the shift search ran and matched at all
    bool highRead = false;
};

BandShift bandShift(std::span<const float> samples, uint32_t rate, double from, double to,
                    double refFrom, double refTo);

// Whether either band, against either side, reads the bend's cents (signed) within half of them
// (or 40 cents), at any match: a whole record bent shows its depth in one band or the other; a
// splice, a new sound or a part moving against the rest reads elsewhere in all four.
bool bandsShowBend(std::span<const float> samples, uint32_t rate, double from, double to,
                   double cents);

} // namespace quillbarrow::scan
