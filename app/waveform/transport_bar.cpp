/*
 * Builds the row of playback controls, readouts, selection tools and zoom buttons, and keeps it in
 * step with the player, document, view and analysis. The constructor connects their change signals
 * to the refresh methods, which read the current values afresh. Buttons either act on the player
 * or the view directly or emit a request signal. Fitting is separate from content: fitRow measures
 * with rowWidth and, when space runs out, shortens one button and then moves the selection group
 * to a second line. A full refresh ends with fitRow, once visibility and texts are settled.
 */
#include "waveform/transport_bar.h"

#include "base/notice_sink.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"
#include "waveform/copyable_timecode.h"
#include "waveform/time_format.h"
#include "waveform/transport_host.h"
#include "waveform/waveform_geometry.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace morrowdale::waveform {

namespace {

constexpr int kSymbolSize = 14;
constexpr int kButtonSize = 22;
// 6 rather than 8 between the controls: DejaVu runs wider than the fonts the row was drawn for,
// and the whole row must fit the main column of a default-sized window.
constexpr int kSpacing = 6;
constexpr double kCopiedToastSeconds = 2.0;
constexpr int kCompactSpacing = 4;

const QString kGridHelp =
    u"Beat grid tempo for the zoomed region. Ticks = beats, faint orange = bars, bright orange = "
    "phrases (4 bars). Alt-click a beat to make it bar 1 / phrase 1."_qs;
const QString kNoTempoHelp = u"Tempo unavailable — load a track"_qs;
const QString kDetectedTempoHelp = u"Detected tempo at playhead — zoom in for the beat grid"_qs;
const QString kNoKeyHelp = u"Key unavailable — load a track"_qs;
const QString kSpliceHelp =
    u"A failed transition inside the selection: find where the track before it continues after "
    "it, at the same place in its phrase, and propose cutting the stretch between (audition, then "
    "apply)"_qs;

} // namespace

TransportChip::TransportChip(int icon, QWidget* parent)
    : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)), iconId_(icon) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    row->addWidget(icon_);
    row->addWidget(text_);
    text_->setFont(fonts::mono(fonts::caption()));
}

// Sets text, tooltip and colour together. hasValue only selects the colour and the dimmed state;
// the caller still passes the placeholder text to show.
void TransportChip::show(const QString& text, const QString& help, bool hasValue) {
    dimmed_ = !hasValue;
    // Dimmed a little less than half: at half the secondary colour the dark window swallows it.
    const QColor color =
        hasValue ? colors::primaryText() : colors::withOpacity(colors::secondaryText(), 0.7);
    // The pixmap is made anew on each call because its colour depends on hasValue; it is rendered
    // at 24 and scaled smoothly down to 11.
    icon_->setPixmap(appIconPixmap(static_cast<AppIcon>(iconId_), color, 24)
                         .scaled(11, 11, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Changes one role in a copy of the label's palette, so its other colours stay as they were.
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, color);
    text_->setPalette(palette);
    text_->setText(text);
    setToolTip(help);
}

QString TransportChip::text() const {
    return text_->text();
}

// Paints only the rounded background; the icon and the text are child widgets and appear on top.
void TransportChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(colors::secondaryText(), 0.1));
    painter.drawRoundedRect(rect(), 4, 4);
}

