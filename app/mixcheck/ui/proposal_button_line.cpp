/*
 * Lays out the controls of a proposal in one row and connects them to the mix-check state. Clicks
 * go straight to model_.mixCheck, while texts, visibility and enabled states come back through
 * refresh, which the owner calls with the current cut and a Look. The stop button is the
 * exception: it follows the audition by its own connections. applyLocked gives owners the value
 * for Look::applyEnabled.
 */
#include "mixcheck/ui/proposal_button_line.h"

#include "document/audio_document.h"
#include "host/busy_gate.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/crossfade_picker.h"
#include "mixcheck/ui/join_quality_chip.h"
#include "mixcheck/ui/splice_texts.h"
#include "mixcheck/ui/view_parts.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace morrowdale::mixcheckui {

ProposalButtonLine::ProposalButtonLine(MixCheckModel model, bool offersNudges, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // The model parameter was moved from in the initialiser list, so everything from here on has
    // to use model_, as the click handlers do through this.
    audition_ = textButton(u"Audition"_qs, u"quillbarrow.mixscan.auditionCut"_qs, {}, this);
    stop_ = auditionStopButton(model_.audition, u"mixscan.stopAudition"_qs, this);
    line->addWidget(audition_);
    line->addWidget(stop_);
    // Decided once, at construction: a line built without nudges cannot gain them later, whatever
    // Look::nudges says.
    if (offersNudges) {
        nudgeBack_ = iconButton(u"chevron.left"_qs,
                                u"Move the in-point one beat earlier and re-match the phase"_qs,
                                u"quillbarrow.splice.nudgeBack"_qs, this);
        nudgeForward_ = iconButton(u"chevron.right"_qs,
                                   u"Move the in-point one beat later and re-match the phase"_qs,
                                   u"quillbarrow.splice.nudgeForward"_qs, this);
        line->addWidget(nudgeBack_);
        line->addWidget(nudgeForward_);
        connect(nudgeBack_, &QToolButton::clicked, this,
                [this] { model_.mixCheck.nudgeSplice(-1); });
        connect(nudgeForward_, &QToolButton::clicked, this,
                [this] { model_.mixCheck.nudgeSplice(1); });
    }
    chip_ = new JoinQualityChip(this);
    picker_ = new CrossfadePicker(model_, this);
    line->addWidget(chip_);
    line->addWidget(picker_);
    // The stretch takes up the spare width, which pushes cancel and apply to the trailing edge.
    line->addStretch(1);
    cancel_ = textButton(u"Cancel"_qs, u"quillbarrow.mixscan.cancelCut"_qs, {}, this);
    apply_ = textButton(u"Apply"_qs, u"quillbarrow.mixscan.applyCut"_qs, {}, this);
    makeProminent(apply_);
    line->addWidget(cancel_);
    line->addWidget(apply_);

    connect(audition_, &QPushButton::clicked, this,
            [this] { model_.mixCheck.auditionProposedCut(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.mixCheck.clearProposedCut(); });
    connect(apply_, &QPushButton::clicked, this, [this] { model_.mixCheck.applyProposedCut(); });
}

// Overwrites every setting that Look describes, so nothing lingers from the previous proposal and
// the caller has to fill in the whole Look each time.
void ProposalButtonLine::refresh(const ProposedCut& cut, const Look& look) {
    audition_->setText(look.auditionTitle);
    audition_->setToolTip(look.auditionHelp);
    apply_->setText(look.applyTitle);
    apply_->setToolTip(look.applyHelp);
    apply_->setEnabled(look.applyEnabled);
    // The two nudges are made together or not at all, so testing one pointer covers both.
    if (nudgeBack_) {
        nudgeBack_->setVisible(look.nudges);
        nudgeForward_->setVisible(look.nudges);
        nudgeBack_->setEnabled(look.nudgesEnabled);
        nudgeForward_->setEnabled(look.nudgesEnabled);
    }
    // Without join controls the chip is handed an empty match, so that it does not keep the figure
    // of an earlier proposal.
    chip_->setJoinMatch(look.joinControls ? cut.joinMatch : std::nullopt);
    picker_->setVisible(look.joinControls);
    picker_->refresh();
}

// Reads the three conditions at the moment of the call. The answer is not tracked, so a button
// enabled from it stays as it is until its owner refreshes again.
bool applyLocked(const MixCheckModel& model) {
    return applyLockHolds(model.agentChangesAudio(), model.audition.transitionApplying(),
                          model.document.busyGate().admitsUserOperation());
}

} // namespace morrowdale::mixcheckui
