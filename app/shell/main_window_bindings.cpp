// How the window follows the application's state: the canvas, transport and overlays redrawn
// from the view, the document, the mix check and the agent as each announces a change.
#include "shell/main_window.h"

#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "base/bidi_controls.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/notices.h"
#include "core/transition_studio.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "effects/ui/effects_popover.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "shell/effects_binding.h"
#include "shell/feature_models.h"
#include "shell/window_commands.h"
#include "shell/window_parts.h"
#include "shell/window_rules.h"
#include "studio/ui/studio_sheet.h"
#include "waveform/transport_bar.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_scrollbar.h"

#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace morrowdale {

// Connects two directions. Gestures on the canvas, scrollbar and transport go to the view, the
// player, the mix check or the commands, while the state's signals go to refresh methods that read
// the state afresh instead of relying on signal arguments. The constructor calls it once, after
// the widgets exist; a second call would double the connections.
void MainWindow::bindState() {
    using waveform::WaveformCanvas;
    PlaybackEngine& playback = env_.playback();
    AgentStatePublisher& publisher = env_.publisher();

    // The canvas does not own the viewport: the edit goes to the view, whose viewportChanged
    // brings it back to the canvas and the scrollbar alike through refreshWaveformInputs.
    connect(canvas_, &WaveformCanvas::viewportEdited, &env_.view(), &ViewNavigation::setViewport);
    // The Transition Studio sheet is shown over the window while `showStudio` holds.
    auto studioSheet = std::make_shared<QPointer<studioui::StudioSheet>>();
    // The shared QPointer lets successive calls see the same sheet. While it is set no second
    // sheet is created, and it turns null when the closed sheet is deleted, so the studio can be
    // opened again.
    connect(&env_.transitionStudio(), &TransitionStudio::showStudioChanged, this,
            [this, studioSheet] {
                if (env_.transitionStudio().showStudio() && !*studioSheet) {
                    *studioSheet = new studioui::StudioSheet(studioModel(env_), {}, this);
                    (*studioSheet)->setAttribute(Qt::WA_DeleteOnClose);
                    (*studioSheet)->show();
                } else if (!env_.transitionStudio().showStudio() && *studioSheet) {
                    (*studioSheet)->close();
                }
            });
    connect(scrollbar_, &waveform::WaveformScrollbar::viewportEdited, &env_.view(),
            &ViewNavigation::setViewport);
    connect(canvas_, &WaveformCanvas::selectionEdited, &env_.view(), &ViewNavigation::setSelection);
    connect(canvas_, &WaveformCanvas::editCursorEdited, &env_.view(),
            &ViewNavigation::setEditCursorFrame);
    // This request is dropped during playback, so it cannot make the sound jump;
    // playheadSeekRequested below seeks whether or not the player runs.
    connect(canvas_, &WaveformCanvas::seekRequested, this, [&playback](int64_t frame) {
        if (!playback.isPlaying()) playback.seek(frame);
    });
    connect(canvas_, &WaveformCanvas::playheadSeekRequested, &playback, &PlaybackEngine::seek);
    connect(canvas_, &WaveformCanvas::canvasWidthChanged, &env_.view(),
            &ViewNavigation::setWaveformCanvasWidth);
    connect(canvas_, &WaveformCanvas::zoomToSelectionRequested, this,
            [this](FrameRange range) { env_.view().revealRange(range.start, range.end); });

    QPointer<MainWindow> self(this);
    // The provider returns without waiting: the coroutine delivers the peaks through `answer`
    // later. Once the window is gone the call does nothing.
    canvas_->setPeaksProvider(
        [self](int64_t from, int64_t to, int buckets, waveform::PeaksAnswer answer) {
            if (self) start(self->fetchBandPeaks(from, to, buckets, std::move(answer)));
        });
    // Has to return its peaks within the call, so it reads the view directly instead of awaiting a
    // request.
    canvas_->setSynchronousPeaksProvider([this](int64_t from, int64_t to, int buckets) {
        return env_.view().waveformPeaksInRange(from, to, buckets);
    });
    canvas_->setGhostPeaksProvider([this](int64_t from, int64_t to, int buckets) {
        return env_.view().previousStatePeaksInRange(from, to, buckets);
    });

    connect(transport_, &waveform::TransportBar::zoomInRequested, commands_,
            &WindowCommands::zoomIn);
    connect(transport_, &waveform::TransportBar::zoomOutRequested, commands_,
            &WindowCommands::zoomOut);
    connect(transport_, &waveform::TransportBar::fitRequested, commands_, &WindowCommands::fit);
    canvas_->setDownbeatEnabled(true);
    connect(canvas_, &WaveformCanvas::setDownbeatRequested, &env_.mixCheck(),
            &MixCheckSession::setBarStart);
    // The transport's button and the canvas's request end in the same operation, so a bar start is
    // set the same way from both.
    connect(transport_, &waveform::TransportBar::barStartRequested, &env_.mixCheck(),
            &MixCheckSession::setBarStart);
    transport_->setSpliceAvailable(true);
    transport_->setEffectsAvailable(true);
    // The popover is given the transport's effects button, found by object name. findChild returns
    // null when no child has that name, so the string must match the one the button carries.
    auto* effects =
        new EffectsPopover(*new EffectsBinding(env_, this), env_.document(),
                           transport_->findChild<QWidget*>(u"quillbarrow.effects.button"_qs));
    connect(transport_, &waveform::TransportBar::effectsRequested, effects,
            &EffectsPopover::toggle);
    connect(transport_, &waveform::TransportBar::spliceOutRequested, this,
            [this] { env_.mixCheck().proposeSpliceForSelection(); });
    connect(transport_, &waveform::TransportBar::clearBarMarksRequested, &env_.view(),
            &ViewNavigation::clearBarMarks);

    // The playhead goes straight to the canvas, so its movement does not resend the other inputs
    // through refreshWaveformInputs.
    connect(&playback, &PlaybackEngine::playheadFrameChanged, canvas_,
            &WaveformCanvas::setPlayheadFrame);

    // Signals in one such list must share a signature, or the list has no common type. One with a
    // different signature or from another class needs its own connect, as goalChanged has.
    for (auto signal :
         {&ViewNavigation::viewportChanged, &ViewNavigation::selectionChanged,
          &ViewNavigation::editCursorFrameChanged, &ViewNavigation::fitTokenChanged,
          &ViewNavigation::beatGridChanged, &ViewNavigation::previousStatePeaksChanged})
        connect(&env_.view(), signal, this, &MainWindow::refreshWaveformInputs);
    // The goal decides the target peak that the canvas is given.
    connect(&env_.agentChoices(), &AgentChoices::goalChanged, this,
            &MainWindow::refreshWaveformInputs);
    const AudioDocument& document = env_.document();
    for (auto signal : {&AudioDocument::waveformRevisionChanged, &AudioDocument::waveformChanged})
        connect(&document, signal, this, &MainWindow::refreshWaveformInputs);
    // Qt calls slots in the order they were connected, so the canvas already has the new viewport
    // when refreshColumn makes the waveform group visible.
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &MainWindow::refreshColumn);
    for (auto signal : {&AudioDocument::audioChanged, &AudioDocument::waveformRevisionChanged})
        connect(&document, signal, this, &MainWindow::refreshMarkers);
    // The markers come from the filtered issue list, so a changed filter rebuilds them just as a
    // new scan does.
    for (auto signal :
         {&MixCheckSession::mixIssuesChanged, &MixCheckSession::mixScanRevisionChanged,
          &MixCheckSession::selectedIssueIDChanged, &MixCheckSession::hiddenIssueKindsChanged,
          &MixCheckSession::mixFilterLikelyOnlyChanged, &MixCheckSession::mixFilterNoiseChanged})
        connect(&env_.mixCheck(), signal, this, &MainWindow::refreshMarkers);
    connect(&document, &AudioDocument::audioChanged, this, &MainWindow::refreshHeader);
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &MainWindow::refreshHeader);
    // This and the next three connections cover what refreshHighlight reads: the audition's range,
    // the waveform's revision, the expanded repair and the agent's plan. A new input there needs
    // its own connection here.
    connect(&env_.audition(), &Audition::transitionHighlightChanged, this,
            &MainWindow::refreshHighlight);
    connect(&document, &AudioDocument::waveformRevisionChanged, this,
            &MainWindow::refreshHighlight);
    connect(&env_.repair(), &RepairSession::repairsChanged, this, &MainWindow::refreshHighlight);
    connect(&publisher, &AgentStatePublisher::currentPlanChanged, this,
            &MainWindow::refreshHighlight);
    connect(&document, &AudioDocument::audioBusyChanged, this, &MainWindow::refreshLocks);
    connect(&env_.repair(), &RepairSession::repairsChanged, this, &MainWindow::refreshLocks);
    connect(&publisher, &AgentStatePublisher::stateChanged, this, &MainWindow::refreshLocks);
    connect(&document, &AudioDocument::audioBusyChanged, this, &MainWindow::refreshBanner);
    connect(&env_.audioExport(), &AudioExport::exportingFileNameChanged, this,
            &MainWindow::refreshBanner);
    // The toast's text and its success flag are announced separately. The banner is rebuilt on
    // each signal, so it ends up right whichever comes first.
    for (auto signal :
         {&AgentStatePublisher::toastChanged, &AgentStatePublisher::toastIsSuccessChanged,
          &AgentStatePublisher::lastErrorChanged, &AgentStatePublisher::stateChanged})
        connect(&publisher, signal, this, &MainWindow::refreshBanner);
    connect(&publisher, &AgentStatePublisher::stateChanged, this, &MainWindow::refreshDecodingCard);
    connect(banner_, &StatusBanner::dismissRequested, &env_.notices(), &Notices::clearError);

    // The state announces every assignment; the column moves only when the value changed (the
    // same flag chosen again, or a cleared choice, leaves it where it is).
    shownZoomToken_ = env_.audition().transitionZoomToken();
    shownIssue_ = env_.mixCheck().selectedIssueID();
    connect(&env_.audition(), &Audition::transitionZoomTokenChanged, this, [this] {
        if (env_.audition().transitionZoomToken() == shownZoomToken_) return;
        shownZoomToken_ = env_.audition().transitionZoomToken();
        scrollColumnTo(waveformBox_, false);
    });
    connect(&env_.mixCheck(), &MixCheckSession::selectedIssueIDChanged, this, [this] {
        if (env_.mixCheck().selectedIssueID() == shownIssue_) return;
        // A cleared choice is remembered too, without scrolling. Choosing flag A, clearing it and
        // choosing A again therefore scrolls twice, while A announced twice in a row scrolls once.
        shownIssue_ = env_.mixCheck().selectedIssueID();
        // A panel taller than the view brings the flag's own row into sight itself.
        if (shownIssue_ && mixScanPlace_->height() <= mainScroll_->viewport()->height())
            scrollColumnTo(mixScanPlace_, true);
    });

    // The connections report later changes only, so each part is filled once here from the state
    // as it stands.
    refreshColumn();
    refreshHeader();
    refreshWaveformInputs();
    refreshMarkers();
    refreshHighlight();
    refreshLocks();
    refreshBanner();
    refreshDecodingCard();
}