TransportBar::TransportBar(AudioDocument& document, TrackAnalysis& analysis, TransportHost host,
                           PlaybackEngine& playback, NoticeSink& notices, QWidget* parent)
    : QWidget(parent), document_(document), analysis_(analysis), host_(host), playback_(playback),
      notices_(notices) {
    setObjectName(u"quillbarrow.transport"_qs);
    setFont(fonts::callout());
    // The bar never widens the column: on a narrow window its right end is cut, not the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kCompactSpacing);
    row_ = new QHBoxLayout;
    row_->setSpacing(kSpacing);
    // The second line is empty but for a stretch until fitRow moves the selection group into it;
    // the stretch then holds the group at the left.
    spill_ = new QHBoxLayout;
    spill_->setSpacing(kSpacing);
    spill_->addStretch(1);
    lines->addLayout(row_);
    lines->addLayout(spill_);
    QHBoxLayout* row = row_;

    home_ = symbolButton(u"quillbarrow.transport.home"_qs, int(AppIcon::jumpToStart),
                         u"Jump to start"_qs);
    connect(home_, &QToolButton::clicked, this, &TransportBar::jumpToStart);
    // A QShortcut acts for the whole active window by default, so Home and Space work without the
    // bar having the focus.
    connect(new QShortcut(Qt::Key_Home, this), &QShortcut::activated, this,
            &TransportBar::jumpToStart);
    play_ = symbolButton(u"quillbarrow.transport.play"_qs, int(AppIcon::play), {});
    connect(play_, &QToolButton::clicked, this, &TransportBar::togglePlay);
    connect(new QShortcut(Qt::Key_Space, this), &QShortcut::activated, this,
            &TransportBar::togglePlay);
    row->addWidget(home_);
    row->addWidget(play_);

    // Shared by the four timecode labels. It receives the text that was really copied, which may
    // be the plain seconds from the context menu.
    const auto onCopied = [this](const QString& text) {
        notices_.notify(Notice::toast(u"Copied "_qs + text, false, kCopiedToastSeconds));
    };
    auto* timecodes = new QHBoxLayout;
    timecodes->setSpacing(4);
    timecode_ = new CopyableTimecode(this);
    // Replaces the general object name that CopyableTimecode gives itself, so the timecodes in the
    // bar can be told apart.
    timecode_->setObjectName(u"quillbarrow.transport.timecode"_qs);
    timecode_->setFont(fonts::mono(fonts::body()));
    timecode_->setOnCopied(onCopied);
    total_ = new CopyableTimecode(this);
    total_->setObjectName(u"quillbarrow.transport.total"_qs);
    total_->setFont(fonts::mono(fonts::caption()));
    total_->setStyleSheet(u"color: #98989f;"_qs);
    total_->setOnCopied(onCopied);
    timecodes->addWidget(timecode_, 0, Qt::AlignVCenter);
    timecodes->addWidget(total_, 0, Qt::AlignVCenter);
    row->addLayout(timecodes);

    tempo_ = new TransportChip(int(AppIcon::metronome), this);
    tempo_->setObjectName(u"quillbarrow.transport.bpm"_qs);
    key_ = new TransportChip(int(AppIcon::musicNote), this);
    key_->setObjectName(u"quillbarrow.transport.key"_qs);
    row->addWidget(tempo_);
    row->addWidget(key_);

    barStart_ = symbolButton(u"quillbarrow.transport.barStart"_qs, int(AppIcon::flag),
                             u"Mark the beat at the edit cursor as the start of a bar. Bar lines "
                             "follow. Right-click to clear your marks."_qs);
    barStart_->setText(u"Bar 1 here"_qs);
    barStart_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    barStart_->setFont(fonts::caption());
    // Measured after text, style and font are set, while the button still shows its words. fitRow
    // and rowWidth rely on this number later, when the button may be showing its icon only. The
    // fixed size then replaces the square one from symbolButton.
    barStartTextWidth_ = barStart_->sizeHint().width();
    barStart_->setFixedSize(barStartTextWidth_, kButtonSize);
    barStart_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The cursor position is read at the moment of the click, not when the connection is made.
    connect(barStart_, &QToolButton::clicked, this,
            [this] { emit barStartRequested(host_.view.editCursorFrame()); });
    connect(barStart_, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        QMenu menu(this);
        menu.addAction(u"Clear bar marks"_qs, this, [this] { emit clearBarMarksRequested(); });
        // The signal delivers a position in the button's own coordinates, while exec expects a
        // screen position.
        menu.exec(barStart_->mapToGlobal(at));
    });
    row->addWidget(barStart_);

    // One container for the divider, readouts and buttons, so they can be shown, hidden and moved
    // between the two lines as a unit.
    selectionGroup_ = new QWidget(this);
    auto* selection = new QHBoxLayout(selectionGroup_);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(4);
    selectionDivider_ = new QFrame(selectionGroup_);
    selectionDivider_->setFrameShape(QFrame::VLine);
    selectionDivider_->setFixedHeight(16);
    selectionDivider_->setStyleSheet(u"color: rgba(255,255,255,40);"_qs);
    auto* pin = new QLabel(selectionGroup_);
    pin->setPixmap(appIconPixmap(AppIcon::selectionPin, colors::secondaryText(), 24)
                       .scaled(12, 12, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* readout = new QWidget(selectionGroup_);
    readout->setObjectName(u"quillbarrow.transport.selectionReadout"_qs);
    auto* readoutRow = new QHBoxLayout(readout);
    readoutRow->setContentsMargins(0, 0, 0, 0);
    readoutRow->setSpacing(0);
    selectionStart_ = new CopyableTimecode(readout);
    selectionEnd_ = new CopyableTimecode(readout);
    auto* dash = new QLabel(u"–"_qs, readout);
    // The casts give the list a single element type, so the dash gets the same font and colour as
    // the two timecodes.
    for (QLabel* label :
         {static_cast<QLabel*>(selectionStart_), dash, static_cast<QLabel*>(selectionEnd_)}) {
        label->setFont(fonts::mono(fonts::caption()));
        label->setStyleSheet(u"color: #98989f;"_qs);
        readoutRow->addWidget(label);
    }
    selectionStart_->setOnCopied(onCopied);
    selectionEnd_->setOnCopied(onCopied);
    // symbolButton makes it a child of the bar; adding it to the group's layout below moves it
    // under the group, so it is hidden along with the rest.
    selectionClear_ = symbolButton(u"quillbarrow.transport.selectionClear"_qs, int(AppIcon::clear),
                                   u"Clear selection"_qs);
    selectionClear_->setAccessibleName(u"Clear"_qs);
    selectionClear_->setAutoRaise(true);
    // Only the view's selection is changed here. The group disappears through refreshSelection,
    // which listens to the view's selectionChanged.
    connect(selectionClear_, &QToolButton::clicked, this,
            [this] { host_.view.setSelection(std::nullopt); });
    spliceOut_ = new QPushButton(u"Splice out…"_qs, selectionGroup_);
    spliceOut_->setObjectName(u"quillbarrow.splice.out"_qs);
    spliceOut_->setToolTip(kSpliceHelp);
    spliceOut_->setFont(fonts::caption());
    spliceOut_->setFixedHeight(kButtonSize - 2);
    spliceOut_->setStyleSheet(u"QPushButton { padding: 0 6px; }"_qs);
    spliceOut_->hide(); // shown once a window wires the splice proposal (setSpliceAvailable)
    connect(spliceOut_, &QPushButton::clicked, this, [this] { emit spliceOutRequested(); });
    for (QWidget* w : std::initializer_list<QWidget*>{selectionDivider_, pin, readout,
                                                      selectionClear_, spliceOut_})
        selection->addWidget(w, 0, Qt::AlignVCenter);
    row->addWidget(selectionGroup_);

    // Takes up the spare width, so the effects and zoom buttons stay at the right end.
    row->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    effects_ = symbolButton(u"quillbarrow.effects.button"_qs, int(AppIcon::sliders), {});
    effects_->setAccessibleName(u"Effects"_qs);
    connect(effects_, &QToolButton::clicked, this, [this] { emit effectsRequested(); });
    effects_->hide(); // shown once a window gives it the effects popover (setEffectsAvailable)
    zoomIn_ = symbolButton(u"quillbarrow.transport.zoomIn"_qs, int(AppIcon::zoomIn),
                           u"Zoom in (Ctrl+=)"_qs);
    connect(zoomIn_, &QToolButton::clicked, this, [this] { emit zoomInRequested(); });
    zoomOut_ = symbolButton(u"quillbarrow.transport.zoomOut"_qs, int(AppIcon::zoomOut),
                            u"Zoom out (Ctrl+-)"_qs);
    connect(zoomOut_, &QToolButton::clicked, this, [this] { emit zoomOutRequested(); });
    fit_ = symbolButton(u"quillbarrow.transport.fit"_qs, int(AppIcon::fit),
                        u"Fit whole file (Ctrl+0)"_qs);
    fit_->setAccessibleName(u"Fit"_qs);
    connect(fit_, &QToolButton::clicked, this, [this] { emit fitRequested(); });
    for (QToolButton* button : {effects_, zoomIn_, zoomOut_, fit_}) row->addWidget(button);

    // Everything the bar shows is published by these objects.
    connect(&playback_, &PlaybackEngine::isPlayingChanged, this, &TransportBar::refreshControls);
    connect(&playback_, &PlaybackEngine::playheadFrameChanged, this,
            &TransportBar::refreshPlayhead);
    connect(&playback_, &PlaybackEngine::totalFramesChanged, this, &TransportBar::refresh);
    connect(&playback_, &PlaybackEngine::sampleRateChanged, this, &TransportBar::refresh);
    connect(&host_.view, &ViewNavigation::beatGridChanged, this, &TransportBar::refresh);
    connect(&document_, &AudioDocument::audioChanged, this, &TransportBar::refresh);
    connect(&host_.view, &ViewNavigation::selectionChanged, this, &TransportBar::refreshSelection);
    // The total can come from the viewport while the player has no length yet, so a viewport
    // change has to refresh it.
    connect(&host_.view, &ViewNavigation::viewportChanged, this, &TransportBar::refreshTotal);
    connect(&document_, &AudioDocument::audioBusyChanged, this, &TransportBar::refreshControls);
    connect(&host_.locks, &TransportLocks::locksChanged, this, &TransportBar::refreshControls);
    connect(&analysis_, &TrackAnalysis::bpmZonesChanged, this, &TransportBar::refreshPlayhead);
    connect(&analysis_, &TrackAnalysis::keyZonesChanged, this, &TransportBar::refreshPlayhead);
    connect(&analysis_, &TrackAnalysis::bpmChanged, this, &TransportBar::refreshPlayhead);
    connect(&analysis_, &TrackAnalysis::keyChanged, this, &TransportBar::refreshPlayhead);
    // Fills every readout once before the first signal arrives; by now all the widgets it touches
    // exist.
    refresh();
}

// Makes a flat square icon button owned by the bar. An empty help sets no tooltip, for buttons
// that have none or get theirs later, such as the effects button in refreshControls.
QToolButton* TransportBar::symbolButton(const QString& name, int icon, const QString& help) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setIcon(appIcon(static_cast<AppIcon>(icon), colors::primaryText()));
    button->setIconSize(QSize(kSymbolSize, kSymbolSize));
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize, kButtonSize);
    if (!help.isEmpty()) button->setToolTip(help);
    return button;
}

