#include "shell/main_window.h"

#include "agent/agent_choices.h"
#include "agent/agent_state_publisher.h"
#include "agent/ui/action_panel.h"
#include "agent/ui/goal_picker.h"
#include "agent/ui/metrics_panel.h"
#include "base/bidi_controls.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/notices.h"
#include "core/project_files.h"
#include "core/transition_studio.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "effects/ui/effects_popover.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/mix_scan_panel.h"
#include "playback/frame_clock.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "repair/ui/transition_repair_view.h"
#include "shell/app_menus.h"
#include "shell/control_port.h"
#include "shell/effects_binding.h"
#include "shell/feature_models.h"
#include "shell/progress_overlay.h"
#include "shell/transport_binding.h"
#include "shell/window_capture.h"
#include "shell/window_commands.h"
#include "shell/window_parts.h"
#include "shell/window_rules.h"
#include "shell/window_sheets.h"
#include "studio/ui/studio_sheet.h"
#include "waveform/transport_bar.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_scrollbar.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QSessionManager>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale {

namespace {

using namespace window_layout;

const QString kCollapsedKey = u"quillbarrow.ui.aiPanelCollapsed"_qs;
const QString kWidthKey = u"quillbarrow.ui.aiPanelWidth"_qs;
constexpr int kColumnSpacing = 12;
constexpr int kColumnPadding = 16;
constexpr int kBannerTop = 8;
// Space between the header row and a banner under it.
constexpr int kBannerBelowHeader = 6;
constexpr int kScrollAnimationMs = 250;
constexpr int kLockBadgeTop = 22;
// The busy card's distance from the waveform's foot; it spans the waveform's width, so the lower
// target line's label does not peek out beside it.
constexpr int kProgressInset = 6;

QScrollArea* scrollColumn(const QString& name, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// An empty place for a panel that another part of the application provides.
QWidget* emptyPlace(const QString& name, QWidget* parent) {
    auto* place = new QWidget(parent);
    place->setObjectName(name);
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    place->hide();
    return place;
}

} // namespace

MainWindow::MainWindow(AppEnvironment& env, QWidget* parent) : QMainWindow(parent), env_(env) {
    setObjectName(u"quillbarrow.mainWindow"_qs);
    setWindowTitle(u"Morrowdale"_qs);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true);
    frameClock_ = new FrameClock(this);
    commands_ = new WindowCommands(env_, this, this);
    new WindowSheets(env_, this);
    menus_ = new AppMenus(menuBar(), env_, *commands_, this);
    controlPort_ = new ControlPort(env_, this, env_.environment().variable, this);
    closeQuestion_ = [this] {
        const std::optional<QString>& source = env_.document().sourceURL();
        return askAboutUnsavedEdits(
            this, source ? withBidiControlsNeutralised(QFileInfo(*source).fileName()) : QString());
    };
    connect(menus_, &AppMenus::quitRequested, this, &QWidget::close);
    // The session's request comes straight from the session manager; it must be answered before
    // the handler returns.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
            const bool mayAsk = env_.edits().hasUnsavedEdits() && manager.allowsInteraction();
            const bool mayEnd = answerSessionEnd(mayAsk);
            if (mayAsk) manager.release();
            if (!mayEnd) manager.cancel();
        },
        Qt::DirectConnection);

    QSettings settings;
    aiPanelCollapsed_ = settings.value(kCollapsedKey, false).toBool();
    aiPanelWidth_ = settings.value(kWidthKey, kAIPanelDefaultWidth).toDouble();

    root_ = new QWidget(this);
    root_->setObjectName(u"quillbarrow.content"_qs);
    root_->setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    root_->installEventFilter(this);
    auto* body = new QHBoxLayout(root_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(buildMainColumn(), 1);
    divider_ = new PanelDivider(root_);
    body->addWidget(divider_);
    aiScroll_ = scrollColumn(u"quillbarrow.agent.panelColumn"_qs, root_);
    auto* aiColumn = new QWidget;
    aiLayout_ = new QVBoxLayout(aiColumn);
    aiLayout_->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
    aiLayout_->setSpacing(kColumnSpacing);
    aiLayout_->addStretch(1);
    aiScroll_->setWidget(aiColumn);
    body->addWidget(aiScroll_);
    rail_ = new AIRail(root_);
    body->addWidget(rail_);
    setCentralWidget(root_);

    banner_ = new StatusBanner(root_);
    decodingCard_ = new DecodingCard(root_);

    connect(divider_, &PanelDivider::dragged, this, &MainWindow::dragDivider);
    connect(divider_, &PanelDivider::released, this, &MainWindow::endDividerDrag);
    connect(rail_, &AIRail::clicked, this, [this] { setAIPanelCollapsed(false); });
    connect(dropZone_, &EmptyDropZone::clicked, this, &MainWindow::openFromDropZone);
    connect(header_->exportButton(), &QToolButton::clicked, this,
            [this] { env_.audioExport().setShowExportDialog(true); });

    placePanel(Place::repairList, new repairui::TransitionRepairView(repairModel(env_)));
    placePanel(Place::mixScanPanel, new mixcheckui::MixScanPanel(mixCheckModel(env_)));
    placePanel(Place::goalPicker, new agentui::GoalPicker(env_.agentChoices()));
    auto* metrics = new agentui::MetricsPanel(env_.publisher());
    placePanel(Place::metrics, metrics);
    const auto followChannels = [this, metrics] {
        metrics->setMono(env_.document().audio() && env_.document().audio()->channels == 1);
    };
    followChannels();
    connect(&env_.document(), &AudioDocument::audioChanged, metrics, followChannels);
    placePanel(Place::aiPanel,
               new agentui::ActionPanel(agentModel(env_), [this] { setAIPanelCollapsed(true); }));
    connect(divider_, &PanelDivider::collapseRequested, this,
            [this] { setAIPanelCollapsed(true); });
    bindState();
    refreshArrangement();
    resize(kDefaultWindowWidth, kDefaultWindowHeight + menuBar()->sizeHint().height());
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildMainColumn() {
    mainScroll_ = scrollColumn(u"quillbarrow.mainColumn"_qs, root_);
    auto* column = new QWidget;
    columnLayout_ = new QVBoxLayout(column);
    columnLayout_->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding,
                                      kColumnPadding);
    columnLayout_->setSpacing(kColumnSpacing);
    connect(mainScroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MainWindow::layoutOverlays);
    header_ = new HeaderRow(column);
    goalPickerPlace_ = emptyPlace(u"quillbarrow.place.goalPicker"_qs, column);
    dropZone_ = new EmptyDropZone(column);
    metricsPlace_ = emptyPlace(u"quillbarrow.place.metrics"_qs, column);
    columnLayout_->addWidget(header_);
    columnLayout_->addWidget(goalPickerPlace_);
    columnLayout_->addWidget(dropZone_);
    columnLayout_->addWidget(buildWaveformGroup());
    columnLayout_->addWidget(metricsPlace_);
    columnLayout_->addStretch(1);
    mainScroll_->setWidget(column);
    return mainScroll_;
}

