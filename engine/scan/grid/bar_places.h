#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

// The music's own pattern comes back at the same place of the bar: a fall or a rest that the
// music makes itself sounds alike one or more bars away, where a defect of the mix does not.
namespace quillbarrow::scan {

// Whether frames [start, end) find their like at the same place `bars` bars before or after
// (each count in `bars`, either side, `slack` frames either way for the tempo's rounding): at
// one such place `alike(j, k)` holds for at least `share` of the frames j, k being frame j moved
// there. A frame moved outside [0, frames) is unlike. Only places where `placeFits(k0)` holds
// are tried, k0 being `start` moved there.
template <typename Alike, typename PlaceFits>
bool alikeAtBarPlaces(size_t start, size_t end, size_t frames, double barFrames,
                      std::span<const int> bars, int slack, double share, Alike&& alike,
                      PlaceFits&& placeFits) {
    const auto n = static_cast<std::ptrdiff_t>(frames);
    const auto length = static_cast<double>(end - start);
    for (const int count : bars)
        for (const int side : {-1, 1}) {
            const auto shift = static_cast<std::ptrdiff_t>(std::llround(side * count * barFrames));
            for (int s = -slack; s <= slack; ++s) {
                if (!placeFits(static_cast<std::ptrdiff_t>(start) + shift + s)) continue;
                size_t same = 0;
                for (size_t j = start; j < end; ++j) {
                    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(j) + shift + s;
                    if (k >= 0 && k < n && alike(j, static_cast<size_t>(k))) ++same;
                }
                if (static_cast<double>(same) >= share * length) return true;
            }
        }
    return false;
}

template <typename Alike>
bool alikeAtBarPlaces(size_t start, size_t end, size_t frames, double barFrames,
                      std::span<const int> bars, int slack, double share, Alike&& alike) {
    return alikeAtBarPlaces(start, end, frames, barFrames, bars, slack, share,
                            std::forward<Alike>(alike), [](std::ptrdiff_t) { return true; });
}

} // namespace quillbarrow::scan
