/*
 * Looks up a finding's name and a moment's tempo, with a fallback for input out of range.
 */
#include "scan/scan_types.h"

#include <array>
#include <cmath>

namespace quillbarrow::scan {
namespace {

// Indexed by the values of Kind, so the order must follow that enum.
constexpr std::array<const char*, 9> kKindNames = {"silence",   "dropout",      "gap",
                                                   "loop",      "timing jump",  "beat clash",
                                                   "pitch dip", "tempo change", "false start"};

} // namespace

const char* kindName(int32_t kind) {
    if (kind < 0 || static_cast<size_t>(kind) >= kKindNames.size()) return "?";
    return kKindNames[static_cast<size_t>(kind)];
}

double windowTempoAt(const std::vector<double>& windowTempos, double seconds) {
    if (windowTempos.empty()) return 0.0;
    const double index = std::floor(seconds / kTempoWindowSeconds);
    if (!(index > 0.0)) return windowTempos.front(); // before the start, or NaN
    // Compared before the cast, which a huge index would overflow: with three windows, 95 s gives
    // 3 and reads the last.
    if (index >= static_cast<double>(windowTempos.size() - 1)) return windowTempos.back();
    return windowTempos[static_cast<size_t>(index)];
}

} // namespace quillbarrow::scan
