/*
 * Runs the studio's slow work, analysing a deck and rendering a transition, as coroutines that
 * publish progress, messages and results through the shared studio state. Each claims a busy flag
 * before it waits on the host and afterwards checks that this object still exists before touching
 * anything. Loading decks fills the specification, rendering turns a snapshot of it into a file,
 * and that file can then be handed to the repair list. Signal connections keep the studio preview,
 * the main playback and the audition from sounding together.
 */
#include "core/transition_studio.h"

#include "base/notice_sink.h"
#include "base/number_format.h"
#include "base/published_setter.h"
#include "core/operation_support.h"
#include "document/audio_document.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_issue_report.h"
#include "playback/playback_engine.h"
#include "studio/studio_repair_refusal.h"

#include <QPointer>
#include <QUrl>

#include <cmath>

namespace morrowdale {

namespace {

constexpr double kToastSeconds = 2.0;
const QString kSettingsChanged =
    u"Settings changed. Preview again to hear the updated transition."_qs;

QString fileURL(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

// "Rendered 64.5 s — B in at 00:16.0, lows swap at 00:32.0, A out by 00:48.5; kicks aligned by
// +12 ms; peak trimmed -1.3 dB."
QString renderSummary(const StudioRenderResult& r) {
    // Only a negative gain adds the trim part; at 0 the sentence ends after the alignment.
    const QString tail =
        r.guardGainDb < 0 ? formatNumber("; peak trimmed %.1f dB", r.guardGainDb) : QString();
    return QString::asprintf("Rendered %.1f s — B in at ", r.end) +
           MixIssueReport::formatTime(r.bEnter) + u", lows swap at "_qs +
           MixIssueReport::formatTime(r.swap) + u", A out by "_qs +
           MixIssueReport::formatTime(r.aEnd) +
           formatNumber("; kicks aligned by %+.0f ms", r.alignmentMs) + tail + u"."_qs;
}

// Two decimals: 123.456 becomes 123.46.
double roundedTempo(double bpm) {
    return std::round(bpm * 100.0) / 100.0;
}

} // namespace

TransitionStudio::TransitionStudio(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)) {
    installSubscriptions();
}

MORROWDALE_PUBLISHED_SETTER(TransitionStudio, setShowStudio, showStudio_, showStudioChanged)

void TransitionStudio::installSubscriptions() {
    StudioState* studio = &parts_.state;
    PlaybackEngine* playback = &parts_.playback;
    Audition* audition = &parts_.audition;
    QPointer<TransitionStudio> self(this);
    // The studio state keeps this callback and may outlive this object, hence the guarded pointer.
    // Pausing the main playback here reports playing as false, which stopStudio ignores, so the
    // preview about to start is not stopped by its own preparation.
    studio->setBeforePlaying([self, playback, audition] {
        if (!self) return;
        playback->pause();
        if (audition->transitionPreviewPlayback().isPlaying()) audition->stopTransitionPreview();
    });
    const auto stopStudio = [studio](bool playing) {
        if (playing && studio->playing()) studio->stopPreview();
    };
    // The studio state is the context object, so these connections end with it and the captured
    // pointer is not used after its destruction.
    connect(playback, &PlaybackEngine::isPlayingChanged, studio, stopStudio);
    connect(&audition->transitionPreviewPlayback(), &PlaybackEngine::isPlayingChanged, studio,
            stopStudio);
    connect(this, &TransitionStudio::showStudioChanged, studio, [this, studio] {
        if (showStudio_)
            parts_.playback.pause();
        else
            studio->stopPreview();
    });
}

QCoro::Task<Outcome<>> TransitionStudio::loadStudioDeck(QString path, StudioState::Deck deck) {
    RunningFlow running(parts_.flows);
    QPointer<TransitionStudio> self(this);
    StudioState& studio = parts_.state;
    // One flag serves both decks, so a second load is refused even for the other deck. It is set
    // before the wait, which closes the gap in which a second call could start.
    if (studio.analyzing())
        co_return Outcome<>::refused(Outcome<>::Refusal::busy, u"A deck is being analysed."_qs);
    studio.setAnalyzing(deck);
    studio.setMessage(std::nullopt);
    auto analysing = parts_.bridge->analyzeTrack(fileURL(path));
    const Result<QBTrackAnalysis> answer = co_await analysing;
    // The object may be destroyed during the wait, and `studio` was reached through it, so this
    // check comes before any other use.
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
    // Deck B enters at its second phrase, or at 0 with fewer than two. Deck A leaves from its
    // third-last phrase: starts of 0, 16, 32, 48 and 64 give 32. With fewer than three it takes
    // the point 60 s before the end, held at 0 for a shorter track.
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
    // The tempo is seeded only while none is set, so loading another deck keeps the one in use.
    // Deck A prefers the mix's tempo at its middle frame and falls back to the track's own when
    // that is not positive.
    if (spec.bpm <= 0) {
        double seed = info.bpm;
        if (deck == StudioState::Deck::a) {
            const double mix = parts_.analysis.bpmAtFrame(parts_.totalFrames() / 2);
            if (mix > 0) seed = mix;
        }
        spec.bpm = roundedTempo(seed);
        studio.setSpec(spec);
    }
    studio.setAnalyzing(std::nullopt);
    co_return Outcome<>::done();
}

QCoro::Task<Outcome<StudioRenderResult>> TransitionStudio::renderStudioTransition(
    bool addToRepairs, std::function<void(const StudioRenderResult&)> completion, bool finer) {
    using Out = Outcome<StudioRenderResult>;
    RunningFlow running(parts_.flows);
    QPointer<TransitionStudio> self(this);
    StudioState& studio = parts_.state;
    if (!studio.spec().hasBothTracks())
        co_return Out::refused(Out::Refusal::badArgument, u"Choose both decks first."_qs);
    if (studio.rendering())
        co_return Out::refused(Out::Refusal::busy, u"A transition is being rendered."_qs);
    // Claimed before the wait to keep out a second render; each later exit with this object alive
    // has to release it, or rendering stays refused.
    studio.setRendering(true);
    studio.setMessage(std::nullopt);
    studio.stopPreview();
    const auto destination = StudioState::makeRenderURL();
    if (!destination) {
        studio.setMessage(destination.error().text);
        studio.setRendering(false);
        co_return Out::failed(destination.error().text);
    }
    // The state takes charge of the file before the host writes it; the failure paths below give
    // it up again through discardRenderFile.
    studio.adoptRenderFile(*destination);
    // A copy, because the specification can be edited while the host renders. It is compared with
    // the current one afterwards.
    const TransitionSpec rendered = studio.spec();
    auto rendering =
        parts_.bridge->renderTransition(rendered.hostSpec(), fileURL(*destination), finer);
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
    // The host may leave the path out; the file is then the one it was asked to write.
    if (result.url.isEmpty()) result.url = *destination;
    result.finer = finer;
    // An edit during the render makes the result stale, so the file is dropped and the user is
    // told to preview again.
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
    // The callback runs while the rendering flag is still set, and it may destroy this object, so
    // `self` is tested again before the state is touched.
    if (completion) completion(result);
    if (self) studio.setRendering(false);
    co_return Out::done(result);
}

// Each refusal is shown as a toast and also returned with the same text, so a caller need not
// report it. The opening check comes first: while a mix is opening the answer is to wait, whether
// or not the document already has audio.
Outcome<> TransitionStudio::addTransitionRepairFromFile(const QString& path) {
    if (parts_.isOpeningAudio()) {
        const QString text = u"Wait for the mix to finish opening."_qs;
        parts_.notices.notify(Notice::toast(text, false, kToastSeconds));
        return Outcome<>::refused(Outcome<>::Refusal::busy, text);
    }
    if (!parts_.document.audio()) {
        const QString text = u"Open the mix first."_qs;
        parts_.notices.notify(Notice::toast(text, false, kToastSeconds));
        return Outcome<>::refused(Outcome<>::Refusal::noAudio, text);
    }
    // The repair list keeps the file from now on: the studio no longer removes it.
    parts_.state.releaseRenderFile(path);
    // Sent after the release, so a receiver gets a file the studio has already let go of.
    emit transitionRepairRecordingReady(path);
    return Outcome<>::done();
}

} // namespace morrowdale
