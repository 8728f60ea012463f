// The Transition Studio's operations of the application state: analysing a deck's file, rendering
// the transition through the engine, handing a rendering on to the repair list, and keeping the
// studio's preview and the application's players from playing over each other.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "core/notices.h"
#include "core/operation_support.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/mix_issue_report.h"
#include "playback/playback_engine.h"
#include "studio/studio_repair_refusal.h"

#include <QPointer>
#include <QUrl>

#include <cmath>

namespace morrowdale {

namespace {

// Runs the studio's two long operations, analysing a deck's track and rendering the transition, as
// coroutines on the engine bridge. Each marks the shared StudioState as busy, waits for the
// engine, checks that the application state still exists and then writes its result or an error
// message back. A deck's analysis sets that deck's part of the transition spec; a render works
// from a snapshot of the spec and is dropped if the spec changed meanwhile. A finished render can
// go on to the repair list, which then keeps its file.
constexpr double kToastSeconds = 2.0;
const QString kSettingsChanged =
    u"Settings changed. Preview again to hear the updated transition."_qs;

QString fileURL(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// "Rendered 64.5 s — B in at 00:16.0, lows swap at 00:32.0, A out by 00:48.5; kicks aligned by
// +12 ms; peak trimmed -1.3 dB."
QString renderSummary(const StudioRenderResult& r) {
    // The peak is mentioned only if it was lowered: a gain of -1.26 adds "; peak trimmed -1.3 dB",
    // while 0 adds nothing.
    const QString tail =
        r.guardGainDb < 0 ? QString::asprintf("; peak trimmed %.1f dB", r.guardGainDb) : QString();
    return QString::asprintf("Rendered %.1f s — B in at ", r.end) +
           MixIssueReport::formatTime(r.bEnter) + u", lows swap at "_qs +
           MixIssueReport::formatTime(r.swap) + u", A out by "_qs +
           MixIssueReport::formatTime(r.aEnd) +
           QString::asprintf("; kicks aligned by %+.0f ms", r.alignmentMs) + tail + u"."_qs;
}

// Keeps two decimals: 127.996 becomes 12799.6, rounds to 12800 and gives 128.0.
double roundedTempo(double bpm) {
    return std::round(bpm * 100.0) / 100.0;
}

} // namespace

// One analysis runs at a time, whichever deck it is for; a second request is refused as busy. The
// path is taken by value because the coroutine still needs it after the wait.
QCoro::Task<Outcome<>> AppEnvironment::loadStudioDeck(QString path, StudioState::Deck deck) {
    RunningFlow running(*flows_);
    QPointer<AppEnvironment> self(this);
    StudioState& studio = *studio_;
    if (studio.analyzing())
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, u"A deck is being analysed."_qs);
    studio.setAnalyzing(deck);
    studio.setMessage(std::nullopt);
    auto analysing = hostBridge_->analyzeTrack(fileURL(path));
    const Result<QBTrackAnalysis> answer = co_await analysing;
    // The studio is a child of this state, so the `studio` reference is dead once self is null.
    // Nothing of either may be touched before this test.
    if (!self) co_return Outcome<>::failed(u"The application closed."_qs);
    if (!answer) {
        const QString text = QString::fromStdString(answer.error().message);
        studio.setMessage(text);
        studio.setAnalyzing(std::nullopt);
        co_return Outcome<>::failed(text);
    }
    const StudioTrackInfo info = StudioTrackInfo::fromHost(path, *answer);
    studio.setTrack(deck, info);
    TransitionSpec spec = studio.spec();
    const auto& starts = info.phraseStarts;
    // Deck B starts at its second phrase: starts of 0, 15.5 and 31 give 15.5, and fewer than two
    // give 0. Deck A starts at its third phrase from the end, or 60 seconds before the end if it
    // has fewer than three; a 45-second track then gives max(-15, 0) = 0.
    if (deck == StudioState::Deck::b) {
        spec.b = {path.toStdString(), starts.size() >= 2 ? starts[1] : 0.0, info.bpm};
    } else {
        spec.a = {path.toStdString(),
                  starts.size() >= 3 ? starts[starts.size() - 3]
                                     : std::max(info.duration - 60.0, 0.0),
                  info.bpm};
    }
    studio.setSpec(spec);
    spec = studio.spec();
    // A tempo that is already set is kept. Otherwise deck A prefers the tempo found at the middle
    // of the open mix, if there is one, over the track's own; deck B uses its track's.
    if (spec.bpm <= 0) {
        double seed = info.bpm;
        if (deck == StudioState::Deck::a) {
            const double mix = analysis_->bpmAtFrame(view_->viewport().totalFrames / 2);
            if (mix > 0) seed = mix;
        }
        spec.bpm = roundedTempo(seed);
        studio.setSpec(spec);
    }
    studio.setAnalyzing(std::nullopt);
    co_return Outcome<>::done();
}

// The rendering flag is the guard against a second render, so each path that ends after it is set,
// while the state exists, must clear it again.
QCoro::Task<Outcome<StudioRenderResult>> AppEnvironment::renderStudioTransition(
    bool addToRepairs, std::function<void(const StudioRenderResult&)> completion, bool finer) {
    using Out = Outcome<StudioRenderResult>;
    RunningFlow running(*flows_);
    QPointer<AppEnvironment> self(this);
    StudioState& studio = *studio_;
    if (!studio.spec().hasBothTracks())
        co_return Out::refused(Out::Refusal::badArgument, u"Choose both decks first."_qs);
    if (studio.rendering())
        co_return Out::refused(Out::Refusal::busy, u"A transition is being rendered."_qs);
    studio.setRendering(true);
    studio.setMessage(std::nullopt);
    studio.stopPreview();
    const auto destination = StudioState::makeRenderURL();
    if (!destination) {
        studio.setMessage(destination.error().text);
        studio.setRendering(false);
        co_return Out::failed(destination.error().text);
    }
    studio.adoptRenderFile(*destination);
    // The spec can be edited during the wait, so a copy is sent to the engine and compared with
    // the current spec afterwards.
    const TransitionSpec rendered = studio.spec();
    auto rendering =
        hostBridge_->renderTransition(rendered.hostSpec(), fileURL(*destination), finer);
    const Result<QBRenderedTransition> answer = co_await rendering;
    if (!self) co_return Out::failed(u"The application closed."_qs);
    if (!answer) {
        const QString text = QString::fromStdString(answer.error().message);
        studio.discardRenderFile(*destination);
        studio.setMessage(text);
        studio.setRendering(false);
        co_return Out::failed(text);
    }
    StudioRenderResult result = StudioRenderResult::fromHost(*answer);
    if (result.url.isEmpty()) result.url = *destination;
    result.finer = finer;
    // The settings moved on while the engine worked, so this sound no longer matches them. The
    // file is discarded and the render is reported as failed, with no result stored.
    if (!(studio.spec() == rendered)) {
        studio.discardRenderFile(*destination);
        studio.setMessage(kSettingsChanged);
        studio.setRendering(false);
        co_return Out::failed(kSettingsChanged);
    }
    studio.setRender(result, rendered);
    studio.setMessage(result.warning.isEmpty() ? renderSummary(result)
                                               : renderSummary(result) + u" "_qs + result.warning);
    if (addToRepairs) {
        if (const QString refusal = studioRepairRefusal(result); !refusal.isEmpty()) {
            // The render stays to hear and save; the sheet stays open to say why.
            studio.setMessage(refusal);
            studio.setRendering(false);
            co_return Out::refused(Out::Refusal::badArgument, refusal);
        }
        addTransitionRepairFromFile(result.url);
    }
    // Runs while the rendering flag is still set, so a render asked for from inside it is refused
    // as busy. It may also destroy the state, hence the test of self on the next line.
    if (completion) completion(result);
    if (self) studio.setRendering(false);
    co_return Out::done(result);
}

Outcome<> AppEnvironment::addTransitionRepairFromFile(const QString& path) {
    // Tested before the missing audio, so that during a first opening the user is told to wait
    // rather than to open a mix.
    if (std::holds_alternative<agent_state::LoadingAudio>(publisher_->state())) {
        const QString text = u"Wait for the mix to finish opening."_qs;
        notices_->showToast(text, false, kToastSeconds);
        return Outcome<>::refused(Outcome<>::Refusal::busy, text);
    }
    if (!document_->audio()) {
        const QString text = u"Open the mix first."_qs;
        notices_->showToast(text, false, kToastSeconds);
        return Outcome<>::refused(Outcome<>::Refusal::noAudio, text);
    }
    // The repair list keeps the file from now on: the studio no longer removes it.
    studio_->releaseRenderFile(path);
    // The repair session is connected to this signal in installSubscriptions and adds the file as
    // a recording.
    emit transitionRepairRecordingReady(path);
    return Outcome<>::done();
}

// The exclusion works both ways: the studio silences the other players before it plays, and their
// start stops the studio's preview.
void AppEnvironment::installStudioSubscriptions() {
    StudioState* studio = studio_;
    QPointer<AppEnvironment> self(this);
    studio->setBeforePlaying([self] {
        if (!self) return;
        self->playback_->pause();
        if (self->audition_->transitionPreviewPlayback().isPlaying())
            self->audition_->stopTransitionPreview();
    });
    // Reacts to a start only. The pause made by the hook above also raises isPlayingChanged, but
    // with false, so it does not stop the preview that is about to play.
    const auto stopStudio = [studio](bool playing) {
        if (playing && studio->playing()) studio->stopPreview();
    };
    connect(playback_, &PlaybackEngine::isPlayingChanged, studio, stopStudio);
    connect(&audition_->transitionPreviewPlayback(), &PlaybackEngine::isPlayingChanged, studio,
            stopStudio);
    connect(this, &AppEnvironment::showStudioChanged, studio, [this, studio] {
        if (showStudio_)
            playback_->pause();
        else
            studio->stopPreview();
    });
}

} // namespace morrowdale
