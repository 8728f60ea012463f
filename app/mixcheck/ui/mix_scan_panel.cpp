/*
 * Builds a collapsible panel that starts a scan of a mix and lists what it flagged, and keeps it
 * in step with the session. Clicks on the controls call the session, whose change signals, with
 * those of the document and the agent, are routed by bindState to small refresh methods. New flags
 * pass through refreshList, then refreshCounts, then makeVisibleRows, and that order matters
 * because each step reads what the one before has set. The list never scrolls itself, so finding
 * the rows in sight and centring one both work on the scroll area around the panel, which
 * outerColumn finds.
 */
#include "mixcheck/ui/mix_scan_panel.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"
#include "mixcheck/ui/flag_rows_view.h"
#include "mixcheck/ui/issue_row.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/panel_header_parts.h"
#include "mixcheck/ui/panel_summary.h"
#include "mixcheck/ui/splice_card.h"
#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"
#include "theme/flow_layout.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace morrowdale::mixcheckui {

namespace {

constexpr int kProgressWidth = 180;
constexpr int kScrollAnimationMs = 250;
constexpr int kTallestScreen = 2160; // where the panel is on no screen yet
const char* const kExportTargetVariable = "QUILLBARROW_MIXCHECK_EXPORT_TARGET";

// The flag list: as tall as its rows. It never scrolls on its own: the window's column scrolls
// it with everything else, so the rows use the window's height and one wheel moves them.
class FlagList : public QScrollArea {
  public:
    explicit FlagList(QWidget* parent) : QScrollArea(parent) {
        setObjectName(u"mixscan.list"_qs);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With a fixed vertical policy the layout gives the list exactly the height of sizeHint().
        // A change in the rows therefore reaches the screen only after updateGeometry() is called
        // on the list, which is why several methods below do so.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
    }
    QSize sizeHint() const override {
        // An open row wraps its explanation to the list's width: ask for the height at it.
        const QWidget* rows = widget();
        // Without a rows widget the height is 0. Rows that wrap are measured at the list's present
        // width, so the same flags ask for more height in a narrower column.
        const int content = !rows                       ? 0
                            : rows->hasHeightForWidth() ? rows->heightForWidth(width())
                                                        : rows->sizeHint().height();
        return {QScrollArea::sizeHint().width(), content};
    }
    // The minimum height equals the hint, so a crowded layout cannot squeeze the list and cut off
    // rows that it has no scroll bar to reach. The width may shrink to 0 because the rows wrap.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    // The wheel scrolls the column around it.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};

// The note starts explicitly hidden. refreshLowerVisibility reads that flag through isHidden(), so
// a note with nothing to say must stay hidden and not merely be empty.
QLabel* wrappedNote(QWidget* parent, const QString& name, const QColor& color, bool small) {
    QLabel* label = captionLabel({}, parent, color, small);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->hide();
    return label;
}

} // namespace

// The order is binding: the refresh methods use widgets from both builders, so bindState and
// refreshAll come after them. refreshAll is needed because the signals report only later changes.
// The model holds references, so the session, document and audition must outlive the panel.
MixScanPanel::MixScanPanel(MixCheckModel model, QWidget* parent)
    : QFrame(parent), model_(std::move(model)) {
    setObjectName(u"quillbarrow.mixscan.panel"_qs);
    // The default save panel is wrapped in a lambda to give the dialog this panel as its parent;
    // setExportPanel replaces the whole function.
    exportPanel_ = [this](const QString& suggested) { return defaultExportPanel(this, suggested); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(buildHeader());
    column->addWidget(buildLower());
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(kScrollAnimationMs);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    // The column is looked up at each step of the animation, so a step that finds no column around
    // the panel does nothing. Each value set here also moves the scroll bar, and through its
    // valueChanged signal the rows passing by are made.
    connect(scroll_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (QScrollArea* column = outerColumn())
            column->verticalScrollBar()->setValue(value.toInt());
    });
    bindState();
    refreshAll();
}

// The header, the lower part and the animation are children of the panel, so Qt deletes them with
// it.
MixScanPanel::~MixScanPanel() = default;

QWidget* MixScanPanel::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(u"mixscan.header"_qs);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new PanelTitleButton(header);
    row->addWidget(title_, 0, Qt::AlignTop);
    // The controls pack to the right edge and wrap under each other in a narrow column.
    auto* controls = new QWidget(header);
    controls->setObjectName(u"mixscan.headerControls"_qs);
    QSizePolicy wrapping(QSizePolicy::Expanding, QSizePolicy::Preferred);
    wrapping.setHeightForWidth(true);
    controls->setSizePolicy(wrapping);
    auto* flow = new FlowLayout(controls, 8, 6, Qt::AlignRight);
    row->addWidget(controls, 1);

