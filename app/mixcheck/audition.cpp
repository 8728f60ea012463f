/*
 * Plays one rendered block at a time on its own player and lets the edit cursor follow it. A block
 * is checked, loaded, tied to the cursor through a frame map and then started. The published kind
 * also gates the cursor: the follower ignores playhead changes while no kind is set, so the caller
 * has to publish one for the cursor to move.
 */
#include "mixcheck/audition.h"

#include "base/published_setter.h"
#include "host/busy_gate.h"
#include "playback/playback_engine.h"
#include "playback/prepared_playback.h"

#include <algorithm>

namespace morrowdale {

Audition::Audition(BusyGate& gate, Cursor cursor, QObject* parent)
    : QObject(parent), gate_(gate), cursor_(std::move(cursor)), player_(new PlaybackEngine(this)) {}

Audition::~Audition() = default;

MORROWDALE_PUBLISHED_SETTER(Audition, setTransitionPreviewLoading, transitionPreviewLoading_,
                            transitionPreviewLoadingChanged)
MORROWDALE_PUBLISHED_SETTER(Audition, setTransitionPreviewKind, transitionPreviewKind_,
                            transitionPreviewKindChanged)
MORROWDALE_PUBLISHED_SETTER(Audition, setTransitionPreviewItemID, transitionPreviewItemID_,
                            transitionPreviewItemIDChanged)
MORROWDALE_PUBLISHED_SETTER(Audition, setTransitionHighlight, transitionHighlight_,
                            transitionHighlightChanged)
MORROWDALE_PUBLISHED_SETTER(Audition, setTransitionZoomToken, transitionZoomToken_,
                            transitionZoomTokenChanged)

void Audition::setTransitionApplying(bool applying) {
    transitionApplying_ = applying;
    gate_.setRepairSplicing(applying);
}

void Audition::stopTransitionPreview() {
    // Renewed first, so whatever reacts to the changes below already sees the old request as
    // outdated.
    transitionPreviewRequest_ = QUuid::createUuid();
    setTransitionPreviewLoading(false);
    setTransitionPreviewKind(std::nullopt);
    setTransitionPreviewItemID(std::nullopt);
    // Cut before the pause, so a playhead change sent by pausing cannot move the cursor.
    disconnect(cursorFollow_);
    player_->pause();
}

Result<void, Failure> Audition::play(const Result<ByteBlock>& rendered,
                                     std::function<int64_t(int64_t)> map) {
    // Both checks come before the load, so a failed block leaves the player untouched.
    if (!rendered) return Failure{QString::fromStdString(rendered.error().message)};
    auto prepared = PreparedPlayback::fromPCMBlock(rendered.value());
    if (!prepared) return Failure{prepared.error().message()};
    player_->load(std::move(prepared).value());
    if (map) followCursor(std::move(map));
    // Started last, so the follower is already connected for the first playhead change.
    player_->play(0);
    return {};
}

void Audition::followCursor(std::function<int64_t(int64_t)> map) {
    const int64_t total = cursor_.mixFrames();
    if (total < 1) return;
    disconnect(cursorFollow_);
    cursorFollow_ = connect(player_, &PlaybackEngine::playheadFrameChanged, this,
                            [this, map = std::move(map), total](qint64 frame) {
                                // The mix length was read once, when following began; a mapped
                                // frame of -200 is placed at 0 and one past the end at that
                                // length.
                                if (!transitionPreviewKind_) return;
                                cursor_.place(std::clamp<int64_t>(map(frame), 0, total));
                            });
}

} // namespace morrowdale
