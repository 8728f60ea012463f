/*
 * Shows one flag as a header line that can open into an explanation, advice and a proposal. Data
 * enters through setIssue, which writes the flag's texts with showIssue; state enters through
 * refresh, which gathers RowInputs from the model, lets planRow turn them into a RowPlan and has
 * applyPlan put that plan on the widgets. Clicks go the other way: the handlers call the shared
 * mixCheck state and leave the row's own look alone until setIssue or refresh is called again.
 * IssueProposalCard, built with the open part, reads the proposed cut itself when the row
 * refreshes it.
 */
#include "mixcheck/ui/issue_row.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/proposal_button_line.h"
#include "mixcheck/ui/transition_preview_bar.h"
#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"
#include "waveform/copyable_timecode.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::mixcheckui {

namespace {

constexpr double kToastSeconds = 2.0;

// The clickable part of the header line: its children draw the times, title, note and
// confidence; the button only takes the clicks and the context menu.
class RowSelectButton : public QAbstractButton {
  public:
    explicit RowSelectButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(u"quillbarrow.mixscan.row"_qs);
        setContextMenuPolicy(Qt::CustomContextMenu);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

  protected:
    // QAbstractButton leaves paintEvent pure virtual, so an empty body is needed for the class to
    // be instantiated at all.
    void paintEvent(QPaintEvent*) override {}
};

// The kind's colour, 4 × 18 points, rounded.
class Swatch : public QWidget {
  public:
    explicit Swatch(QWidget* parent) : QWidget(parent) { setFixedSize(4, 18); }
    void setColor(const QColor& color) {
        color_ = color;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override { paintRoundedFill(this, color_, 2); }

  private:
    QColor color_;
};

QFont withBold(QFont font) {
    font.setBold(true);
    return font;
}

} // namespace

// --- The row ---

IssueRow::IssueRow(MixCheckModel model, const MixIssue& issue, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), issue_(issue) {
    setObjectName(u"mixscan.issueRow"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);

    // The header has a widget of its own so that the opacity effect of a noise flag fades this
    // line and leaves the open part below at full strength.
    header_ = new QWidget(this);
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* swatch = new Swatch(header_);
    swatch->setObjectName(u"mixscan.swatch"_qs);
    line->addWidget(swatch);

    select_ = new RowSelectButton(header_);
    auto* label = new QHBoxLayout(select_);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(8);
    auto* times = new QHBoxLayout;
    times->setSpacing(0);
    const QFont mono = fonts::mono(fonts::caption());
    const auto onCopied = [this](const QString& text) {
        model_.showToast(u"Copied "_qs + text, false, kToastSeconds);
    };
    start_ = new waveform::CopyableTimecode(select_);
    start_->setObjectName(u"mixscan.row.start"_qs);
    end_ = new waveform::CopyableTimecode(select_);
    end_->setObjectName(u"mixscan.row.end"_qs);
    for (auto* time : {start_, end_}) {
        time->setFont(mono);
        time->setOnCopied(onCopied);
    }
    times->addWidget(start_);
    times->addWidget(captionLabel(u"–"_qs, select_));
    times->addWidget(end_);
    label->addLayout(times);
    title_ = captionLabel({}, select_);
    title_->setFont(withBold(fonts::caption()));
    label->addWidget(title_);
    note_ = new ElidedLabel(select_);
    note_->setFont(fonts::caption());
    setTextColor(note_, colors::secondaryText());
    // The note is the one item here with a stretch factor, so it takes the width the other labels
    // leave over; select_ does the same in the outer line and so pushes the icon buttons to the
    // right edge.
    label->addWidget(note_, 1);
    confidence_ = captionLabel({}, select_, colors::secondaryText());
    confidence_->setToolTip(u"Confidence"_qs);
    label->addWidget(confidence_);
    line->addWidget(select_, 1);

    auto* listen = iconButton(u"play.fill"_qs, u"Play from two seconds before"_qs,
                              u"quillbarrow.mixscan.listen"_qs, header_);
    auto* zoom = iconButton(u"arrow.up.left.and.arrow.down.right"_qs, u"Zoom the waveform to it"_qs,
                            u"quillbarrow.mixscan.zoom"_qs, header_);
    propose_ = iconButton(u"scissors"_qs, {}, u"quillbarrow.mixscan.proposeCut"_qs, header_);
    auto* copy =
        iconButton(u"doc.on.doc"_qs, u"Copy this line (timestamps, kind, measurement) as text"_qs,
                   u"quillbarrow.mixscan.copy"_qs, header_);
    noise_ = iconButton(u"xmark"_qs, {}, u"quillbarrow.mixscan.dismiss"_qs, header_);
    for (QToolButton* button : {listen, zoom, propose_, copy, noise_}) line->addWidget(button);
    // Rows without an autofix keep its place, so the buttons stand in columns down the list.
    QSizePolicy keepPlace = propose_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    propose_->setSizePolicy(keepPlace);
    column->addWidget(header_);

    connect(select_, &QAbstractButton::clicked, this, &IssueRow::select);
    connect(select_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // popup() returns at once, so the menu must outlive this lambda: it lives on the heap with
        // the row as parent, and WA_DeleteOnClose frees it on closing instead of letting one menu
        // per right click pile up until the row dies. The position arrives in the coordinates of
        // select_, hence the mapping.
        QMenu* menu = buildContextMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(select_->mapToGlobal(at));
    });
    connect(listen, &QToolButton::clicked, this, &IssueRow::listen);
    connect(zoom, &QToolButton::clicked, this, &IssueRow::zoom);
    connect(propose_, &QToolButton::clicked, this, &IssueRow::proposeFromHeader);
    connect(copy, &QToolButton::clicked, this, &IssueRow::copyLine);
    connect(noise_, &QToolButton::clicked, this, &IssueRow::toggleNoise);