    progress_ = new QWidget(controls);
    progress_->setObjectName(u"quillbarrow.mixscan.progress"_qs);
    auto* progress = new QVBoxLayout(progress_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(2);
    progressText_ = captionLabel({}, progress_, colors::secondaryText());
    progressText_->setFont(fonts::mono(fonts::caption()));
    progressText_->setAlignment(Qt::AlignRight);
    progressBar_ = new QProgressBar(progress_);
    // The bar counts in thousandths; refreshProgress scales the fraction from 0 to 1 to this
    // range.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedSize(kProgressWidth, 6);
    progress->addWidget(progressText_, 0, Qt::AlignRight);
    progress->addWidget(progressBar_, 0, Qt::AlignRight);
    flow->addWidget(progress_);

    filters_ = new QWidget(controls);
    auto* filters = new QHBoxLayout(filters_);
    filters->setContentsMargins(0, 0, 0, 0);
    likelyOnly_ = new QCheckBox(u"Likely only"_qs, filters_);
    likelyOnly_->setObjectName(u"quillbarrow.mixscan.likelyOnly"_qs);
    likelyOnly_->setFont(fonts::caption());
    likelyOnly_->setToolTip(u"Show flags with at least 70 % confidence. Loops in particular are "
                            u"often deliberate."_qs);
    noisePicker_ = new NoisePicker(filters_);
    auto* copyAll = iconButton(u"doc.on.doc"_qs,
                               u"Copy the flags on screen — the list as filtered here — with "
                               u"timestamps, as text"_qs,
                               u"quillbarrow.mixscan.copyAll"_qs, filters_);
    auto* exportFlags =
        iconButton(u"square.and.arrow.up"_qs,
                   u"Export: .txt writes the flags on screen; .json writes every "
                   u"flag with its noise judgement (the detector corpus reads it)"_qs,
                   u"quillbarrow.mixscan.export"_qs, filters_);
    filters->addWidget(likelyOnly_);
    filters->addWidget(noisePicker_);
    filters->addWidget(copyAll);
    filters->addWidget(exportFlags);
    flow->addWidget(filters_);

    scan_ = textButton(u"Scan mix"_qs, u"quillbarrow.mixscan.scan"_qs,
                       u"Look for silence, dropouts, gaps, loops left running, timing jumps, beat "
                       u"clashes and platter / jog touches. Takes a while on a long set; flags "
                       u"are for review."_qs,
                       controls);
    flow->addWidget(scan_);

    connect(title_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    // refreshCounts also sets this box from the session, and that emits toggled too. The
    // comparison stops such an echo from being sent back to the session as a new choice.
    connect(likelyOnly_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.mixCheck.mixFilterLikelyOnly()) model_.mixCheck.setMixFilterLikelyOnly(on);
    });
    // No echo check is needed here: the picker emits chosen only for a user's click, not when
    // setState moves the checked button.
    connect(noisePicker_, &NoisePicker::chosen, this,
            [this](MixNoiseFilter filter) { model_.mixCheck.setMixFilterNoise(filter); });
    connect(copyAll, &QToolButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(model_.mixCheck.copyFlagsText(true)); });
    connect(exportFlags, &QToolButton::clicked, this, &MixScanPanel::exportFlagsAction);
    connect(scan_, &QPushButton::clicked, this, [this] { model_.mixCheck.scanMix(); });
    return header;
}