QWidget* MainWindow::buildWaveformGroup() {
    waveformGroup_ = new QWidget;
    waveformGroup_->setObjectName(u"quillbarrow.waveformGroup"_qs);
    auto* group = new QVBoxLayout(waveformGroup_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(kColumnSpacing);

    waveformBox_ = new QWidget(waveformGroup_);
    waveformBox_->setObjectName(u"transition.mainWaveform"_qs);
    waveformBox_->setFixedHeight(kWaveformHeight);
    waveformBox_->installEventFilter(this);
    auto* box = new QVBoxLayout(waveformBox_);
    box->setContentsMargins(0, 0, 0, 0);
    canvas_ = new waveform::WaveformCanvas(waveformBox_);
    box->addWidget(canvas_);
    lockBadge_ = new LockBadge(waveformBox_);
    // The busy card floats over the foot of the waveform rather than taking a row of the column:
    // a row would push what is under the waveform (the metrics) out of sight while a step runs.
    progress_ = new ProgressOverlay(waveformBox_);
    connect(&env_.document(), &AudioDocument::audioBusyChanged, progress_, [this] {
        progress_->setState(env_.document().audioBusy());
        placeProgress();
    });

    // The scrollbar sits 2 points under the waveform; the rest of the group keeps its spacing.
    auto* navigation = new QVBoxLayout;
    navigation->setSpacing(2);
    navigation->addWidget(waveformBox_);
    scrollbar_ = new waveform::WaveformScrollbar(waveformGroup_);
    navigation->addSpacing(2);
    navigation->addWidget(scrollbar_);
    group->addLayout(navigation);

    transport_ = new waveform::TransportBar(
        env_.document(), env_.analysis(),
        {env_.view(),
         *new TransportBinding(env_.publisher(), env_.audition(), env_.mixCheck(), this)},
        env_.playback(), env_.notices(), waveformGroup_);
    group->addWidget(transport_);
    repairPlace_ = emptyPlace(u"quillbarrow.place.repairList"_qs, waveformGroup_);
    mixScanPlace_ = emptyPlace(u"mixscan.panel"_qs, waveformGroup_);
    group->addWidget(repairPlace_);
    group->addWidget(mixScanPlace_);
    return waveformGroup_;
}

void MainWindow::placePanel(Place place, QWidget* panel) {
    QWidget* target = nullptr;
    switch (place) {
    case Place::goalPicker:
        target = goalPickerPlace_;
        break;
    case Place::metrics:
        target = metricsPlace_;
        break;
    case Place::repairList:
        target = repairPlace_;
        break;
    case Place::mixScanPanel:
        target = mixScanPlace_;
        break;
    case Place::aiPanel:
        aiLayout_->insertWidget(aiLayout_->count() - 1, panel);
        return;
    }
    target->layout()->addWidget(panel);
    target->show();
}

// --- Bindings ---

void MainWindow::bindState() {
    using waveform::WaveformCanvas;
    PlaybackEngine& playback = env_.playback();
    AgentStatePublisher& publisher = env_.publisher();

    connect(canvas_, &WaveformCanvas::viewportEdited, &env_.view(), &ViewNavigation::setViewport);
    // The Transition Studio sheet is shown over the window while `showStudio` holds.
    auto studioSheet = std::make_shared<QPointer<studioui::StudioSheet>>();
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
    connect(canvas_, &WaveformCanvas::seekRequested, this, [&playback](int64_t frame) {
        if (!playback.isPlaying()) playback.seek(frame);
    });
    connect(canvas_, &WaveformCanvas::playheadSeekRequested, &playback, &PlaybackEngine::seek);
    connect(canvas_, &WaveformCanvas::canvasWidthChanged, &env_.view(),
            &ViewNavigation::setWaveformCanvasWidth);
    connect(canvas_, &WaveformCanvas::zoomToSelectionRequested, this,
            [this](FrameRange range) { env_.view().revealRange(range.start, range.end); });

    QPointer<MainWindow> self(this);
    canvas_->setPeaksProvider(
        [self](int64_t from, int64_t to, int buckets, waveform::PeaksAnswer answer) {
            if (self) start(self->fetchBandPeaks(from, to, buckets, std::move(answer)));
        });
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
    connect(transport_, &waveform::TransportBar::barStartRequested, &env_.mixCheck(),
            &MixCheckSession::setBarStart);
    transport_->setSpliceAvailable(true);
    transport_->setEffectsAvailable(true);
    auto* effects =
        new EffectsPopover(*new EffectsBinding(env_, this), env_.document(),
                           transport_->findChild<QWidget*>(u"quillbarrow.effects.button"_qs));
    connect(transport_, &waveform::TransportBar::effectsRequested, effects,
            &EffectsPopover::toggle);
    connect(transport_, &waveform::TransportBar::spliceOutRequested, this,
            [this] { env_.mixCheck().proposeSpliceForSelection(); });
    connect(transport_, &waveform::TransportBar::clearBarMarksRequested, &env_.view(),
            &ViewNavigation::clearBarMarks);

    connect(&playback, &PlaybackEngine::playheadFrameChanged, canvas_,
            &WaveformCanvas::setPlayheadFrame);

    for (auto signal :
         {&ViewNavigation::viewportChanged, &ViewNavigation::selectionChanged,
          &ViewNavigation::editCursorFrameChanged, &ViewNavigation::fitTokenChanged,
          &ViewNavigation::beatGridChanged, &ViewNavigation::previousStatePeaksChanged})
        connect(&env_.view(), signal, this, &MainWindow::refreshWaveformInputs);
    connect(&env_.agentChoices(), &AgentChoices::goalChanged, this,
            &MainWindow::refreshWaveformInputs);
    const AudioDocument& document = env_.document();
    for (auto signal : {&AudioDocument::waveformRevisionChanged, &AudioDocument::waveformChanged})
        connect(&document, signal, this, &MainWindow::refreshWaveformInputs);
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &MainWindow::refreshColumn);
    for (auto signal : {&AudioDocument::audioChanged, &AudioDocument::waveformRevisionChanged})
        connect(&document, signal, this, &MainWindow::refreshMarkers);
    for (auto signal :
         {&MixCheckSession::mixIssuesChanged, &MixCheckSession::mixScanRevisionChanged,
          &MixCheckSession::selectedIssueIDChanged, &MixCheckSession::hiddenIssueKindsChanged,
          &MixCheckSession::mixFilterLikelyOnlyChanged, &MixCheckSession::mixFilterNoiseChanged})
        connect(&env_.mixCheck(), signal, this, &MainWindow::refreshMarkers);
    connect(&document, &AudioDocument::audioChanged, this, &MainWindow::refreshHeader);
    connect(&env_.view(), &ViewNavigation::viewportChanged, this, &MainWindow::refreshHeader);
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
        shownIssue_ = env_.mixCheck().selectedIssueID();
        // A panel taller than the view brings the flag's own row into sight itself.
        if (shownIssue_ && mixScanPlace_->height() <= mainScroll_->viewport()->height())
            scrollColumnTo(mixScanPlace_, true);
    });

    refreshColumn();
    refreshHeader();
    refreshWaveformInputs();
    refreshMarkers();
    refreshHighlight();
    refreshLocks();
    refreshBanner();
    refreshDecodingCard();
}

