#pragma once

namespace morrowdale {

class AudioDocument;
class EditRoad;
class NoticeSink;
class RunningFlows;
class ViewNavigation;

// What the mix check and transition repair reach around them: the loaded audio, the view state
// they point into (selection, cursor, beat grid, bar-1 marks, reveal), the edit road their fixes
// and splices go down, where they report to the user, and the count of running flows. The
// composition root fills it. GUI thread only.
struct MixCheckHost {
    AudioDocument& document;
    ViewNavigation& view;
    EditRoad& changes;
    NoticeSink& notices;
    RunningFlows& flows;
};

} // namespace morrowdale
