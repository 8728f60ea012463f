#pragma once
// Waiting for the views' animations (a scroll the column animates) to end.
#include "support/event_waits.h"

namespace uitest {

// Delivers what is posted, then waits until no animation of any window runs, then delivers what
// their ends posted. False when one still runs at the hang deadline.
bool waitForAnimations();

} // namespace uitest