QCoro::Task<> MainWindow::fetchBandPeaks(int64_t from, int64_t to, int buckets,
                                         waveform::PeaksAnswer answer) {
    QPointer<MainWindow> self(this);
    auto request = env_.view().waveformBandPeaks(from, to, buckets);
    auto peaks = co_await request;
    if (!self) co_return;
    if (!peaks)
        answer(std::nullopt);
    else
        answer(std::move(peaks->samples));
}

void MainWindow::refreshColumn() {
    const bool hasAudio = env_.view().viewport().totalFrames > 0;
    dropZone_->setVisible(!hasAudio);
    waveformGroup_->setVisible(hasAudio);
}

void MainWindow::refreshHeader() {
    const auto& audio = env_.document().audio();
    header_->setAudioInfo(audio ? std::optional(audioInfoText(*audio, env_.durationSeconds()))
                                : std::nullopt);
}

void MainWindow::refreshWaveformInputs() {
    canvas_->setFitToken(env_.view().fitToken());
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
    canvas_->setIssueMarkers(
        issueMarkers(env_.mixCheck().nonNoiseIssuesOfShownKinds(), env_.document().audio(),
                     env_.mixCheck().mixScanRevision(), env_.document().waveformRevision(),
                     env_.mixCheck().selectedIssueID()));
}