void TransportBar::refresh() {
    refreshPlayhead();
    refreshSelection();
    refreshControls();
    // refreshControls may have shown or hidden "Bar 1 here" after refreshSelection ran, so the row
    // is measured once more at the end.
    fitRow();
}

void TransportBar::refreshTotal() {
    // The player takes the audio over some seconds after the waveform shows it; until then the
    // length is the one the application already knows.
    int64_t frames = playback_.totalFrames();
    double rate = playback_.sampleRate();
    // Length and rate are replaced together, because frames counted at one rate give a wrong time
    // at another: 4,410,000 frames are 100 s at 44100 but 91.875 s at 48000. The player's own
    // values win as soon as it reports a length.
    if (frames <= 0 && document_.audio() && host_.view.viewport().totalFrames > 0) {
        frames = host_.view.viewport().totalFrames;
        rate = static_cast<double>(document_.audio()->sampleRate);
    }
    const QString total = transportTimecode(frames, rate);
    // The slash belongs to the visible text only; what gets copied is the bare timecode.
    total_->setText(u"/ "_qs + total);
    total_->setTimecode(total, transportSeconds(frames, rate));
}

// Updates everything that depends on the playhead: its timecode, the tempo and the key. The total
// is refreshed along with it.
void TransportBar::refreshPlayhead() {
    const double rate = playback_.sampleRate();
    const int64_t playhead = playback_.playheadFrame();
    const QString timecode = transportTimecode(playhead, rate);
    timecode_->setText(timecode);
    timecode_->setTimecode(timecode, transportSeconds(playhead, rate));
    refreshTotal();

    const auto& grid = host_.view.beatGrid();
    // A valid grid covering the playhead takes precedence over the analysis. If its tempo is not
    // above 0, the placeholder is shown and the detected tempo is not consulted.
    if (grid && grid->valid && grid->covers(playhead)) {
        if (grid->bpm > 0)
            tempo_->show(QString::asprintf("%.2f BPM", grid->bpm), kGridHelp, true);
        else
            tempo_->show(u"-- BPM"_qs, kNoTempoHelp, false);
    } else {
        // The detected tempo is shown without decimals and the grid's with two: 127.96 reads "128
        // BPM" from here and "127.96 BPM" from a grid. A value not above 0 counts as no tempo.
        const double bpm = analysis_.bpmAtFrame(playhead);
        if (bpm > 0)
            tempo_->show(QString::asprintf("%.0f BPM", bpm), kDetectedTempoHelp, true);
        else
            tempo_->show(u"-- BPM"_qs, kNoTempoHelp, false);
    }

    if (const auto key = analysis_.keyAtFrame(playhead)) {
        const QString sharp = key->sharpName();
        const QString flat = key->flatName();
        // The second spelling is added to the tooltip only when it differs from the first, so a
        // key with a single name is not listed twice.
        const QString also = flat != sharp ? u" (also "_qs + flat + u")"_qs : QString();
        key_->show(sharp + u" · "_qs + key->camelotCode(),
                   u"Detected key at playhead: "_qs + sharp + also + u" · Camelot "_qs +
                       key->camelotCode(),
                   true);
    } else {
        key_->show(u"— · —"_qs, kNoKeyHelp, false);
    }
}

void TransportBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRow();
}

// Works out the width the row would need in a given mode, from size hints and not from the current
// geometry, so fitRow can ask about an arrangement that is not applied. withSelection counts the
// selection group as part of the row, wherever it is now.
int TransportBar::rowWidth(bool compact, bool withSelection) const {
    const int spacing = compact ? kCompactSpacing : kSpacing;
    int width = 0;
    int items = 0;
    for (int i = 0; i < row_->count(); ++i) {
        QLayoutItem* item = row_->itemAt(i);
        QWidget* widget = item->widget();
        // The group is counted separately below, as it may be on either line. isHidden is used
        // because isVisible would also be false for every control while the window itself is not
        // yet shown.
        if (widget == selectionGroup_ || (widget && widget->isHidden())) continue;
        if (widget == barStart_) {
            // Both widths are fixed numbers here, since the button's own hint changes with the
            // style it currently has.
            width += compact ? kButtonSize : barStartTextWidth_;
        } else {
            // An item without a widget is a nested layout or the spacer, and counts with its
            // minimum width.
            width += widget ? widget->sizeHint().width() : item->minimumSize().width();
        }
        ++items;
    }
    if (withSelection) {
        width += selectionGroup_->layout()->sizeHint().width();
        // On the second line the divider is hidden and missing from the group's hint. Adding it
        // and one gap back gives the same answer on either line; otherwise the group could fit by
        // a hair, move up, no longer fit and move down again.
        if (selectionDivider_->isHidden())
            width += selectionDivider_->sizeHint().width() + selectionGroup_->layout()->spacing();
        ++items;
    }
    // There is one gap fewer than there are items, and none for an empty row: three items at a
    // spacing of 6 add 12.
    return width + spacing * std::max(0, items - 1);
}