QWidget* MixScanPanel::buildLower() {
    lower_ = new QWidget(this);
    lower_->setObjectName(u"mixscan.lower"_qs);
    auto* column = new QVBoxLayout(lower_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* legend = new QWidget(lower_);
    legend->setObjectName(u"mixscan.legend"_qs);
    QSizePolicy wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred);
    wrapping.setHeightForWidth(true);
    legend->setSizePolicy(wrapping);
    auto* legendRow = new FlowLayout(legend, 10, 4);
    // Each lambda captures its own kind by value, so it stays right after the loop. The item does
    // not change its look on the click; refreshLegend does that once the session reports the new
    // set of hidden kinds.
    for (MixIssueKind kind : kAllMixIssueKinds) {
        auto* item = new LegendItem(kind, legend);
        legend_.append(item);
        legendRow->addWidget(item);
        connect(item, &QAbstractButton::clicked, this,
                [this, kind] { model_.mixCheck.toggleHiddenIssueKind(kind); });
    }
    column->addWidget(legend);

    error_ = wrappedNote(lower_, u"mixscan.error"_qs, colors::orange(), false);
    stale_ = wrappedNote(lower_, u"mixscan.stale"_qs, colors::orange(), false);
    stale_->setText(u"The mix has changed since this scan — positions may be off. Scan again."_qs);
    nothing_ = wrappedNote(lower_, u"mixscan.nothingFlagged"_qs, colors::secondaryText(), false);
    nothing_->setText(u"Nothing flagged."_qs);
    card_ = new SpliceCard(model_, lower_);
    column->addWidget(error_);
    column->addWidget(stale_);
    column->addWidget(nothing_);
    column->addWidget(card_);

    list_ = new FlagList(lower_);
    // Made without a parent because setWidget on the next line takes ownership of it.
    rows_ = new FlagRowsView(model_);
    list_->setWidget(rows_);
    rows_->setAutoFillBackground(false); // setWidget fills it; the panel's fill shows through
    // Both filters are installed after setWidget, and Qt runs the filter installed last first, so
    // eventFilter sees these events before the scroll area's own handling.
    rows_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    column->addWidget(list_);

    note_ = wrappedNote(lower_, u"mixscan.hiddenNote"_qs, colors::secondaryText(), true);
    column->addWidget(note_);
    return lower_;
}

