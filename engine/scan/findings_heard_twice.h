#pragma once

#include "scan/scan_types.h"

// One event of the mix that two detectors read: the one that reads it better keeps it. A gap that
// overlaps a silence is the silence's edge. A false start over a loop the loop detector is sure
// of is that loop heard in the level: a beat or two repeated over and over lifts the mids for as
// long as it runs and lets them fall back when the track goes on. Pure functions; any thread.
namespace quillbarrow::scan {

// Whether `f` is `other` read again by a detector that reads it worse.
bool heardInOther(const Finding& f, const Finding& other);

// Removes from `findings` every finding that heardInOther holds for some other of `findings`.
// The order of what is kept is kept.
void dropFindingsHeardTwice(Findings& findings);

} // namespace quillbarrow::scan