// A coroutine on the window: it may be suspended while the window is destroyed, so members are
// used before the wait only.
QCoro::Task<> MainWindow::fetchBandPeaks(int64_t from, int64_t to, int buckets,
                                         waveform::PeaksAnswer answer) {
    QPointer<MainWindow> self(this);
    // The named local lives in the coroutine's frame, so the request outlasts the wait.
    auto request = env_.view().waveformBandPeaks(from, to, buckets);
    auto peaks = co_await request;
    // Checked directly after the wait; when the window has gone, its canvas has gone too, and
    // `answer` is left uncalled.
    if (!self) co_return;
    // A request without a result is still answered, with nullopt, so the canvas is not left
    // waiting.
    if (!peaks)
        answer(std::nullopt);
    else
        answer(std::move(peaks->samples));
}

void MainWindow::refreshColumn() {
    // The view's frame count decides, not the document's audio. At 0 frames the drop zone shows,
    // from 1 frame on the waveform group does, and the two are never shown together.
    const bool hasAudio = env_.view().viewport().totalFrames > 0;
    dropZone_->setVisible(!hasAudio);
    waveformGroup_->setVisible(hasAudio);
}

void MainWindow::refreshHeader() {
    const auto& audio = env_.document().audio();
    // Without audio the header is passed nullopt, which is distinct from an empty text.
    header_->setAudioInfo(audio ? std::optional(audioInfoText(*audio, env_.durationSeconds()))
                                : std::nullopt);
}