void TransportBar::fitRow() {
    // The full row first; when it does not fit, "Bar 1 here" shows its flag only (the tooltip
    // keeps the words) and the controls close up; when even that is too wide, the selection
    // group takes a line of its own under the row, so no readout or button is squeezed. The
    // widths are measured without changing the bar, and only a change is applied: the bar asks
    // again whenever a readout's width changes, and an unchanged answer must not lay it out anew.
    const bool selection = !selectionGroup_->isHidden();
    // Suppose the row needs 900 in full and 820 when compact. A bar 850 wide turns compact and
    // keeps the group in the row; at 800 it is compact and the group moves to the second line.
    const bool compact = rowWidth(false, selection) > width();
    const bool spill = selection && rowWidth(true, true) > width();

    if (barStart_->toolButtonStyle() !=
        (compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon)) {
        barStart_->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly
                                              : Qt::ToolButtonTextBesideIcon);
        barStart_->setFixedWidth(compact ? kButtonSize : barStartTextWidth_);
    }
    const int spacing = compact ? kCompactSpacing : kSpacing;
    if (row_->spacing() != spacing) row_->setSpacing(spacing);
    // indexOf returns −1 when the group is not in that layout, so the layout itself records the
    // current place and no separate flag can disagree with it.
    const bool spilled = spill_->indexOf(selectionGroup_) >= 0;
    if (spill == spilled) return;
    if (spill) {
        row_->removeWidget(selectionGroup_);
        // Index 0 puts the group ahead of the stretch.
        spill_->insertWidget(0, selectionGroup_);
    } else {
        spill_->removeWidget(selectionGroup_);
        // Restores the place the constructor gave it, right after "Bar 1 here". Looking the
        // position up works even while that button is hidden, because a hidden widget stays in its
        // layout.
        row_->insertWidget(row_->indexOf(barStart_) + 1, selectionGroup_);
    }
    // The divider separates the group from the controls before it, so it is hidden when the group
    // has a line to itself.
    selectionDivider_->setVisible(!spill);
}