void MainWindow::refreshHighlight() {
    // The expanded ready repair's stretch, while it was matched against the mix as it is.
    std::optional<FrameRange> repair;
    const auto expanded = env_.repair().expandedReadyRepair();
    if (expanded && expanded->revision == env_.document().waveformRevision())
        repair = env_.audition().transitionHighlight();
    canvas_->setHighlightRange(highlightRange(repair, env_.publisher().currentPlan()));
}

void MainWindow::refreshLocks() {
    const BusyGate& gate = env_.document().busyGate();
    lockBadge_->setLocked(gate.locksUserEdits(), editsLockText(gate));
    canvas_->setLocked(
        waveformLocked(env_.publisher().state(), env_.audition().transitionApplying()));
}

void MainWindow::refreshBanner() {
    const AgentStatePublisher& publisher = env_.publisher();
    banner_->setBanner(statusBanner(publisher.toast(), publisher.toastIsSuccess(),
                                    publisher.lastError(), publisher.state()));
    layoutOverlays();
}

void MainWindow::refreshDecodingCard() {
    const auto* loading = std::get_if<agent_state::LoadingAudio>(&env_.publisher().state());
    decodingCard_->setVisible(loading != nullptr);
    if (loading)
        decodingCard_->setFileName(withBidiControlsNeutralised(QFileInfo(loading->url).fileName()));
    layoutOverlays();
}

// --- The AI panel ---

void MainWindow::refreshArrangement() {
    divider_->setVisible(!aiPanelCollapsed_);
    aiScroll_->setVisible(!aiPanelCollapsed_);
    rail_->setVisible(aiPanelCollapsed_);
    aiScroll_->setFixedWidth(static_cast<int>(aiPanelPaneWidth(aiPanelWidth_, root_->width())));
    setAIPaneDimmed(false);
}

