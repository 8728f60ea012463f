#pragma once

#include "base/outcome.h"

#include <QString>

namespace morrowdale {

class StudioState;

// Copies the current render to `destination` and reports it in the studio's message ("Saved
// <name>." or the error's text). The copy goes to a temporary file beside the destination that
// replaces it only once complete, so a failed copy leaves an existing file as it was; the render
// itself is never a destination. Without a current render nothing happens (refused).
Outcome<> saveRenderAs(StudioState& studio, const QString& destination);

} // namespace morrowdale
