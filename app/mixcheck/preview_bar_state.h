#pragma once

#include "base/app_environment_values.h"
#include "base/transition_match.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// What the transition preview bar shows of the audition playing in the preview player: the
// labels of what is heard before and after the join, what is heard now, the progress and where
// the join lies. A plain value, computed afresh at every redraw.
struct PreviewBarState {
    // What the bar is computed from.
    struct Input {
        std::optional<TransitionPreviewKind> kind;
        bool loading = false;
        bool playing = false;
        int64_t playheadFrame = 0;
        int64_t totalFrames = 0;
        double sampleRate = 0.0;
        // The auditioned repair's match (window auditions and a beginning join that lies less
        // than three seconds into the mix need it); none for a fix proposal's cut.
        std::optional<TransitionMatch> match;
    };

    bool visible = false;
    bool waiting = false;
    double progress = 0.0;              // 0 … 1
    std::optional<double> joinFraction; // where the join lies, 0 … 1
    bool beforeJoin = true;
    QString left;
    QString middle;
    QString right;

    static PreviewBarState of(const Input& input);
    // "%02d:%06.3f": 61.25 s reads 01:01.250.
    static QString clock(double seconds);

    bool operator==(const PreviewBarState&) const = default;
};

} // namespace morrowdale