    swatch->setColor(colors::issueKind(issue_.kind));
    showIssue();
    refresh();
}

IssueRow::~IssueRow() = default;

QAbstractButton* IssueRow::selectButton() const {
    return select_;
}

void IssueRow::setIssue(const MixIssue& issue) {
    if (issue == issue_) return;
    issue_ = issue;
    showIssue();
    inputs_.reset(); // the plan depends on the flag too
    refresh();
}

void IssueRow::showIssue() {
    const QString start = MixIssueReport::formatTime(issue_.start);
    const QString end = MixIssueReport::formatTime(issue_.end);
    start_->setTimecode(start);
    start_->setText(start);
    end_->setTimecode(end);
    end_->setText(end);
    title_->setText(mixIssueKindTitle(issue_.kind));
    note_->setFullText(issue_.note);
    confidence_->setText(confidenceText(issue_.confidence));
    // The effect is made the first time the flag is noise, so rows that never were noise are
    // painted without the offscreen pass it costs. Once made it stays, and unmarking sets it to
    // 1.0 rather than removing it; header_ owns it.
    if (issue_.noise && !dim_) {
        dim_ = new QGraphicsOpacityEffect(header_);
        header_->setGraphicsEffect(dim_);
    }
    if (dim_) dim_->setOpacity(issue_.noise ? 0.55 : 1.0);
    header_->setProperty("opacity", issue_.noise ? 0.55 : 1.0);
}

void IssueRow::refresh() {
    RowInputs inputs;
    inputs.selected = model_.mixCheck.selectedIssueID() == issue_.id;
    inputs.proposingCut = model_.mixCheck.proposingCut();
    // Flags count as stale when the scan was made for another revision of the waveform than the
    // document has now: a scan at revision 4 against a document at 5 gives true.
    inputs.staleFlags = model_.mixCheck.mixScanRevision() != model_.document.waveformRevision();
    // The order of the tests matters: proposedCut() is dereferenced for its issueID after it was
    // found to hold a value.
    inputs.hasProposal = model_.document.audio() && model_.mixCheck.proposedCut() &&
                         model_.mixCheck.proposedCut()->issueID == issue_.id;
    if (issue_.kind == MixIssueKind::silence)
        inputs.trimEdge = model_.mixCheck.silenceTrimEdge(issue_);
    // An empty optional differs from any value, so the first refresh in the constructor and the
    // reset in setIssue both force a new plan through this comparison. Equal inputs skip the work,
    // so anything planRow comes to depend on must be part of the flag or take part in the
    // comparison of RowInputs.
    if (inputs_ != inputs) {
        inputs_ = inputs;
        plan_ = planRow(issue_, inputs);
        applyPlan();
    }
    // The card follows the proposal, the busy state and the agent, which the inputs leave out.
    if (card_ && plan_.section == OpenSection::proposalCard) card_->refresh(issue_.kind);
}

