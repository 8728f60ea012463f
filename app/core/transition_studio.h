#pragma once

#include "base/flow.h"
#include "base/outcome.h"
#include "studio/studio_state.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace morrowdale {

class AudioDocument;
class Audition;
class HostBridge;
class NoticeSink;
class PlaybackEngine;
class RunningFlows;
class TrackAnalysis;

// The Transition Studio's operations over its state: analysing a deck's file, rendering the
// transition through the engine, handing a rendering on to the repair list, whether the sheet is
// shown, and keeping the studio's preview and the application's players from playing over each
// other (the sheet pauses the mix when shown and stops its preview when dismissed). GUI thread
// only.
class TransitionStudio : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        StudioState& state;
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        PlaybackEngine& playback;
        Audition& audition;
        TrackAnalysis& analysis;
        NoticeSink& notices;
        RunningFlows& flows;
        // The length of the open mix, in frames.
        std::function<int64_t()> totalFrames;
        // Whether a mix is being opened now.
        std::function<bool()> isOpeningAudio;
    };

    explicit TransitionStudio(Parts parts, QObject* parent = nullptr);

    bool showStudio() const { return showStudio_; }
    // Sends showStudioChanged.
    void setShowStudio(bool value);

    // Analyses `path` for `deck` and seeds the deck's file, cue and tempo (and the transition's
    // tempo while it has none). Refused, changing nothing, while either deck is being analysed;
    // failed with the engine's text, decks and transition settings kept.
    QCoro::Task<Outcome<>> loadStudioDeck(QString path, StudioState::Deck deck);
    // Renders the studio's transition to a fresh file in the private render folder and stores
    // it with its summary; with `addToRepairs` the file is handed on as a repair recording. The
    // completion runs (before `rendering` clears) only for a render of the transition settings
    // still current. Refused without both decks or while a render runs; failed with the engine's
    // text, or with the settings-changed notice when the transition settings changed meanwhile.
    QCoro::Task<Outcome<StudioRenderResult>>
    renderStudioTransition(bool addToRepairs,
                           std::function<void(const StudioRenderResult&)> completion = {},
                           bool finer = false);
    // Hands an audio clip to the repair list: refused with a toast while a mix is opening or when
    // none is open; otherwise `transitionRepairRecordingReady` carries the path on.
    Outcome<> addTransitionRepairFromFile(const QString& path);

  signals:
    void showStudioChanged();
    // A rendered transition (or any clip) is ready to be added to the repair list as a
    // recording and matched against the open mix.
    void transitionRepairRecordingReady(const QString& path);

  private:
    void installSubscriptions();

    Parts parts_;
    bool showStudio_ = false;
};

} // namespace morrowdale
