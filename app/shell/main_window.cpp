/*
 * Builds the window's widget tree and keeps its geometry: a scrolling main column, the agent
 * column beside a draggable divider, and overlays that are placed by hand above both. The
 * constructor makes the commands, menus and control port, then the tree, then fills the places
 * with panels, and calls bindState once the widgets it connects exist. aiPanelWidth_ and
 * aiPanelCollapsed_ are the shared state of the agent column: refreshArrangement derives the
 * layout from them, and QSettings keeps them between runs. The overlays belong to no layout, so
 * resizing, scrolling and showing each have to place them again.
 */
#include "shell/main_window.h"

#include "agent/agent_state_publisher.h"
#include "agent/ui/action_panel.h"
#include "agent/ui/goal_picker.h"
#include "agent/ui/metrics_panel.h"
#include "base/bidi_controls.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/notices.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/mix_scan_panel.h"
#include "playback/frame_clock.h"
#include "repair/ui/transition_repair_view.h"
#include "shell/app_menus.h"
#include "shell/control_port.h"
#include "shell/feature_models.h"
#include "shell/progress_overlay.h"
#include "shell/transport_binding.h"
#include "shell/window_capture.h"
#include "shell/window_commands.h"
#include "shell/window_parts.h"
#include "shell/window_rules.h"
#include "shell/window_sheets.h"
#include "waveform/transport_bar.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_scrollbar.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QMenuBar>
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

// Read in the constructor and written by setAIPanelCollapsed, as kWidthKey is by endDividerDrag.
// Changing either string drops the stored choice, and the panel falls back to expanded at
// kAIPanelDefaultWidth.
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

// The content follows the viewport's width and there is no horizontal bar, so content whose
// minimum width is larger is cut off rather than scrolled. The caller hands over the content with
// setWidget.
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
    // placePanel adds panels through the place's layout(), so the layout has to exist from the
    // start.
    auto* layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    // A hidden widget takes neither room nor spacing in a box layout, so an unfilled place leaves
    // no gap. placePanel shows it once it holds a panel.
    place->hide();
    return place;
}

} // namespace