void IssueRow::applyPlan() {
    propose_->setVisible(plan_.propose.has_value());
    if (plan_.propose) {
        setSymbol(propose_, plan_.propose->symbol, colors::primaryText());
        propose_->setToolTip(plan_.propose->help);
        propose_->setObjectName(plan_.propose->objectName);
        propose_->setEnabled(plan_.proposeEnabled);
    }
    setSymbol(noise_, plan_.noiseSymbol, colors::primaryText());
    noise_->setToolTip(plan_.noiseHelp);

    // The open part is built on first need and afterwards just shown or hidden. Its child pointers
    // are null until then, so the lines below touch them under plan_.open, which guarantees that
    // the build has run.
    if (plan_.open && !openPart_) buildOpenPart();
    if (openPart_) openPart_->setVisible(plan_.open);
    if (plan_.open) {
        explanation_->setText(kindExplanation(issue_.kind));
        advice_->setText(u"Fix: "_qs + kindAdvice(issue_.kind));
        proposeLine_->setVisible(plan_.section == OpenSection::proposeLine);
        card_->setVisible(plan_.section == OpenSection::proposalCard);
        if (plan_.propose) {
            proposeLineButton_->setText(plan_.lineTitle);
            proposeLineButton_->setToolTip(plan_.propose->lineHelp);
            proposeLineButton_->setObjectName(plan_.propose->objectName);
            proposeLineButton_->setEnabled(plan_.proposeEnabled);
        }
    }
    update();
}

void IssueRow::buildOpenPart() {
    openPart_ = new QWidget(this);
    openPart_->setObjectName(u"mixscan.row.open"_qs);
    auto* column = new QVBoxLayout(openPart_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(12, 0, 0, 0);
    texts->setSpacing(3);
    explanation_ = captionLabel({}, openPart_, {}, true);
    explanation_->setObjectName(u"mixscan.row.explanation"_qs);
    explanation_->setWordWrap(true);
    advice_ = captionLabel({}, openPart_, colors::secondaryText(), true);
    advice_->setObjectName(u"mixscan.row.advice"_qs);
    advice_->setWordWrap(true);
    texts->addWidget(explanation_);
    texts->addWidget(advice_);
    column->addLayout(texts);
    // The audition's progress, while the audition playing is this flag's.
    auto* previewBar = new repairui::TransitionPreviewBar(model_.audition, {}, openPart_);
    // The condition reads issue_ when it is called, not when it is set, so the bar follows a flag
    // that setIssue replaces later.
    previewBar->setShownWhen(
        [this] { return model_.audition.transitionPreviewItemID() == issue_.id; });
    column->addWidget(previewBar);

    proposeLine_ = new QWidget(openPart_);
    auto* line = new QHBoxLayout(proposeLine_);
    line->setContentsMargins(0, 0, 0, 0);
    proposeLineButton_ = textButton({}, {}, {}, proposeLine_);
    line->addWidget(proposeLineButton_);
    line->addStretch(1);
    column->addWidget(proposeLine_);
    connect(proposeLineButton_, &QPushButton::clicked, this, &IssueRow::proposeFromLine);

    card_ = new IssueProposalCard(model_, openPart_);
    column->addWidget(card_);
    // The constructor installed a QVBoxLayout on the row, which makes this cast valid; adding at
    // its end puts the open part under the header. Changing that layout's type means changing this
    // line.
    static_cast<QVBoxLayout*>(layout())->addWidget(openPart_);
}

QMenu* IssueRow::buildContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu is planned anew from the flag and the inputs of the last refresh, so it is as
    // current as that refresh.
    const RowPlan plan = planRow(issue_, inputs_.value_or(RowInputs{}));
    for (const QString& entry : plan.menu) {
        if (entry.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry);
        // Entries are told apart by their text, so a wording changed in planRow must be changed
        // here too. Any text not named below falls to the last branch and asks for a proposal, so
        // a new kind of entry needs a branch of its own.
        if (entry == u"Copy"_qs)
            connect(action, &QAction::triggered, this, &IssueRow::copyLine);
        else if (entry == u"Mark as noise"_qs || entry == u"Unmark noise"_qs)
            connect(action, &QAction::triggered, this, &IssueRow::toggleNoise);
        else if (entry == u"Play from 2 s before"_qs)
            connect(action, &QAction::triggered, this, &IssueRow::listen);
        else if (entry == u"Zoom to it"_qs)
            connect(action, &QAction::triggered, this, &IssueRow::zoom);
        else
            connect(action, &QAction::triggered, this, &IssueRow::proposeFromHeader);
    }
    return menu;
}