void MainWindow::setAIPaneDimmed(bool dimmed) {
    // Drawn faint exactly while releasing the drag would collapse the panel.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(aiScroll_->graphicsEffect());
    if (!dimmed) {
        if (effect) aiScroll_->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(aiScroll_);
        aiScroll_->setGraphicsEffect(effect);
    }
    effect->setOpacity(kAIPanelCollapsingOpacity);
}

void MainWindow::setAIPanelCollapsed(bool collapsed) {
    aiPanelCollapsed_ = collapsed;
    QSettings().setValue(kCollapsedKey, collapsed);
    refreshArrangement();
}

void MainWindow::dragDivider(double dx) {
    if (aiScroll_->width() > 0 && !divider_->property("dragging").toBool()) {
        dragStartWidth_ = aiPanelWidth_;
        divider_->setProperty("dragging", true);
    }
    const double live = aiPanelLiveWidth(dragStartWidth_, dx, root_->width());
    aiScroll_->setFixedWidth(static_cast<int>(aiPanelPaneWidth(live, root_->width())));
    setAIPaneDimmed(live < kAIPanelCollapseThreshold);
}

void MainWindow::endDividerDrag(double dx) {
    if (!divider_->property("dragging").toBool()) dragStartWidth_ = aiPanelWidth_;
    divider_->setProperty("dragging", false);
    const double live = aiPanelLiveWidth(dragStartWidth_, dx, root_->width());
    if (const auto settled = aiPanelSettledWidth(live, root_->width())) {
        aiPanelWidth_ = *settled;
        QSettings().setValue(kWidthKey, aiPanelWidth_);
        refreshArrangement();
    } else {
        setAIPanelCollapsed(true); // the stored width stays
    }
}

// --- Overlays, scrolling, showing ---