MainWindow::MainWindow(AppEnvironment& env, QWidget* parent) : QMainWindow(parent), env_(env) {
    setObjectName(u"quillbarrow.mainWindow"_qs);
    setWindowTitle(u"Morrowdale"_qs);
    // main keeps the window on its stack, so Qt must not delete it when it closes.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAcceptDrops(true);
    frameClock_ = new FrameClock(this);
    commands_ = new WindowCommands(env_, this, this);
    new WindowSheets(env_, this);
    menus_ = new AppMenus(menuBar(), env_, *commands_, this);
    controlPort_ = new ControlPort(env_, this, env_.environment().variable, this);
    // The source is read when the question is asked, so the name is that of the document open
    // then; without a source it is empty. Control characters in a file name could reorder the text
    // around it, hence the neutralising.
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
            // allowsInteraction() asks the session manager for the right to show a dialog, so it
            // is called only when there are unsaved edits to ask about.
            const bool mayAsk = env_.edits().hasUnsavedEdits() && manager.allowsInteraction();
            const bool mayEnd = answerSessionEnd(mayAsk);
            // Hands back the right to interact, so that other applications can put their own
            // questions. It pairs with a granted allowsInteraction().
            if (mayAsk) manager.release();
            if (!mayEnd) manager.cancel();
        },
        Qt::DirectConnection);

    // Finds its store by the organisation and application names, which main sets before it creates
    // the window.
    QSettings settings;
    aiPanelCollapsed_ = settings.value(kCollapsedKey, false).toBool();
    aiPanelWidth_ = settings.value(kWidthKey, kAIPanelDefaultWidth).toDouble();

    root_ = new QWidget(this);
    root_->setObjectName(u"quillbarrow.content"_qs);
    root_->setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    // eventFilter answers the root's resizes by placing the overlays and fitting the agent column
    // to the new width.
    root_->installEventFilter(this);
    auto* body = new QHBoxLayout(root_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The stretch of 1 gives the main column the width that the fixed-width agent column, the
    // divider or the rail leave over.
    body->addWidget(buildMainColumn(), 1);
    divider_ = new PanelDivider(root_);
    body->addWidget(divider_);
    aiScroll_ = scrollColumn(u"quillbarrow.agent.panelColumn"_qs, root_);
    auto* aiColumn = new QWidget;
    aiLayout_ = new QVBoxLayout(aiColumn);
    aiLayout_->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
    aiLayout_->setSpacing(kColumnSpacing);
    // This stretch must stay the last item: placePanel inserts at count() - 1, just before it. The
    // first panel goes to index 0, a second to index 1, and the stretch keeps both at the top.
    aiLayout_->addStretch(1);
    aiScroll_->setWidget(aiColumn);
    body->addWidget(aiScroll_);
    rail_ = new AIRail(root_);
    body->addWidget(rail_);
    setCentralWidget(root_);

    // The banner and the decoding card are children of root_ but in no layout, so they float over
    // the columns; layoutOverlays gives them their places.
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
    // Without audio the metrics count as not mono. The function runs once by hand below, because
    // audioChanged reports later changes only.
    const auto followChannels = [this, metrics] {
        metrics->setMono(env_.document().audio() && env_.document().audio()->channels == 1);
    };
    followChannels();
    connect(&env_.document(), &AudioDocument::audioChanged, metrics, followChannels);
    placePanel(Place::aiPanel,
               new agentui::ActionPanel(agentModel(env_), [this] { setAIPanelCollapsed(true); }));
    connect(divider_, &PanelDivider::collapseRequested, this,
            [this] { setAIPanelCollapsed(true); });
    // Comes after the tree and both overlays are built: it fills the widgets with the current
    // state at once, and its banner and card refreshes run layoutOverlays.
    bindState();
    refreshArrangement();
    // The menu bar lies inside the window's height, so its share is added to leave the content
    // kDefaultWindowHeight.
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
    // The banner hangs under the header, which moves with the column, so each scroll step places
    // it again.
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
    // Has no parent yet; it gets one when buildMainColumn adds it to the column.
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
    // Like progress_, a child of the box outside its layout, so it floats over the canvas instead
    // of shrinking it.
    lockBadge_ = new LockBadge(waveformBox_);
    // The busy card floats over the foot of the waveform rather than taking a row of the column:
    // a row would push what is under the waveform (the metrics) out of sight while a step runs.
    progress_ = new ProgressOverlay(waveformBox_);
    // The state goes in before the placing, since placeProgress skips a hidden card and measures
    // the card's size hint.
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

// Adding the panel to a layout makes it a child of the window's tree, which then owns it. A second
// panel for the same place goes below the first and does not replace it. The agent column has no
// place widget of its own, so its case inserts directly and returns early.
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

// --- The AI panel ---

void MainWindow::refreshArrangement() {
    divider_->setVisible(!aiPanelCollapsed_);
    aiScroll_->setVisible(!aiPanelCollapsed_);
    rail_->setVisible(aiPanelCollapsed_);
    // The pane's width is worked out from the stored width and the present window width each time.
    // A narrow window therefore never overwrites aiPanelWidth_, and widening it again can bring
    // the chosen width back.
    aiScroll_->setFixedWidth(static_cast<int>(aiPanelPaneWidth(aiPanelWidth_, root_->width())));
    setAIPaneDimmed(false);
}

// The effect's presence on the column is the only record of the dimmed state. Repeated calls
// during a drag reuse it, and setting nullptr deletes it, so the pointer must not be kept
// elsewhere.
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

// Leaves aiPanelWidth_ alone, so expanding the panel again restores the width it had. The choice
// is stored at once rather than at exit.
void MainWindow::setAIPanelCollapsed(bool collapsed) {
    aiPanelCollapsed_ = collapsed;
    QSettings().setValue(kCollapsedKey, collapsed);
    refreshArrangement();
}

// dx is the distance from where the drag began, not from the last call, so the first call
// remembers the starting width. From 380, calls with 10 and then 25 both count from 380 and do not
// add up.
void MainWindow::dragDivider(double dx) {
    // An unset property reads as false, so the first move starts the drag. eventFilter reads the
    // same flag to keep a resize from putting the stored width back in the middle of a drag.
    if (aiScroll_->width() > 0 && !divider_->property("dragging").toBool()) {
        dragStartWidth_ = aiPanelWidth_;
        divider_->setProperty("dragging", true);
    }
    const double live = aiPanelLiveWidth(dragStartWidth_, dx, root_->width());
    // Changes the widget alone; aiPanelWidth_ and the settings wait for the release.
    aiScroll_->setFixedWidth(static_cast<int>(aiPanelPaneWidth(live, root_->width())));
    setAIPaneDimmed(live < kAIPanelCollapseThreshold);
}

void MainWindow::endDividerDrag(double dx) {
    // A release with no move before it has recorded no starting width, so the current one is
    // taken.
    if (!divider_->property("dragging").toBool()) dragStartWidth_ = aiPanelWidth_;
    divider_->setProperty("dragging", false);
    const double live = aiPanelLiveWidth(dragStartWidth_, dx, root_->width());
    // No value means the drag ended where the panel should collapse instead of keeping a width.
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
        // At most 520 and 16 clear of each side, but never under 120. A hint of 600 in a column
        // 800 wide gives 520, a column of 300 gives 268, and a column of 100 gives 120, as the
        // lower bound wins.
        const int width =
            std::max(std::min({banner_->sizeHint().width(), 520, column.width() - 2 * 16}), 120);
        banner_->setFixedWidth(width);
        // Fixing the width can change the height the banner needs, so it is measured a second
        // time.
        banner_->adjustSize();
        // Under the header row and the target row, whose file information, export button and
        // target stay in reach; at the top once they have scrolled away.
        QWidget* above = goalPickerPlace_->isVisible() && goalPickerPlace_->height() > 0
                             ? static_cast<QWidget*>(goalPickerPlace_)
                             : static_cast<QWidget*>(header_);
        const int headerBottom = above->mapTo(root_, QPoint(0, above->height())).y();
        // headerBottom is in root coordinates and falls as the column scrolls, even below zero. At
        // 60 the banner's top is 66; at -40 it stays at 8.
        const int top = std::max(kBannerTop, headerBottom + kBannerBelowHeader);
        banner_->move(column.left() + (column.width() - width) / 2, top);
        banner_->raise();
    }
    if (decodingCard_->isVisible()) {
        decodingCard_->adjustSize();
        // Centred over the whole content, agent column included, unlike the banner.
        decodingCard_->move((root_->width() - decodingCard_->width()) / 2,
                            (root_->height() - decodingCard_->height()) / 2);
        decodingCard_->raise();
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == root_) {
            layoutOverlays();
            // During a drag the live width rules, and refreshArrangement would replace it with the
            // stored one.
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
    // isHidden() tells whether the card itself was hidden, so a card in a window that is not on
    // screen yet is still placed.
    if (progress_->isHidden()) return;
    // The card spans the waveform's width at its foot, clear of the banner and the lock badge at
    // the top.
    const int height = progress_->sizeHint().height();
    // In a box 200 high, a card of 40 starts at 154 and leaves 6 free below it.
    progress_->setGeometry(0, waveformBox_->height() - height - kProgressInset,
                           waveformBox_->width(), height);
    progress_->raise();
}

void MainWindow::scrollColumnTo(QWidget* target, bool alignBottom) {
    QScrollBar* bar = mainScroll_->verticalScrollBar();
    // Measured in the scrolled content, so the result does not depend on the present scroll
    // position and serves directly as a scrollbar value.
    const QPoint at = target->mapTo(mainScroll_->widget(), QPoint(0, 0));
    const int viewport = mainScroll_->viewport()->height();
    // Aligning the bottom puts the target's foot at the viewport's foot: a target at 900, 200
    // high, in a viewport of 600 gives 500.
    const int value = alignBottom ? at.y() + target->height() - viewport : at.y();
    // No start value is set, so the movement begins at the bar's current value.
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
    // Overlays set up before the window was visible were skipped, since isVisible() is false for
    // children of a hidden window, so they are placed now.
    layoutOverlays();
    controlPort_->start();
    emit shown();
}

// Either the image or the reason is filled, never both: both failures return empty data with a
// text, and success leaves the text empty.
ControlWindowHost::Capture MainWindow::captureWindowPNG() {
    const QImage picture = captureActiveWindow(this);
    if (picture.isNull()) return {{}, u"No visible window."_qs};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return {{}, u"PNG encoding failed."_qs};
    return {png, {}};
}

} // namespace morrowdale
