#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Where a note ends and where the next comes in, read on a level curve in dB per frame: the
// places a rest of the music begins and ends, as the judges of rests and left-out notes compare
// them bar against bar. Pure; any thread.
namespace quillbarrow::scan {

// A note ends at frame k0: the level falls this much from the loudest of the frames just before
// it to the louder of the two after it.
inline constexpr std::ptrdiff_t kNoteEndFrames = 3;
inline constexpr float kNoteEndDb = 8.0f;
// A note comes in at frame k: the level rises this much from the frame before within a frame.
inline constexpr float kNoteInDb = 10.0f;

// Whether a note ends at frame k0 of `level`; the caller keeps kNoteEndFrames ≤ k0 and k0 + 2
// inside the curve.
inline bool noteEndsAt(const std::vector<float>& level, std::ptrdiff_t k0) {
    const auto at = [&](std::ptrdiff_t k) { return level[static_cast<size_t>(k)]; };
    float before = at(k0 - kNoteEndFrames);
    for (std::ptrdiff_t k = k0 - kNoteEndFrames; k < k0; ++k) before = std::max(before, at(k));
    return before - std::max(at(k0 + 1), at(k0 + 2)) >= kNoteEndDb;
}

// Whether a note comes in at frame k of `level` (false where k or a frame either side lies
// outside it).
inline bool noteComesInAt(const std::vector<float>& level, std::ptrdiff_t k) {
    const auto n = static_cast<std::ptrdiff_t>(level.size());
    if (k < 1 || k + 1 >= n) return false;
    const auto at = [&](std::ptrdiff_t i) { return level[static_cast<size_t>(i)]; };
    return std::max(at(k), at(k + 1)) - at(k - 1) >= kNoteInDb;
}

} // namespace quillbarrow::scan