void IssueRow::paintEvent(QPaintEvent*) {
    if (plan_.open)
        paintRoundedFill(this, colors::withOpacity(colors::issueKind(issue_.kind), 0.1), 6);
}

// Each action works on a copy of the flag: the state's answer may hand this row a new one.

void IssueRow::select() {
    const MixIssue issue = issue_;
    if (model_.mixCheck.selectedIssueID() == issue.id)
        model_.mixCheck.setSelectedIssueID(std::nullopt);
    else
        model_.mixCheck.revealIssue(issue);
}

void IssueRow::listen() {
    const MixIssue issue = issue_;
    model_.mixCheck.listenToIssue(issue);
}

void IssueRow::zoom() {
    // Unlike select, a second click does not clear the selection, so the button can be used again
    // to bring the waveform back to the flag.
    const MixIssue issue = issue_;
    model_.mixCheck.revealIssue(issue);
}

void IssueRow::proposeFromHeader() {
    const MixIssue issue = issue_;
    // The header button also works on a closed row, so the flag is revealed before the proposal is
    // asked for; proposeFromLine skips this because its button shows inside an open row.
    model_.mixCheck.revealIssue(issue);
    model_.mixCheck.proposeFixForIssue(issue);
}

void IssueRow::proposeFromLine() {
    const MixIssue issue = issue_;
    model_.mixCheck.proposeFixForIssue(issue);
}

void IssueRow::copyLine() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(MixIssueReport::line(issue_));
    model_.showToast(u"Copied."_qs, false, kToastSeconds);
}

void IssueRow::toggleNoise() {
    const MixIssue issue = issue_;
    // Asks for the opposite of the mark this row knows. The fade and the noise symbol change when
    // the new flag comes back through setIssue, not here.
    model_.mixCheck.setIssueNoise(issue.id, !issue.noise);
}

// --- The inline proposal card ---

IssueProposalCard::IssueProposalCard(MixCheckModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(u"mixscan.row.card"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    icon_ = new QLabel(this);
    title_ = captionLabel({}, this);
    title_->setObjectName(u"mixscan.row.card.title"_qs);
    title_->setFont(withBold(fonts::caption()));
    header->addWidget(icon_);
    header->addWidget(title_, 1);
    column->addLayout(header);
    buttons_ = new ProposalButtonLine(model_, false, this);
    column->addWidget(buttons_);
}

QString IssueProposalCard::title() const {
    return title_->text();
}

void IssueProposalCard::refresh(MixIssueKind kind) {
    // The kind is stored ahead of the early return because paintEvent takes its tint from it even
    // when no cut is there to describe.
    kind_ = kind;
    const auto& cut = model_.mixCheck.proposedCut();
    // Without a cut or audio the card keeps its former texts; the sample rate below is read from
    // the audio, so this test must stay ahead of it.
    if (!cut || !model_.document.audio()) return;
    const InlineCardTexts texts = inlineCardTexts(*cut, model_.document.audio()->sampleRate);
    if (symbol_ != texts.symbol) {
        symbol_ = texts.symbol;
        icon_->setPixmap(symbolIcon(symbol_, colors::primaryText()).pixmap(14, 14));
    }
    title_->setText(texts.title);
    ProposalButtonLine::Look look;
    look.auditionTitle = texts.auditionTitle;
    look.auditionHelp = texts.auditionHelp;
    look.applyTitle = texts.applyTitle;
    look.applyHelp = texts.applyHelp;
    look.joinControls = texts.joinControls;
    // Unlike the splice card, a measurement in progress does not lock this Apply.
    look.applyEnabled = !applyLocked(model_);
    buttons_->refresh(*cut, look);
    update();
}

void IssueProposalCard::paintEvent(QPaintEvent*) {
    paintRoundedFill(this, colors::withOpacity(colors::issueKind(kind_), 0.08), 6);
}

} // namespace morrowdale::mixcheckui