// Wires the change signals to the refresh methods that depend on them. Each braced list needs
// signals of one member pointer type, so a signal with other parameters needs its own connect
// call. Slots run in the order they were connected: on a new selection refreshList makes the
// selected row first, refreshRows then updates the rows that exist, and the scroll is asked for
// last.
void MixScanPanel::bindState() {
    using D = AudioDocument;
    using M = MixCheckSession;
    AudioDocument& document = model_.document;
    MixCheckSession& mix = model_.mixCheck;
    for (auto signal :
         {&M::mixIssuesChanged, &M::hiddenIssueKindsChanged, &M::mixFilterLikelyOnlyChanged,
          &M::mixFilterNoiseChanged, &M::selectedIssueIDChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshList);
    for (auto signal : {&M::selectedIssueIDChanged, &M::proposedCutChanged, &M::proposingCutChanged,
                        &M::mixScanRevisionChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshRows);
    for (auto signal : {&D::waveformRevisionChanged, &D::audioChanged, &D::audioBusyChanged})
        connect(&document, signal, this, &MixScanPanel::refreshRows);
    model_.onAgentStateChanged(this, [this] { refreshRows(); });
    for (auto signal :
         {&M::mixScanningChanged, &M::mixScanProgressChanged, &M::mixScanStageChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshProgress);
    for (auto signal : {&D::audioChanged, &D::audioBusyChanged})
        connect(&document, signal, this, &MixScanPanel::refreshScanButton);
    for (auto signal : {&M::mixScanningChanged, &M::mixIssuesChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshScanButton);
    for (auto signal : {&M::mixScanErrorChanged, &M::mixScanRevisionChanged, &M::mixIssuesChanged,
                        &M::mixScanningChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshWarnings);
    connect(&document, &D::waveformRevisionChanged, this, &MixScanPanel::refreshWarnings);
    for (auto signal : {&M::proposedCutChanged, &M::proposingCutChanged})
        connect(&mix, signal, this, &MixScanPanel::refreshCard);
    for (auto signal : {&D::audioChanged, &D::audioBusyChanged})
        connect(&document, signal, this, &MixScanPanel::refreshCard);
    model_.onAgentStateChanged(this, [this] { refreshCard(); });
    connect(&mix, &M::hiddenIssueKindsChanged, this, &MixScanPanel::refreshLegend);

    connect(&mix, &M::selectedIssueIDChanged, this,
            [this] { scrollToIssue(model_.mixCheck.selectedIssueID()); });
    // The signal may come again while the proposal still belongs to the same flag, and comparing
    // with the last flag keeps the view from jumping back each time. When the proposal goes, the
    // remembered flag is emptied and nothing scrolls, so a later proposal for that same flag
    // scrolls to it again.
    connect(&mix, &M::proposedCutChanged, this, [this] {
        std::optional<QUuid> issue;
        if (model_.mixCheck.proposedCut()) issue = model_.mixCheck.proposedCut()->issueID;
        if (issue == lastProposalIssue_) return;
        lastProposalIssue_ = issue;
        scrollToIssue(issue);
    });
}

// refreshList goes first because the counts are taken from the rows it fills in. The visibility of
// the lower part is worked out several times on the way; the result after refreshCard is the one
// that counts, when the notes and the card have all been settled.
void MixScanPanel::refreshAll() {
    refreshList();
    refreshRows();
    refreshProgress();
    refreshScanButton();
    refreshWarnings();
    refreshCard();
    refreshLegend();
}

// refreshCounts turns the title's chevron and shows or hides the lower part. Rows that come into
// sight on expanding are not made here: the list's viewport receives a Show event, and eventFilter
// then schedules makeVisibleRows.
void MixScanPanel::setExpanded(bool expanded) {
    expanded_ = expanded;
    refreshCounts();
    refreshWarnings();
}

QList<IssueRow*> MixScanPanel::rows() const {
    return rows_->allRows();
}

IssueRow* MixScanPanel::rowFor(const QUuid& id) const {
    return rows_->rowFor(id);
}

int MixScanPanel::madeRowCount() const {
    return rows_->madeRowCount();
}

// --- The list ---

void MixScanPanel::refreshList() {
    QList<MixIssue> shown = model_.mixCheck.filteredMixIssues();
    // The flags are compared by value, so a signal that leaves the filtered list the same costs no
    // rebuild. The counter grows only when setIssues reports true.
    if (shown != rows_->issues()) {
        if (rows_->setIssues(std::move(shown))) ++rebuilds_;
        list_->updateGeometry();
    }
    // The selected flag's row is open even when out of sight.
    if (const auto& selected = model_.mixCheck.selectedIssueID()) rows_->rowFor(*selected);
    // This must come before makeVisibleRows: it shows or hides the list, and makeVisibleRows gives
    // up on a list that is not visible.
    refreshCounts();
    makeVisibleRows();
}

// Takes the nearest scroll area above the panel. The search starts at the parent, so the panel's
// own list is not found. The signals are connected only when the column differs from the one
// followed last, so calling this at each scroll step does not pile up connections. Returns null
// when no scroll area surrounds the panel.
QScrollArea* MixScanPanel::outerColumn() {
    for (QWidget* each = parentWidget(); each; each = each->parentWidget())
        if (auto* column = qobject_cast<QScrollArea*>(each)) {
            if (column != followedColumn_) {
                followedColumn_ = column;
                connect(column->verticalScrollBar(), &QScrollBar::valueChanged, this,
                        &MixScanPanel::makeVisibleRows);
                // The column's content changed length (a panel above opened or went): the
                // scroll may clamp before the layouts have settled, so the rows in sight are
                // looked for again once they have.
                connect(column->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                        [this] { QTimer::singleShot(0, this, &MixScanPanel::makeVisibleRows); });
            }
            return column;
        }
    return nullptr;
}

void MixScanPanel::makeVisibleRows() {
    if (rows_->issues().isEmpty() || !list_->isVisible()) return;
    // The part of the list in sight: what the column around the panel shows of it, else as much
    // as the window is tall.
    int top = 0;
    int bottom = window()->height();
    if (QScrollArea* column = outerColumn()) {
        // Maps the edges of the column's viewport into the rows' coordinates. With a viewport 600
        // tall and the first 200 pixels of rows scrolled away, top is 200 and bottom 800. If the
        // list begins 150 below the viewport's top edge, the mapped top is -150, which becomes 0,
        // and bottom is 450.
        top = std::max(0, rows_->mapFrom(column->viewport(), QPoint(0, 0)).y());
        bottom = rows_->mapFrom(column->viewport(), QPoint(0, column->viewport()->height())).y();
    }
    // No more is seen than the screen holds, however tall a window without a column grows.
    const int seen = screen() ? screen()->geometry().height() : kTallestScreen;
    rows_->makeRowsIn(top, std::min(bottom, top + seen));
}

void MixScanPanel::refreshRows() {
    rows_->refreshRows();
}

// Reads the flags the list already holds, not a fresh filter result, so after a change of flags
// setIssues has to run first. The full set from the session decides whether the filters and legend
// appear at all; the list itself hides when the filters leave nothing.
void MixScanPanel::refreshCounts() {
    const auto& issues = model_.mixCheck.mixIssues();
    const QList<MixIssue>& shown = rows_->issues();
    const PanelCounts counts =
        panelCounts(issues, model_.mixCheck.mixFilterNoise(), model_.mixCheck.hiddenIssueKinds(),
                    model_.mixCheck.selectedIssueID(), shown.size());
    // The badge counts the open flags the list shows, so it agrees with the rows beneath it.
    const auto openShown =
        std::count_if(shown.cbegin(), shown.cend(), [](const MixIssue& i) { return !i.noise; });
    // Five listed flags, two of them judged noise, give a badge of 3.
    title_->setState(expanded_, openShown);
    const bool anyFlags = !issues.isEmpty();
    filters_->setVisible(anyFlags);
    if (anyFlags) {
        if (likelyOnly_->isChecked() != model_.mixCheck.mixFilterLikelyOnly())
            likelyOnly_->setChecked(model_.mixCheck.mixFilterLikelyOnly());
        // The picker appears only once at least one flag is noise. A total of 12 with 9 not noise
        // shows it with a count of 3; 12 of 12 hides it.
        noisePicker_->setVisible(counts.notNoise < counts.total);
        noisePicker_->setState(model_.mixCheck.mixFilterNoise(), counts.total - counts.notNoise);
    }
    // The legend has no member and is found by the object name set in buildLower. The result is
    // used without a null check, so both places must keep the same name.
    lower_->findChild<QWidget*>(u"mixscan.legend"_qs)->setVisible(anyFlags);
    list_->setVisible(!shown.isEmpty());
    const QString note = hiddenNote(counts);
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    scan_->setText(anyFlags ? u"Scan again"_qs : u"Scan mix"_qs);
    refreshLowerVisibility();
}

// --- Header and notes ---

void MixScanPanel::refreshProgress() {
    progress_->setVisible(model_.mixCheck.mixScanning());
    // The text and bar are left as they were when no scan runs, since their container has just
    // been hidden.
    if (!model_.mixCheck.mixScanning()) return;
    progressText_->setText(
        scanProgressText(model_.mixCheck.mixScanStage(), model_.mixCheck.mixScanProgress()));
    // A value that is not finite is replaced by 0 before clamping, because a NaN would pass
    // through std::clamp and has no meaningful rounding. A progress of 0.4567 sets the bar to 457,
    // and 1.2 is held at 1000.
    progressBar_->setValue(
        static_cast<int>(std::lround(std::clamp(std::isfinite(model_.mixCheck.mixScanProgress())
                                                    ? model_.mixCheck.mixScanProgress()
                                                    : 0.0,
                                                0.0, 1.0) *
                                     1000.0)));
}

// A scan can start only with audio loaded, no other scan running and no edit being applied. The
// label follows the same test as in refreshCounts, so the two methods agree whichever runs last.
void MixScanPanel::refreshScanButton() {
    scan_->setEnabled(model_.document.audio() && !model_.mixCheck.mixScanning() &&
                      !model_.document.audioBusy().isApplying());
    scan_->setText(model_.mixCheck.mixIssues().isEmpty() ? u"Scan mix"_qs : u"Scan again"_qs);
}

// Asks isHidden(), the widget's own flag, and not isVisible(): children of a hidden parent are
// never visible, so with isVisible() the lower part could not open again for a warning once it had
// closed.
void MixScanPanel::refreshLowerVisibility() {
    // The lower part takes room only while it has something to show.
    const bool content = !model_.mixCheck.mixIssues().isEmpty() || !error_->isHidden() ||
                         !stale_->isHidden() || !nothing_->isHidden() || !card_->isHidden();
    lower_->setVisible(expanded_ && content);
}

void MixScanPanel::refreshWarnings() {
    const auto& error = model_.mixCheck.mixScanError();
    error_->setVisible(error.has_value());
    if (error) error_->setText(*error);
    // Flags from revision 4 of the waveform count as stale once the document is at revision 5.
    // Without flags there are no positions to doubt, so the note stays away.
    stale_->setVisible(!model_.mixCheck.mixIssues().isEmpty() &&
                       model_.mixCheck.mixScanRevision() != model_.document.waveformRevision());
    // An empty list alone is not enough to say that nothing was flagged: no scan may be running,
    // and the scan's revision must be 0 or more.
    nothing_->setVisible(model_.mixCheck.mixIssues().isEmpty() && !model_.mixCheck.mixScanning() &&
                         model_.mixCheck.mixScanRevision() >= 0);
    refreshLowerVisibility();
}

// The card serves only a proposal made for a selection, marked by a special id in place of a
// flag's id. Proposals for a flag hide the card, and the same signal also refreshes the rows. The
// visibility check comes last because it reads whether the card is hidden.
void MixScanPanel::refreshCard() {
    const auto& cut = model_.mixCheck.proposedCut();
    if (cut && cut->issueID == MixCheckSession::selectionProposalID())
        card_->refresh();
    else
        card_->hide();
    refreshLowerVisibility();
}

void MixScanPanel::refreshLegend() {
    const auto& hidden = model_.mixCheck.hiddenIssueKinds();
    for (LegendItem* item : std::as_const(legend_))
        item->setKindHidden(hidden.contains(item->kind()));
}

// --- Scrolling ---

void MixScanPanel::scrollToIssue(const std::optional<QUuid>& id) {
    if (!id) return;
    // After the list has taken the change in (a new row, an opened row).
    QTimer::singleShot(0, this, [this, target = *id] { centreRow(target); });
}

// Scrolls the surrounding column so that the flag's row sits in the middle. Qt would settle sizes
// only when later layout events are delivered, so this method forces each size first; a position
// taken earlier could belong to an old layout. It does nothing while the list is not visible or
// when the flag has no row.
void MixScanPanel::centreRow(const QUuid& id) {
    if (!list_->isVisible()) return;
    IssueRow* row = rows_->rowFor(id);
    if (!row) return;
    // The row may have opened since the rows were last measured.
    rows_->relayout();
    list_->updateGeometry();
    // Lay the window out now, from the top down, so the list has the height it will show (it
    // grows with a new set of flags) and the rows their places (an opened row is taller); then
    // size the content to the rows, so the scroll range is the one the row's position belongs to.
    QList<QWidget*> chain;
    // Prepending puts the window first and the list last. An inner layout activated before the
    // outer ones would work with a width that is about to change.
    for (QWidget* each = list_; each; each = each->parentWidget()) chain.prepend(each);
    for (QWidget* each : std::as_const(chain))
        if (QLayout* layout = each->layout()) layout->activate();
    // The content is at least as tall as the viewport, as a resizable scroll area keeps it: rows
    // needing 340 in a viewport of 300 get 340, rows needing 200 get 300.
    const int height = std::max(rows_->heightForWidth(rows_->width()), list_->viewport()->height());
    if (rows_->height() != height) rows_->resize(rows_->width(), height);
    // The column around the panel brings the row to the middle of what it shows.
    QScrollArea* column = outerColumn();
    if (!column || !column->widget()) return;
    QWidget* whole = column->widget();
    if (QLayout* layout = whole->layout()) layout->activate();
    const int wholeHeight = std::max(whole->sizeHint().height(), column->viewport()->height());
    if (whole->height() != wholeHeight) whole->resize(whole->width(), wholeHeight);
    QScrollBar* bar = column->verticalScrollBar();
    // The bar's range is raised ahead of the scroll area's own update, or the clamp below would
    // stop a row near the end short of its place. It is only ever raised here.
    bar->setMaximum(std::max(bar->maximum(), wholeHeight - column->viewport()->height()));
    const int centre = row->mapTo(column->widget(), QPoint(0, row->height() / 2)).y();
    // A row centred at 1500 in a viewport 600 tall gives 1200. One centred at 100 gives -200,
    // which is held at the bar's minimum, so rows near either end do not reach the middle.
    const int target =
        std::clamp(centre - column->viewport()->height() / 2, bar->minimum(), bar->maximum());
    // An earlier scroll still under way is stopped first, even when the target is already reached;
    // otherwise it would carry the view away again.
    scroll_->stop();
    if (bar->value() == target) return;
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start();
}

// --- Export ---

void MixScanPanel::exportFlagsAction() {
    const QString target = qEnvironmentVariable(kExportTargetVariable);
    if (!target.isEmpty()) {
        model_.mixCheck.exportFlags(target, true);
        return;
    }
    if (const auto chosen = exportPanel_(model_.mixCheck.suggestedFlagsFileName()))
        model_.mixCheck.exportFlags(*chosen, true);
}

std::optional<QString> MixScanPanel::defaultExportPanel(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, u"Text: the flags on screen, for sharing. JSON: every flag with "
                               u"its noise judgement, for tooling."_qs);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList filters{u"Plain text (*.txt)"_qs, u"JSON (*.json)"_qs};
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(u"txt"_qs);
    // A name typed without an extension gets the default suffix, so the suffix has to follow the
    // chosen filter: "set" becomes "set.json" under JSON. The comparison relies on JSON being the
    // second entry of the list.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters](const QString& f) {
        dialog.setDefaultSuffix(f == filters[1] ? u"json"_qs : u"txt"_qs);
    });
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Keeps the list's height and the rows in sight up to date, and passes each event on. Returning
// true would keep the scroll area from handling its own resize and layout events.
bool MixScanPanel::eventFilter(QObject* watched, QEvent* event) {
    // The list is as tall as its rows: a row that opens or closes changes it, and so does a new
    // set of flags (the rows' view then asks the viewport around it).
    if ((watched == rows_ || watched == list_->viewport()) &&
        event->type() == QEvent::LayoutRequest)
        list_->updateGeometry();
    if (watched == list_->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        // Rows come into sight when the list is shown again (the panel was collapsed) or grows;
        // their wrapped text, and so the list's height, follows its width.
        list_->updateGeometry();
        // Deferred to the event loop so that the rows are looked for after the pending resize has
        // been handled, not in the middle of it.
        QTimer::singleShot(0, this, &MixScanPanel::makeVisibleRows);
    }
    return QFrame::eventFilter(watched, event);
}

void MixScanPanel::paintEvent(QPaintEvent* event) {
    // Painted before the base class so that a frame, if one is set, lies over the fill. The white
    // is mostly transparent, 22 of 255, and lets the background through.
    paintRoundedFill(this, QColor(255, 255, 255, 22), 8);
    QFrame::paintEvent(event);
}

} // namespace morrowdale::mixcheckui