void MainWindow::layoutOverlays() {
    if (banner_->isVisible()) {
        // Over the main column only: the AI column beside it keeps its own header and rows.
        const QRect column(mainScroll_->mapTo(root_, QPoint(0, 0)),
                           mainScroll_->viewport()->size());
        banner_->adjustSize();
        const int width =
            std::max(std::min({banner_->sizeHint().width(), 520, column.width() - 2 * 16}), 120);
        banner_->setFixedWidth(width);
        banner_->adjustSize();
        // Under the header row and the target row, whose file information, export button and
        // target stay in reach; at the top once they have scrolled away.
        QWidget* above = goalPickerPlace_->isVisible() && goalPickerPlace_->height() > 0
                             ? static_cast<QWidget*>(goalPickerPlace_)
                             : static_cast<QWidget*>(header_);
        const int headerBottom = above->mapTo(root_, QPoint(0, above->height())).y();
        const int top = std::max(kBannerTop, headerBottom + kBannerBelowHeader);
        banner_->move(column.left() + (column.width() - width) / 2, top);
        banner_->raise();
    }
    if (decodingCard_->isVisible()) {
        decodingCard_->adjustSize();
        decodingCard_->move((root_->width() - decodingCard_->width()) / 2,
                            (root_->height() - decodingCard_->height()) / 2);
        decodingCard_->raise();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == root_) {
            layoutOverlays();
            if (!divider_->property("dragging").toBool()) refreshArrangement();
        }
        if (watched == waveformBox_) {
            // Top-trailing, below the label of the upper target line that shares the corner.
            lockBadge_->move(waveformBox_->width() - lockBadge_->width() - 8, kLockBadgeTop);
            placeProgress();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::placeProgress() {
    if (progress_->isHidden()) return;
    // The card spans the waveform's width at its foot, clear of the banner and the lock badge at
    // the top.
    const int height = progress_->sizeHint().height();
    progress_->setGeometry(0, waveformBox_->height() - height - kProgressInset,
                           waveformBox_->width(), height);
    progress_->raise();
}

void MainWindow::scrollColumnTo(QWidget* target, bool alignBottom) {
    QScrollBar* bar = mainScroll_->verticalScrollBar();
    const QPoint at = target->mapTo(mainScroll_->widget(), QPoint(0, 0));
    const int viewport = mainScroll_->viewport()->height();
    const int value = alignBottom ? at.y() + target->height() - viewport : at.y();
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(kScrollAnimationMs);
    animation->setEndValue(std::clamp(value, bar->minimum(), bar->maximum()));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QByteArray MainWindow::grabPNG() {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    grab().save(&buffer, "PNG");
    return png;
}

void MainWindow::showToast(const QString& message, bool success, double seconds) {
    env_.notices().showToast(message, success, seconds);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    layoutOverlays();
    controlPort_->start();
    emit shown();
}

ControlWindowHost::Capture MainWindow::captureWindowPNG() {
    const QImage picture = captureActiveWindow(this);
    if (picture.isNull()) return {{}, u"No visible window."_qs};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return {{}, u"PNG encoding failed."_qs};
    return {png, {}};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    const bool confirmed = std::exchange(closeConfirmed_, false);
    if (!confirmed && env_.edits().hasUnsavedEdits()) {
        switch (closeQuestion_()) {
        case CloseAnswer::cancel:
            event->ignore();
            return;
        case CloseAnswer::save:
            event->ignore();
            saveThenClose();
            return;
        case CloseAnswer::discard:
            break;
        }
    }
    QMainWindow::closeEvent(event);
    // A Linux desktop has no window-less application: closing the main window quits.
    QApplication::quit();
}

bool MainWindow::answerSessionEnd(bool mayAsk) {
    if (!env_.edits().hasUnsavedEdits()) return true;
    // Without leave to ask, the session waits for nothing: ending it now would lose the edits.
    if (!mayAsk) return false;
    switch (closeQuestion_()) {
    case CloseAnswer::cancel:
        return false;
    case CloseAnswer::discard:
        return true;
    case CloseAnswer::save:
        break;
    }
    if (!commands_->saveProject()) return false; // the save panel was cancelled
    QEventLoop waiting;
    const auto settle = [&] {
        if (env_.document().audioBusy().isIdle()) waiting.quit();
    };
    const QMetaObject::Connection watch =
        connect(&env_.document(), &AudioDocument::audioBusyChanged, &waiting, settle);
    if (!env_.document().audioBusy().isIdle()) waiting.exec();
    disconnect(watch);
    return !env_.edits().hasUnsavedEdits();
}

MainWindow::CloseAnswer MainWindow::askAboutUnsavedEdits(QWidget* parent, const QString& name) {
    // The edits go into a project file: the audio file named here is never overwritten.
    QMessageBox box(QMessageBox::Warning, u"Morrowdale"_qs,
                    name.isEmpty()
                        ? u"Save your edits as a project before quitting?"_qs
                        : u"Save your edits to “%1” as a project before quitting?"_qs.arg(name),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setObjectName(u"quillbarrow.unsavedEdits"_qs);
    box.setInformativeText(u"Save writes a project file; the audio file itself is not changed. "
                           u"Edits that are not saved in a project are lost."_qs);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return CloseAnswer::save;
    case QMessageBox::Discard:
        return CloseAnswer::discard;
    default:
        return CloseAnswer::cancel;
    }
}

void MainWindow::saveThenClose() {
    if (pendingSave_) return;              // a save asked for by an earlier close is still running
    if (!commands_->saveProject()) return; // the save panel was cancelled: keep the window
    // The save runs in the background; the window closes once it has written every edit, and
    // stays when the save was refused or failed (the banner tells why).
    const auto settle = [this] {
        if (!env_.document().audioBusy().isIdle()) return;
        disconnect(pendingSave_);
        pendingSave_ = {};
        if (env_.edits().hasUnsavedEdits()) return;
        closeConfirmed_ = true;
        close();
    };
    pendingSave_ = connect(&env_.document(), &AudioDocument::audioBusyChanged, this, settle);
    settle();
}

// --- Drops and the drop zone ---

namespace {
QStringList localFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}
} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    dropFiles(paths);
}

void MainWindow::dropFiles(const QStringList& paths) {
    for (int i = 0; i < paths.size(); ++i) {
        switch (dropAction(paths[i], i, env_.document().audio().has_value())) {
        case DropAction::openAudio:
            env_.opening().open(paths[i]);
            break;
        case DropAction::openProject:
            env_.projects().open(paths[i]);
            break;
        case DropAction::addRepair:
            env_.transitionStudio().addTransitionRepairFromFile(paths[i]);
            break;
        case DropAction::ignore:
            break;
        }
    }
}

void MainWindow::openFromDropZone() {
    commands_->openAudioFile();
}

} // namespace morrowdale
