/*
 * Shows the proposed cut as a card: a title, a description of the match, the button line and the
 * audition's progress. refresh is the one path from the state to the widgets; it reads the
 * proposal afresh, hides the card or fills the texts, then passes a Look to the button line.
 * Clicks travel the other way, from the button line directly to the state, so the card needs
 * another refresh to show their effect.
 */
#include "mixcheck/ui/splice_card.h"

#include "document/audio_document.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/proposal_button_line.h"
#include "mixcheck/ui/splice_texts.h"
#include "mixcheck/ui/transition_preview_bar.h"
#include "mixcheck/ui/view_parts.h"
#include "theme/app_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace morrowdale::mixcheckui {

SpliceCard::SpliceCard(MixCheckModel model, QWidget* parent)
    : QFrame(parent), model_(std::move(model)) {
    setObjectName(u"quillbarrow.splice.card"_qs);
    // As tall as its content: a taller slot must not spread the lines apart.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolIcon(u"scissors"_qs, colors::primaryText()).pixmap(14, 14));
    auto* heading = captionLabel(u"Splice out"_qs, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    title_ = captionLabel({}, this);
    title_->setObjectName(u"mixscan.splice.title"_qs);
    header->addWidget(icon);
    header->addWidget(heading);
    header->addWidget(title_);
    header->addStretch(1);
    column->addLayout(header);

    description_ = captionLabel({}, this, {}, true);
    description_->setObjectName(u"mixscan.splice.description"_qs);
    description_->setWordWrap(true);
    column->addWidget(description_);

    // The line is built with nudges because a proposal may turn out to be a splice; refresh shows
    // or hides them for each one.
    buttons_ = new ProposalButtonLine(model_, true, this);
    column->addWidget(buttons_);
    // The audition's progress, while the audition playing is this proposal's.
    previewBar_ = new repairui::TransitionPreviewBar(model_.audition, {}, this);
    // The condition is evaluated at once and again on each refresh of the bar, so it looks up the
    // proposal every time instead of holding a copy. The test of cut comes first because issueID
    // cannot be read from an empty optional.
    previewBar_->setShownWhen([this] {
        const auto& cut = model_.mixCheck.proposedCut();
        return cut && model_.audition.transitionPreviewItemID() == cut->issueID;
    });
    column->addWidget(previewBar_);
    // Hidden explicitly, so showing the parent does not reveal an empty card before refresh has
    // found a proposal.
    hide();
}

QString SpliceCard::title() const {
    return title_->text();
}

QString SpliceCard::description() const {
    return description_->text();
}

void SpliceCard::refresh() {
    const auto& cut = model_.mixCheck.proposedCut();
    // Both are needed below: the title takes the audio's sample rate to turn frames into times,
    // and the texts dereference the cut.
    if (!model_.document.audio() || !cut) {
        hide();
        return;
    }
    title_->setText(spliceCardTitle(*cut, model_.document.audio()->sampleRate));
    const SpliceDescription description = spliceCardDescription(*cut);
    // Kept as a member so that descriptionIsWeak reports the same verdict the colour shows.
    weak_ = description.weak;
    description_->setText(description.text);
    setTextColor(description_, weak_ ? colors::orange() : colors::secondaryText());

    ProposalButtonLine::Look look;
    look.auditionTitle = u"Audition"_qs;
    look.auditionHelp = u"Four seconds before the join through four seconds after, exactly as "
                        u"the splice would leave them"_qs;
    look.applyTitle = u"Apply"_qs;
    look.applyHelp = cutApplyHelp();
    // Nudging applies to a splice; a proposal that is just the snapped selection gets no nudge
    // buttons.
    look.nudges = std::holds_alternative<ProposedCut::Splice>(cut->mode);
    look.nudgesEnabled = !model_.mixCheck.proposingCut();
    // Apply waits for the shared lock and also while a proposal is being worked out, when the cut
    // on the card may be about to be replaced.
    look.applyEnabled = !applyLocked(model_) && !model_.mixCheck.proposingCut();
    buttons_->refresh(*cut, look);
    show();
}

void SpliceCard::paintEvent(QPaintEvent* event) {
    // The tint goes down first so that the frame is drawn over it and not covered by it.
    paintRoundedFill(this, colors::withOpacity(colors::accent(), 0.1), 6);
    QFrame::paintEvent(event);
}

} // namespace morrowdale::mixcheckui
