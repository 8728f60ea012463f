#pragma once

#include "base/result.h"
#include "studio/studio_player.h"
#include "studio/studio_results.h"
#include "studio/transition_spec_value.h"

#include <QFuture>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace morrowdale {

// The Transition Studio's model, one per process, kept by the application state for its whole
// life: the transition being designed, the two decks' analyses, the render state and its last
// result, the one status line, the timeline view (zoom, scroll, cue point, preview range,
// selection, playhead) and the studio's own preview player. The sheet, the application state's
// studio operations and the control port all act through the same operations. GUI thread only;
// every assignment of a published field sends `changed`.
//
// Timeline seconds are the time axis of the transition and of its rendered file (0: deck A
// starts); source seconds are positions in one deck's own file. A beat is 60 ÷ effectiveBPM()
// seconds and a phrase 16 beats.
// How the note begins that a snap of B to a kick leaves.
inline QString snapMessageStart() {
    return QStringLiteral("B snapped to");
}

class StudioState : public QObject {
    Q_OBJECT

  public:
    enum class Deck { a, b };
    using Range = std::pair<double, double>; // closed, lower < upper

    explicit StudioState(QObject* parent = nullptr);
    ~StudioState() override;

    // --- Published fields ---
    const TransitionSpec& spec() const { return spec_; }
    const std::optional<StudioTrackInfo>& trackA() const { return trackA_; }
    const std::optional<StudioTrackInfo>& trackB() const { return trackB_; }
    const std::optional<StudioTrackInfo>& track(Deck deck) const {
        return deck == Deck::a ? trackA_ : trackB_;
    }
    const std::optional<Deck>& analyzing() const { return analyzing_; }
    bool rendering() const { return rendering_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<StudioRenderResult>& lastRender() const { return lastRender_; }
    const std::optional<TransitionSpec>& renderedSpec() const { return renderedSpec_; }
    bool playing() const { return playing_; }
    double timelineZoom() const { return timelineZoom_; }
    double timelineStart() const { return timelineStart_; }
    double previewStart() const { return previewStart_; }
    const std::optional<double>& previewEnd() const { return previewEnd_; }
    const std::optional<Range>& selection() const { return selection_; }
    bool snapToKicks() const { return snapToKicks_; }
    bool followPlayhead() const { return followPlayhead_; }
    double playhead() const { return playhead_; }
    bool loopPreview() const { return loopPreview_; }
    bool auditioningSource() const { return auditioningSource_; }

    // Stores the transition settings; a change stops the preview, and a render that no longer
    // describes it is let go (its file removed when the studio made it).
    void setSpec(TransitionSpec spec);
    void setLoopPreview(bool value);
    void setTrack(Deck deck, std::optional<StudioTrackInfo> info);
    void setAnalyzing(std::optional<Deck> deck);
    void setRendering(bool value);
    void setMessage(std::optional<QString> text);
    // Stores a finished render with the transition settings it was made from. A render file the
    // studio made and that is replaced is removed.
    void setRender(StudioRenderResult result, TransitionSpec from);
    void setTimelineStart(double seconds);
    void setTimelineZoomField(double zoom); // plain assignment ("Fit")
    void setPreviewStart(double seconds);
    void setPreviewEnd(std::optional<double> seconds);
    void setSelection(std::optional<Range> range);
    void setSnapToKicks(bool value);
    void setFollowPlayhead(bool value);

    // --- Edits of the controls that need more than a field ---
    // A typed tempo; one above kMaxStudioTempo (a beat of a few milliseconds) is refused with
    // the message "The tempo must be at most 1000 BPM." and the stored tempo stays. True when
    // stored.
    bool setTempo(double bpm);
    // "start A at": on, A starts in its source where the lead-in began (never before 0), so the
    // timeline does not move; off, the lead-in counts phrases again.
    void setSourceStart(bool on);
    // A typed start of A in its source, held within 0 … A's cue point.
    void setSourceStartSeconds(double seconds);

    // The render only while it was made from the current transition settings.
    std::optional<StudioRenderResult> currentRender() const;

    // --- Render files ---
    // A fresh "transition-<UUID>.wav" in the studio's private render folder (mode 0700, owned by
    // this user), or why no private folder can be had.
    static Result<QString, Failure> makeRenderURL();
    // The studio removes the files it rendered once they are no longer current. A file handed
    // elsewhere (to the repair list) is released so it stays; `adopt` marks a new one as ours.
    void adoptRenderFile(const QString& path);
    void releaseRenderFile(const QString& path);
    // Removes a render file the studio made (a render that was stale when it ended).
    void discardRenderFile(const QString& path);

    // --- View ---
    double visibleSpan() const;
    double visibleTimelineStart() const;
    void selectRange(double lower, double upper);
    void zoomToSelection();
    void setTimelineZoom(double zoom);

    // --- Geometry ---
    double effectiveBPM() const;
    double beatSeconds() const { return 60.0 / effectiveBPM(); }
    double deckSpeed(Deck deck) const;
    double bEntrySeconds() const;
    double swapSeconds() const;
    double aEndSeconds() const;
    double timelineLength() const;
    // B's effective shift: the current render's alignment while automatic alignment is on (or
    // unset), the manual shift otherwise.
    double effectiveBShift() const;
    double sourceTime(Deck deck, double timelineSeconds) const;
    // The timeline second of a deck's source second (kicks, phrase marks).
    double timelineTime(Deck deck, double sourceSeconds) const;
    void selectListenSection(const QString& name);
    void stepPhraseStart(Deck deck, int steps);

    // --- Preview ---
    void stopPreview();
    // Plays `path` from `start` to `end` (seconds of that file; none: to its end). The file is
    // read on a worker thread: the preview counts as playing from the call on, and the returned
    // future finishes once the output has started or the start has failed (message set). A stop
    // or another start meanwhile abandons this one.
    QFuture<void> startPlayback(const QString& path, std::optional<double> end, bool auditioning,
                                double start);
    // Four beats of the deck's source from the cue point.
    QFuture<void> auditionDeck(Deck deck);
    void nudgeB(double delta);
    void snapBToKick(bool snap, double shift);

    // The preview player maker (the real file player unless a test or bench gives another), and
    // what runs before any preview starts: the application state pauses its own players there,
    // so only one thing plays at a time.
    void setPlayerFactory(StudioPlayerFactory factory) { playerFactory_ = std::move(factory); }
    void setBeforePlaying(std::function<void()> hook) { beforePlaying_ = std::move(hook); }

    // The interval of the playhead-follow tick.
    static constexpr int kFollowTickMs = 30;

  signals:
    void changed();

  private:
    void followTick();
    // The timeline second the playhead shows at `position` seconds of the playing file.
    double previewPlayhead(double position) const;
    void removeIfOwned(const QString& path);
    void dropStaleRender();

    TransitionSpec spec_;
    std::optional<StudioTrackInfo> trackA_;
    std::optional<StudioTrackInfo> trackB_;
    std::optional<Deck> analyzing_;
    bool rendering_ = false;
    std::optional<QString> message_;
    std::optional<StudioRenderResult> lastRender_;
    std::optional<TransitionSpec> renderedSpec_;
    bool playing_ = false;
    double timelineZoom_ = 1.0;
    double timelineStart_ = 0.0;
    double previewStart_ = 0.0;
    std::optional<double> previewEnd_;
    std::optional<Range> selection_;
    bool snapToKicks_ = true;
    bool followPlayhead_ = true;
    double playhead_ = 0.0;
    bool loopPreview_ = false;
    bool auditioningSource_ = false;

    std::shared_ptr<StudioPlayer> player_;
    // Counts preview starts and stops: a file read for a start that is no longer the latest is
    // dropped.
    uint64_t previewGeneration_ = 0;
    QTimer followTimer_;
    std::optional<double> followEnd_;
    double loopStart_ = 0.0;
    double sourcePlaybackOrigin_ = 0.0;
    double sourceTimelineOrigin_ = 0.0;
    double sourceSpeed_ = 1.0;
    QStringList ownedRenders_;
    StudioPlayerFactory playerFactory_ = makeFileStudioPlayer;
    std::function<void()> beforePlaying_;
};

} // namespace morrowdale
