#pragma once

#include "scan/scan_types.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// How a beat clash is reported, whichever reading found it: the phase test's windows, a drifting
// deck, a grid moved across a transition or another deck's drums winning the grid.
namespace quillbarrow::scan {

// The phase test's windows: each reads 8 s of the mix, and they start 4 s apart.
inline constexpr double kClashWindowSeconds = 8.0;
inline constexpr double kClashWindowStepSeconds = 4.0;

// The confidence of a clash heard for `seconds`: a quarter for each 4 s (one step of the phase
// test's windows), at most 1.
double clashConfidence(double seconds);

// "two beat phases for N s".
std::string clashNote(double seconds);

// A beat clash over [start, end) seconds at the confidence of its length.
Finding clashOver(double start, double end);

// Whether a beat clash among findings[first, last) meets [start, end] seconds.
bool clashFoundOver(const Findings& findings, size_t first, size_t last, double start, double end);

// Whether `clash` meets one of `spans` ([start, end] seconds), ends touching included.
bool clashMeetsAny(const Finding& clash, const std::vector<std::pair<double, double>>& spans);

// Whether `clash` spans exactly one of `spans` (start, end seconds): a run recorded when it was
// reported, still as it was.
bool clashIsOneOf(const Finding& clash, const std::vector<std::pair<double, double>>& spans);

} // namespace quillbarrow::scan
