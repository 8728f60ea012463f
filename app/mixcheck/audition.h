#pragma once

#include "base/app_environment_values.h"
#include "base/engine_values.h"
#include "base/frame_range.h"
#include "base/result.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace morrowdale {

class BusyGate;
class PlaybackEngine;

// The one audition of a fix or a repair at a time, and the transition the user is working on.
// It owns the audition player and publishes what plays (`transitionPreviewKind`, the item it
// belongs to, whether its block is still rendering), the transition marked on the waveform
// (`transitionHighlight`, with a token the window zooms to on each change) and whether a fix or
// a repair is being spliced in (`transitionApplying`, which locks edits at the busy gate like an
// agent step). The mix check and transition repair start auditions here; views read it. Every
// setter sends its change signal on every assignment. GUI thread only.
class Audition : public QObject {
    Q_OBJECT

  public:
    // Where the edit cursor may go while an audition plays: the mix's length in frames, and the
    // move of the cursor itself.
    struct Cursor {
        std::function<int64_t()> mixFrames;
        std::function<void(int64_t)> place;
    };

    Audition(BusyGate& gate, Cursor cursor, QObject* parent = nullptr);
    ~Audition() override;

    // The player of auditions (not the mix's).
    PlaybackEngine& transitionPreviewPlayback() const { return *player_; }

    // --- Published state ---
    bool transitionPreviewLoading() const { return transitionPreviewLoading_; }
    const std::optional<TransitionPreviewKind>& transitionPreviewKind() const {
        return transitionPreviewKind_;
    }
    const std::optional<QUuid>& transitionPreviewItemID() const { return transitionPreviewItemID_; }
    const std::optional<FrameRange>& transitionHighlight() const { return transitionHighlight_; }
    int64_t transitionZoomToken() const { return transitionZoomToken_; }
    bool transitionApplying() const { return transitionApplying_; }

    void setTransitionPreviewLoading(bool value);
    void setTransitionPreviewKind(std::optional<TransitionPreviewKind> value);
    void setTransitionPreviewItemID(std::optional<QUuid> value);
    void setTransitionHighlight(std::optional<FrameRange> value);
    void setTransitionZoomToken(int64_t value);
    // A fix or a repair being spliced in locks edits like an agent step.
    void setTransitionApplying(bool applying);

    // The request the audition now playing (or rendering) belongs to; a stop makes a new one, so
    // a rendering that finishes after it is dropped.
    const QUuid& transitionPreviewRequest() const { return transitionPreviewRequest_; }
    // Stops the audition: nothing plays or renders, the cursor stays where it is.
    void stopTransitionPreview();
    // Plays a rendered block from its start, the edit cursor following it through `map` (mix
    // frame of a block frame; none leaves the cursor as it is). Fails with the text of the error
    // when the block did not render or does not load; nothing plays then.
    Result<void, Failure> play(const Result<ByteBlock>& rendered,
                               std::function<int64_t(int64_t)> map);

  signals:
    void transitionPreviewLoadingChanged();
    void transitionPreviewKindChanged();
    void transitionPreviewItemIDChanged();
    void transitionHighlightChanged();
    void transitionZoomTokenChanged();

  private:
    // Moves the edit cursor with the player's playhead through `map`, held to the mix.
    void followCursor(std::function<int64_t(int64_t)> map);

    BusyGate& gate_;
    Cursor cursor_;
    PlaybackEngine* player_ = nullptr; // child
    bool transitionPreviewLoading_ = false;
    std::optional<TransitionPreviewKind> transitionPreviewKind_;
    std::optional<QUuid> transitionPreviewItemID_;
    std::optional<FrameRange> transitionHighlight_;
    int64_t transitionZoomToken_ = 0;
    bool transitionApplying_ = false;
    QUuid transitionPreviewRequest_ = QUuid::createUuid();
    QMetaObject::Connection cursorFollow_;
};

} // namespace morrowdale