// Sends the whole set of inputs whichever signal arrived, so the setters often receive values they
// already hold. A new input needs its setter here and its change signal in bindState.
void MainWindow::refreshWaveformInputs() {
    canvas_->setFitToken(env_.view().fitToken());
    // The canvas and the scrollbar get the same viewport in one pass, so they do not show
    // different stretches.
    canvas_->setViewport(env_.view().viewport());
    scrollbar_->setViewport(env_.view().viewport());
    canvas_->setSelection(env_.view().selection());
    canvas_->setEditCursorFrame(env_.view().editCursorFrame());
    canvas_->setRevision(env_.document().waveformRevision());
    canvas_->setBeatGrid(env_.view().beatGrid());
    canvas_->setTargetPeakDbfs(targetPeakDbfs(env_.agentChoices().goal()));
    canvas_->setPlayheadFrame(env_.playback().playheadFrame());
    // The synchronous peaks answer from the overview, which may have changed.
    if (sender() == &env_) canvas_->invalidateLayers();
}

void MainWindow::refreshMarkers() {
    // Noise issues are left out of the flags on the waveform. The scan's revision goes along with
    // the waveform's, so that a scan of an earlier state can be told from a current one.
    canvas_->setIssueMarkers(
        issueMarkers(env_.mixCheck().nonNoiseIssuesOfShownKinds(), env_.document().audio(),
                     env_.mixCheck().mixScanRevision(), env_.document().waveformRevision(),
                     env_.mixCheck().selectedIssueID()));
}

