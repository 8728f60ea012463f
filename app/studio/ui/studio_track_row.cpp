/*
 * Builds one deck's row and keeps it in step with the shared studio state. Choosing a file hands
 * its path to the model's load callback, and cue edits go straight to the state; the row does not
 * update its own labels after either. Instead the state's changed signal runs refresh, which reads
 * the deck's track, analysis status and cue again. The same code serves both decks, with the deck
 * given at construction deciding texts, object names and which half of the spec is edited.
 */
#include "studio/ui/studio_track_row.h"

#include "mixcheck/mix_issue_report.h"
#include "studio/ui/studio_widgets.h"
#include "theme/app_style.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace morrowdale::studioui {

namespace {

using Deck = StudioState::Deck;
constexpr int kHeaderWidth = 110;
constexpr int kCueWidth = 90;

void secondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colors::secondaryText());
    label->setPalette(palette);
}

} // namespace

// The load callback is copied from the model, but the studio state is held by reference and must
// outlive the row.
StudioTrackRow::StudioTrackRow(const StudioModel& model, Deck deck, ChooseFile chooseFile,
                               QWidget* parent)
    : QWidget(parent), loadDeck_(model.loadDeck), studio_(model.studio), deck_(deck),
      chooseFile_(std::move(chooseFile)) {
    const bool a = deck == Deck::a;
    setObjectName(a ? u"quillbarrow.studio.rowA"_qs : u"quillbarrow.studio.rowB"_qs);
    setFont(fonts::callout());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* header = new QLabel(a ? u"A — going out"_qs : u"B — coming in"_qs);
    QFont bold = fonts::callout();
    bold.setBold(true);
    header->setFont(bold);
    header->setFixedWidth(kHeaderWidth);
    row->addWidget(header);
    choose_ = new QPushButton;
    choose_->setObjectName(a ? u"quillbarrow.studio.chooseA"_qs : u"quillbarrow.studio.chooseB"_qs);
    choose_->setAutoDefault(false);
    connect(choose_, &QPushButton::clicked, this, [this] {
        // A missing chooser or a cancelled panel leaves the deck as it was.
        if (!chooseFile_) return;
        if (const auto path = chooseFile_()) loadDeck_(*path, deck_);
    });
    row->addWidget(choose_);

    // Spinner and text share a parent so that refresh can show or hide them with one call.
    listening_ = new QWidget;
    auto* listening = new QHBoxLayout(listening_);
    listening->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An empty range makes QProgressBar show a busy animation, as there is no progress figure to
    // display.
    spinner->setRange(0, 0);
    spinner->setFixedWidth(40);
    spinner->setTextVisible(false);
    listening->addWidget(spinner);
    auto* listeningText = new QLabel(u"Listening…"_qs);
    secondary(listeningText);
    listening->addWidget(listeningText);
    row->addWidget(listening_);

    fileName_ = new QLabel;
    fileName_->setObjectName(a ? u"quillbarrow.studio.fileA"_qs : u"quillbarrow.studio.fileB"_qs);
    fileName_->setMaximumWidth(260);
    row->addWidget(fileName_);
    summary_ = new QLabel;
    summary_->setObjectName(a ? u"quillbarrow.studio.summaryA"_qs
                              : u"quillbarrow.studio.summaryB"_qs);
    summary_->setFont(fonts::mono(fonts::callout()));
    secondary(summary_);
    row->addWidget(summary_);
    row->addStretch(1);

    cueGroup_ = new QWidget;
    auto* cue = new QHBoxLayout(cueGroup_);
    cue->setContentsMargins(0, 0, 0, 0);
    auto* cueLabel =
        new QLabel(a ? u"last phrase of A starts at"_qs : u"first phrase of B starts at"_qs);
    secondary(cueLabel);
    cue->addWidget(cueLabel);
    cue_ = new NumberField(3, kCueWidth, u"Source seconds"_qs);
    cue_->setObjectName(a ? u"quillbarrow.studio.cueA"_qs : u"quillbarrow.studio.cueB"_qs);
    cue_->setToolTip(u"Exact source cue in seconds. The arrows move by phrases; type here for "
                     "finer control."_qs);
    // Changes only this deck's phrase start in a copy of the spec, then writes the whole spec
    // back, so the other deck's cue and the transition settings are carried over. The typed value
    // is passed on as it is, without rounding to a phrase.
    cue_->commit = [this](double v) {
        TransitionSpec spec = studio_.spec();
        (deck_ == Deck::a ? spec.a : spec.b).phraseStart = v;
        studio_.setSpec(spec);
    };
    cue->addWidget(cue_);
    auto* earlier = new QPushButton(u"‹"_qs);
    earlier->setToolTip(u"One phrase earlier"_qs);
    auto* later = new QPushButton(u"›"_qs);
    later->setToolTip(u"One phrase later"_qs);
    for (QPushButton* b : {earlier, later}) {
        b->setFixedWidth(26);
        b->setAutoDefault(false);
        cue->addWidget(b);
    }
    connect(earlier, &QPushButton::clicked, this, [this] { studio_.stepPhraseStart(deck_, -1); });
    connect(later, &QPushButton::clicked, this, [this] { studio_.stepPhraseStart(deck_, 1); });
    row->addWidget(cueGroup_);

    // Runs after every widget exists, since refresh uses them without checking for null.
    connect(&studio_, &StudioState::changed, this, &StudioTrackRow::refresh);
    refresh();
}

void StudioTrackRow::refresh() {
    const auto& info = studio_.track(deck_);
    choose_->setText(info ? u"Change…"_qs : u"Choose…"_qs);
    // analyzing() holds the deck being analysed, or nothing. Any deck there disables the chooser
    // in both rows, but only the matching row shows the spinner: while A is analysed, B's button
    // is disabled too and its spinner stays hidden.
    choose_->setEnabled(!studio_.analyzing());
    listening_->setVisible(studio_.analyzing() == deck_);
    fileName_->setVisible(info.has_value());
    summary_->setVisible(info.has_value());
    cueGroup_->setVisible(info.has_value());
    // With no track the widgets below are already hidden, so their old contents can stay.
    if (!info) return;
    const QString name = QFileInfo(info->url).fileName();
    // Shortened in the middle so the start of the name and its extension stay readable; the
    // tooltip has the full name. The width is measured with the row's own font, which the label
    // inherits, so giving the label another font would make the cut wrong.
    fileName_->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, fileName_->maximumWidth()));
    fileName_->setToolTip(name);
    summary_->setText(QString::asprintf("%.1f BPM · ", info->bpm) + info->keyName() + u" · "_qs +
                      MixIssueReport::formatTime(info->duration));
    // Reads the cue back from the spec, so phrase steps and changes made elsewhere also appear in
    // the field.
    cue_->show(deck_ == Deck::a ? studio_.spec().a.phraseStart : studio_.spec().b.phraseStart);
}

} // namespace morrowdale::studioui
