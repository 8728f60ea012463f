// The studio's own previews (a render, or four beats of a deck's source), the playhead that
// follows them every tick, and the two ways of moving deck B: by a delta, and onto A's kick.
#include "studio/studio_state.h"

#include "base/off_thread.h"

#include <QFutureWatcher>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace morrowdale {

namespace {

constexpr double kEndGuardSeconds = 0.1; // a preview never starts in a file's last tenth
constexpr double kAuditionBeats = 4.0;
constexpr double kSnapReachBeats = 0.6; // farthest kick pair snapping joins
constexpr double kSnapStepBeats = 0.9;  // smallest nudge that snaps
constexpr double kFollowLead = 0.15;    // where the window puts a playhead that left it
constexpr double kFollowEdge = 0.9;     // how far right the playhead may go before it jumps

const QString kNoKick = u"No nearby kick detected. Kept the manual position."_qs;

// The entry of `list` nearest to `target`; the earliest on a tie.
double nearest(const std::vector<double>& list, double target) {
    double best = list.front();
    for (double v : list)
        if (std::abs(v - target) < std::abs(best - target)) best = v;
    return best;
}

} // namespace

void StudioState::stopPreview() {
    ++previewGeneration_;
    followTimer_.stop();
    if (player_) {
        player_->stop();
        player_.reset();
    }
    playing_ = false;
    auditioningSource_ = false;
    emit changed();
}

QFuture<void> StudioState::startPlayback(const QString& path, std::optional<double> end,
                                         bool auditioning, double start) {
    stopPreview();
    if (beforePlaying_) beforePlaying_();
    std::shared_ptr<StudioPlayer> player(playerFactory_());
    const uint64_t generation = ++previewGeneration_;
    playing_ = true;
    auditioningSource_ = auditioning;
    emit changed();
    // The worker lets go of the player before it finishes, so the player (and the output it
    // attaches) always ends on this thread.
    auto reading = runOffThread([player, path]() mutable {
        const bool opened = player && player->open(path);
        player.reset();
        return opened;
    });
    // A watcher owned by this state, not a continuation with this state as its context: Qt
    // here posts such a continuation to its context even after the context has gone, so a read
    // still running when the studio (or the application) ends would touch a destroyed object.
    // The watcher goes with the state, and the promise it holds then ends the returned future
    // as cancelled.
    const auto begin = [this, player, generation, end, start](bool opened) {
        if (generation != previewGeneration_) return; // stopped or replaced meanwhile
        if (!opened) {
            playing_ = false;
            auditioningSource_ = false;
            message_ = u"Could not play the render."_qs;
            emit changed();
            return;
        }
        player->attach();
        const double from = std::isfinite(start) ? start : 0.0;
        player->setPosition(std::max(std::min(from, player->duration() - kEndGuardSeconds), 0.0));
        if (!player->play()) {
            playing_ = false;
            auditioningSource_ = false;
            message_ = u"Could not start playback."_qs;
            emit changed();
            return;
        }
        player_ = player;
        playhead_ = previewPlayhead(player_->position());
        followEnd_ = end;
        loopStart_ = player_->position();
        followTimer_.start();
        emit changed();
    };
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, begin, done] {
        watcher->deleteLater();
        begin(watcher->future().isValid() && watcher->future().resultCount() > 0 &&
              watcher->result());
        done->finish();
    });
    watcher->setFuture(reading);
    return done->future();
}

double StudioState::previewPlayhead(double position) const {
    return auditioningSource_
               ? sourceTimelineOrigin_ + (position - sourcePlaybackOrigin_) / sourceSpeed_
               : position;
}

void StudioState::followTick() {
    if (!player_) {
        followTimer_.stop();
        return;
    }
    const double position = player_->position();
    playhead_ = previewPlayhead(position);
    if (followPlayhead_) {
        const double span = visibleSpan();
        const double s = timelineStart_;
        if (playhead_ < s || playhead_ >= s + kFollowEdge * span)
            timelineStart_ =
                std::max(std::min(playhead_ - kFollowLead * span, timelineLength() - span), 0.0);
    }
    const double duration = player_->duration();
    const double limit = std::min(followEnd_.value_or(duration), duration);
    if (player_->isPlaying() && position < limit) {
        emit changed();
        return;
    }
    if (loopPreview_) {
        player_->setPosition(loopStart_);
        player_->play();
        emit changed();
        return;
    }
    stopPreview();
}

QFuture<void> StudioState::auditionDeck(Deck deck) {
    const auto& info = track(deck);
    if (!info) return QtFuture::makeReadyFuture();
    const double s = std::max(sourceTime(deck, previewStart_), 0.0);
    const double speed = deckSpeed(deck);
    sourcePlaybackOrigin_ = s;
    sourceTimelineOrigin_ = previewStart_;
    sourceSpeed_ = speed;
    QFuture<void> starting =
        startPlayback(info->url, s + speed * kAuditionBeats * beatSeconds(), true, s);
    playhead_ = previewStart_;
    emit changed();
    return starting;
}

void StudioState::nudgeB(double delta) {
    const bool snap = snapToKicks_ && std::abs(delta) >= kSnapStepBeats * beatSeconds();
    snapBToKick(snap, effectiveBShift() + delta);
}

void StudioState::snapBToKick(bool snap, double shift) {
    std::optional<QString> note;
    if (snap && trackA_ && trackB_) {
        const double e = bEntrySeconds();
        const double speedA = deckSpeed(Deck::a), speedB = deckSpeed(Deck::b);
        std::vector<double> kicksA, kicksB;
        kicksA.reserve(trackA_->kickTimes.size());
        kicksB.reserve(trackB_->kickTimes.size());
        for (double k : trackA_->kickTimes)
            kicksA.push_back(e + (k - spec_.a.phraseStart) / speedA);
        for (double k : trackB_->kickTimes)
            kicksB.push_back(shift + e + (k - spec_.b.phraseStart) / speedB);
        const double reference = std::min(aEndSeconds(), std::max(previewStart_, e));
        if (kicksA.empty() || kicksB.empty()) {
            note = kNoKick;
        } else {
            const double kA = nearest(kicksA, reference);
            const double kB = nearest(kicksB, kA);
            if (std::abs(kA - kB) <= kSnapReachBeats * beatSeconds()) {
                shift += kA - kB;
                note = snapMessageStart() +
                       QString::asprintf(" A’s kick at %.3f s (%+.0f ms).", kA, shift * 1000.0);
            } else {
                note = kNoKick;
            }
        }
    }
    TransitionSpec next = spec_;
    next.bShiftSeconds = shift;
    setSpec(next);
    next.autoAlign = false;
    setSpec(std::move(next));
    // After the move, which drops an earlier snap's note.
    if (note) {
        message_ = note;
        emit changed();
    }
}

} // namespace morrowdale
