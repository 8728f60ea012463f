#pragma once

#include "base/frame_range.h"

#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

namespace morrowdale {

// The visible part of the waveform.
struct WaveformViewport {
    int64_t totalFrames = 0;
    int64_t startFrame = 0;
    double framesPerPixel = 1.0;
    bool operator==(const WaveformViewport&) const = default;
};

// A selected frame range.
struct WaveformSelection {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    bool operator==(const WaveformSelection&) const = default;
};

// The pending fix proposal of the mix check.
struct ProposedCut {
    enum class TrimEdge { leading, trailing };
    struct Cut {
        bool operator==(const Cut&) const = default;
    };
    struct Shift {
        int64_t deltaFrames = 0;
        int64_t sourceStart = 0;
        bool operator==(const Shift&) const = default;
    };
    struct Trim {
        TrimEdge edge = TrimEdge::leading;
        bool operator==(const Trim&) const = default;
    };
    struct Splice {
        double score = 0.0;
        double bass = 0.0;
        double mids = 0.0;
        double bpm = 0.0;
        bool operator==(const Splice&) const = default;
    };
    using Mode = std::variant<Cut, Shift, Trim, Splice>;

    QUuid issueID;
    FrameRange range;
    double fadeSeconds = 0.0;
    std::optional<double> joinMatch;
    int64_t beatsRemoved = 0;
    bool onGrid = false;
    Mode mode;
    // The waveform revision the proposal's frames belong to: after any other change of the
    // audio the frames name another stretch, so the proposal may no longer be applied.
    int64_t revision = 0;
    bool operator==(const ProposedCut&) const = default;
};

// One undoable wave edit: the engine checkpoint taken before it and the view state to restore.
struct WaveformEditCheckpoint {
    enum class Kind { cut, paste, deleteRange, replaceTransition, shift, trim, splice };

    int64_t checkpointID = 0;
    int64_t totalFrames = 0;
    int64_t playheadFrame = 0;
    int64_t editCursorFrame = 0;
    std::optional<WaveformSelection> selection;
    Kind kind = Kind::cut;
    // The repair a replaceTransition edit spliced in: its row follows the undo and the redo.
    std::optional<QUuid> repairID;
    bool operator==(const WaveformEditCheckpoint&) const = default;
};

// What the audition player is playing.
struct TransitionPreviewKind {
    struct Join {
        bool ending = false;
        bool operator==(const Join&) const = default;
    };
    struct Window {
        bool ending = false;
        bool replacement = false;
        bool operator==(const Window&) const = default;
    };
    struct Cut {
        bool operator==(const Cut&) const = default;
    };
    std::variant<Join, Window, Cut> value;
    bool operator==(const TransitionPreviewKind&) const = default;
};

} // namespace morrowdale