bool TransportBar::event(QEvent* event) {
    // A readout that widened (a tempo, a key, a longer time) may no longer fit the row.
    const bool result = QWidget::event(event);
    // Qt sends LayoutRequest when a child's size needs change, which can happen without any resize
    // of the bar.
    if (event->type() == QEvent::LayoutRequest) fitRow();
    return result;
}

void TransportBar::refreshSelection() {
    const auto range = orderedSelection(host_.view.selection());
    // True when the group is hidden but there is a range, or shown but there is none: in both
    // cases its visibility is about to flip and the row has to be fitted again.
    const bool changed = selectionGroup_->isHidden() == range.has_value();
    selectionGroup_->setVisible(range.has_value());
    if (changed) fitRow();
    // Without a range the group is hidden, so its readouts can keep their old texts.
    if (!range) return;
    const double rate = playback_.sampleRate();
    // The short time is shown and the full one copied: a start at 75.25 s reads "1:15" and copies
    // "01:15.250". No alternate is given, so the context menu has a single entry.
    selectionStart_->setText(transportShortTime(range->start, rate));
    selectionStart_->setTimecode(transportTimecode(range->start, rate));
    selectionEnd_->setText(transportShortTime(range->end, rate));
    selectionEnd_->setTimecode(transportTimecode(range->end, rate));
    refreshControls();
}

bool TransportBar::agentBusy() const {
    return host_.locks.agentChangingAudio();
}

void TransportBar::refreshControls() {
    const bool busy = agentBusy();
    const bool applying = host_.locks.transitionApplying();
    // The icon is made again only when the playing state flips, as many signals lead here; the
    // null check covers a button that has no icon.
    if (playing_ != playback_.isPlaying() || play_->icon().isNull()) {
        playing_ = playback_.isPlaying();
        play_->setIcon(appIcon(playing_ ? AppIcon::pause : AppIcon::play, colors::primaryText()));
    }
    const auto& grid = host_.view.beatGrid();
    // Marking a bar needs a valid beat grid, so the button is hidden without one. This changes the
    // width the row needs.
    barStart_->setVisible(grid && grid->valid);
    selectionClear_->setEnabled(!busy && !applying);
    // Enabled exactly when the edit would be admitted: the agent measuring or asking its model
    // keeps nothing out.
    const bool audioFree = document_.busyGate().admitsUserOperation();
    // Splicing needs more than clearing the selection does: no cut may be in the process of being
    // proposed, and the gate must admit a user operation.
    spliceOut_->setEnabled(!busy && !applying && !host_.locks.proposingCut() && audioFree);
    effects_->setEnabled(document_.audio().has_value() && !busy && !applying);
    // The tooltip tells what an effect would apply to: the selection if there is one, otherwise
    // the whole track.
    effects_->setToolTip(orderedSelection(host_.view.selection())
                             ? u"Manual effect → selection"_qs
                             : u"Manual effect → whole track"_qs);
}

// Controls visibility only; whether the button can be pressed is decided in refreshControls. The
// same split holds for setSpliceAvailable.
void TransportBar::setEffectsAvailable(bool available) {
    effects_->setVisible(available);
}
void TransportBar::setSpliceAvailable(bool available) {
    spliceOut_->setVisible(available);
}

// Moves the edit cursor along with the playhead, so a following "Bar 1 here" refers to frame 0 as
// well.
void TransportBar::jumpToStart() {
    playback_.seek(0);
    host_.view.setEditCursorFrame(0);
}

// Asks the player for its state instead of using playing_, which only records which icon is shown.
// The icon follows through isPlayingChanged.
void TransportBar::togglePlay() {
    if (playback_.isPlaying())
        playback_.pause();
    else
        playback_.play();
}

} // namespace morrowdale::waveform
