#pragma once

#include "studio/studio_results.h"

#include <QString>

namespace morrowdale {

// Why a studio render may not become a repair: one that runs past the end of a deck would splice
// its silent end into the mix. Empty when it may.
inline QString studioRepairRefusal(const StudioRenderResult& result) {
    if (result.warning.isEmpty()) return {};
    return result.warning +
           QStringLiteral(" Not added as a repair, whose silent end would go into the mix: move "
                          "that track's phrase start earlier or shorten the transition.");
}

} // namespace morrowdale
