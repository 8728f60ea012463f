#pragma once

#include "scan/clash/clash_grid.h"
#include "scan/scan_types.h"

#include <cstddef>
#include <functional>
#include <vector>

// Clashes judged by the grid read across them: the passes that drop a clash on what the grid
// either side says share one reading of it. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether to drop `clash`, given the grid read across it and the end `readEnd` (seconds) of
// what that reading covered.
using ClashGridVerdict =
    std::function<bool(const Finding& clash, const GridAcross& grid, double readEnd)>;

// Removes from `clashes` the beat clashes at indices [first, end) for which `drop` holds, the
// grid read on the clash onset envelope `envelope` (values `u` seconds apart, tempos of
// `windowTempos`) from each clash's start to `reach` seconds past its end, within the audio.
void dropClashesByGridAcross(const std::vector<float>& envelope, double u,
                             const std::vector<double>& windowTempos, double reach,
                             Findings& clashes, size_t first, size_t end,
                             const ClashGridVerdict& drop);

} // namespace quillbarrow::scan