void MainWindow::refreshHighlight() {
    // The expanded ready repair's stretch, while it was matched against the mix as it is.
    std::optional<FrameRange> repair;
    const auto expanded = env_.repair().expandedReadyRepair();
    // A repair matched at revision 4 gives no range once the waveform is at revision 5, because
    // its frames may no longer fit the mix.
    if (expanded && expanded->revision == env_.document().waveformRevision())
        repair = env_.audition().transitionHighlight();
    // The plan is passed even when the repair is empty, so a highlight does not depend on an
    // expanded repair.
    canvas_->setHighlightRange(highlightRange(repair, env_.publisher().currentPlan()));
}

void MainWindow::refreshLocks() {
    const BusyGate& gate = env_.document().busyGate();
    // The badge and the canvas lock follow different sources: the document's busy gate for the
    // badge, the agent's state and a transition being applied for the canvas. One can be locked
    // while the other is not.
    lockBadge_->setLocked(gate.locksUserEdits(), editsLockText(gate));
    canvas_->setLocked(
        waveformLocked(env_.publisher().state(), env_.audition().transitionApplying()));
}

void MainWindow::refreshBanner() {
    const AgentStatePublisher& publisher = env_.publisher();
    banner_->setBanner(statusBanner(publisher.toast(), publisher.toastIsSuccess(),
                                    publisher.lastError(), publisher.state()));
    // New contents can change the banner's size, and layoutOverlays skipped it while it was
    // hidden, so it is placed after each update.
    layoutOverlays();
}

void MainWindow::refreshDecodingCard() {
    // Null unless the agent's state is LoadingAudio. The pointer refers into the publisher's own
    // state, so it is used within this call and not kept.
    const auto* loading = std::get_if<agent_state::LoadingAudio>(&env_.publisher().state());
    decodingCard_->setVisible(loading != nullptr);
    if (loading)
        decodingCard_->setFileName(withBidiControlsNeutralised(QFileInfo(loading->url).fileName()));
    // Comes last because layoutOverlays skips a hidden card and sizes a visible one to its
    // contents, the file name included.
    layoutOverlays();
}

} // namespace morrowdale
