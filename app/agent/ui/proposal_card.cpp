/*
 * Lays out one proposed step from top to bottom in the constructor; later changes touch only the
 * preview, the editor's rows and the visibility of the buttons. Parameter edits go from the editor
 * into the shared choices under the step's id, and the change signal of the choices leads back to
 * editsChanged(), which redraws both editor and preview from there. Approving hands the edits to
 * the agent, and approving, skipping or re-analyzing empties them afterwards.
 */
#include "agent/ui/proposal_card.h"

#include "agent/agent_choices.h"
#include "agent/agent_controls.h"
#include "agent/tool_catalogue.h"
#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "agent/ui/param_editor.h"
#include "agent/ui/step_preview_strip.h"
#include "base/app_logger.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "theme/app_style.h"
#include "theme/flow_layout.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr int kCardSpacing = 10;
constexpr int kPreviewBins = 64;
constexpr int kPreviewHeight = 72;
constexpr int kNoteSpacing = 2;
constexpr int kChipSpacing = 3;
constexpr int kChipPadX = 6;
constexpr int kChipPadY = 2;
constexpr double kChipFill = 0.12;
constexpr int kBoltPoints = 9;

// A disclosure group: "Why" with a chevron, opening to the reasoning.
QWidget* whyDisclosure(const QString& reasoning, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(u"quillbarrow.agent.why"_qs);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* toggle = new QToolButton(box);
    toggle->setObjectName(u"quillbarrow.agent.why.toggle"_qs);
    toggle->setText(u"Why"_qs);
    toggle->setFont(fonts::caption());
    toggle->setAutoRaise(true);
    toggle->setCheckable(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setIconSize(QSize(10, 10));
    mixcheckui::setSymbol(toggle, u"chevron.right"_qs, colors::secondaryText());
    QLabel* text = plainLabel(reasoning, fonts::caption(), box, colors::secondaryText(), true);
    text->setObjectName(u"quillbarrow.agent.why.text"_qs);
    // Starts folded to match the unchecked toggle: toggled fires only on a change, so the first
    // state has to be set by hand.
    text->hide();
    column->addWidget(toggle);
    column->addWidget(text);
    QObject::connect(toggle, &QToolButton::toggled, box, [toggle, text](bool open) {
        text->setVisible(open);
        mixcheckui::setSymbol(toggle, open ? u"chevron.down"_qs : u"chevron.right"_qs,
                              colors::secondaryText());
    });
    return box;
}
} // namespace

// Colour and label come from the impact band of the score, so the chip's three texts and its fill
// agree. The label is also stored as a property, which lets other code read the band without
// searching the child labels.
QWidget* ProposalCard::valueScoreChip(int64_t score, QWidget* parent) {
    const Impact impact = impactOf(score);
    auto* chip = new FilledBox(colors::withOpacity(impact.color, kChipFill), 0, parent, true);
    chip->setObjectName(u"quillbarrow.agent.stepValueScore"_qs);
    chip->setToolTip(impactTooltip(score));
    chip->setProperty("impact", impact.label);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(kChipPadX, kChipPadY, kChipPadX, kChipPadY);
    row->setSpacing(kChipSpacing);
    QFont bolt = fonts::caption2();
    bolt.setPointSize(kBoltPoints);
    row->addWidget(plainLabel(u"⚡"_qs, bolt, chip, impact.color));
    row->addWidget(
        plainLabel(QString::number(score), fonts::mono(fonts::caption2()), chip, impact.color));
    row->addWidget(plainLabel(impact.label, fonts::caption2(), chip, impact.color));
    // Fixed both ways, so the header row cannot stretch the fill beyond the chip's contents.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return chip;
}

// Keeps its own copy of the step, because the buttons and the edit lookups need its id and range
// after the constructor's references may be gone. The plan is used only during construction, so a
// changed plan needs a new card.
ProposalCard::ProposalCard(AgentModel model, const AgentPlan& plan, const AgentPlanStep& step,
                           bool busy, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), step_(step), busy_(busy) {
    setObjectName(u"quillbarrow.agent.proposalCard"_qs);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kCardSpacing);

    auto* header = new QHBoxLayout;
    QLabel* index =
        plainLabel(stepIndexText(plan), fonts::caption(), this, colors::secondaryText());
    index->setObjectName(u"quillbarrow.agent.stepIndex"_qs);
    header->addWidget(index);
    header->addStretch(1);
    // Tests whether a score is present, not its size: a score of 0 still gets a chip.
    if (step.valueScore) header->addWidget(valueScoreChip(*step.valueScore, this));
    if (plan.confidence) {
        QLabel* confidence = plainLabel(confidenceText(*plan.confidence), fonts::caption2(), this,
                                        colors::secondaryText());
        confidence->setObjectName(u"quillbarrow.agent.confidence"_qs);
        header->addWidget(confidence);
    }
    column->addLayout(header);

    QLabel* title = plainLabel(toolTitle(step.toolID), fonts::title3(), this);
    title->setObjectName(u"quillbarrow.agent.stepTitle"_qs);
    column->addWidget(title);
    if (step.userFacingExplanation) {
        QLabel* why = plainLabel(*step.userFacingExplanation, fonts::callout(), this, {}, true);
        why->setObjectName(u"quillbarrow.agent.stepExplanation"_qs);
        column->addWidget(why);
    }
    if (plan.reasoning) column->addWidget(whyDisclosure(*plan.reasoning, this));

    const bool applyTool = step.kind == AgentPlanStep::Kind::applyTool;
    // The slot takes its place in the column even when there are no peaks yet, so a preview that
    // becomes possible after an edit appears here and not below the buttons. For other kinds of
    // step it stays null, and refreshPreview() does nothing.
    if (applyTool) {
        previewSlot_ = new QWidget(this);
        auto* slot = new QVBoxLayout(previewSlot_);
        slot->setContentsMargins(0, 0, 0, 0);
        column->addWidget(previewSlot_);
        refreshPreview();
    }
    if (!step.adjustments.isEmpty()) {
        auto* notes = new QVBoxLayout;
        notes->setSpacing(kNoteSpacing);
        for (const QString& note : step.adjustments) {
            QLabel* line =
                plainLabel(u"⚒ "_qs + note, fonts::caption2(), this, colors::secondaryText(), true);
            line->setObjectName(u"quillbarrow.agent.adjustment"_qs);
            notes->addWidget(line);
        }
        column->addLayout(notes);
    }
    const std::optional<ToolDefinition> tool = ToolDefinition::lookup(step.toolID);
    // Without a known tool that has parameters editor_ stays null, which editsChanged() has to
    // check.
    if (applyTool && tool && !tool->params.isEmpty()) {
        // The editor reads the step's own params until edits exist and writes back the whole map.
        // With params a=1 and b=2, moving b to 3 stores a=1 and b=3, not just the difference.
        // Because the editor fills in missing defaults when shown, a step that lacks a parameter
        // can gain edits before the user touches a slider.
        editor_ = new ParamEditor(
            *tool, [this] { return shownParams(); },
            [this](QMap<QString, double> values) {
                model_.choices.setEditedParamsForStep(step_.id, std::move(values));
            },
            this);
        column->addWidget(editor_);
    }

    buttons_ = new QWidget(this);
    buttons_->setObjectName(u"quillbarrow.agent.decisionButtons"_qs);
    // Four buttons are wider than the column at its narrowest: the row wraps rather than clips.
    auto* buttons = new FlowLayout(buttons_, kCardSpacing, kCardSpacing);
    buttons->setContentsMargins(0, 0, 0, 0);
    QPushButton* approveButton =
        prominentButton(u"Approve"_qs, u"quillbarrow.agent.approve"_qs, buttons_);
    approveButton->setToolTip(u"Approve (Return)"_qs);
    QPushButton* skipButton = button(u"Skip"_qs, u"quillbarrow.agent.skip"_qs, buttons_);
    QPushButton* again = button(u"Re-analyze"_qs, u"quillbarrow.agent.reanalyze"_qs, buttons_);
    buttons->addWidget(approveButton);
    buttons->addWidget(skipButton);
    buttons->addWidget(again);
    connect(approveButton, &QPushButton::clicked, this, &ProposalCard::approve);
    connect(skipButton, &QPushButton::clicked, this, &ProposalCard::skip);
    connect(again, &QPushButton::clicked, this, &ProposalCard::reAnalyze);
    if (step.targetRange) {
        QPushButton* revealButton = button(u"Reveal"_qs, u"quillbarrow.agent.reveal"_qs, buttons_);
        revealButton->setToolTip(u"Scroll the waveform to the section this step targets"_qs);
        buttons->addWidget(revealButton);
        connect(revealButton, &QPushButton::clicked, this, &ProposalCard::reveal);
    }
    column->addWidget(buttons_);
    // The buttons are built even for a busy card and merely hidden, so setBusy() can bring them
    // back without a rebuild.
    buttons_->setVisible(!busy);
    // The slot rereads the edits under this card's own step id, so a change made for another step
    // cannot put foreign values on this card.
    connect(&model_.choices, &AgentChoices::editedParamsForProposalChanged, this,
            &ProposalCard::editsChanged);
}

// Only the buttons react: the editor stays usable, and edits made while busy are stored as usual.
void ProposalCard::setBusy(bool busy) {
    busy_ = busy;
    buttons_->setVisible(!busy);
}

// An empty map stands for "no edits", so emptying the entry brings the step's own params back.
QMap<QString, double> ProposalCard::shownParams() const {
    QMap<QString, double> edited = model_.choices.editedParamsFor(step_.id);
    return edited.isEmpty() ? step_.params : edited;
}

// An edited copy drops the points and the value score, since both came with the original params
// and would no longer match the edited ones. The stored step_ stays unchanged, so the original
// returns once the edits are emptied.
AgentPlanStep ProposalCard::previewStep() const {
    const QMap<QString, double> edited = model_.choices.editedParamsFor(step_.id);
    if (edited.isEmpty()) return step_;
    AgentPlanStep preview = step_;
    preview.params = edited;
    preview.points.clear();
    preview.valueScore.reset();
    return preview;
}

void ProposalCard::editsChanged() {
    if (editor_) editor_->refresh();
    refreshPreview();
}

// Creates the strip when the first peaks arrive and afterwards only replaces its peaks. When no
// peaks can be given the whole slot is hidden, and the strip keeps its old ones unseen until a
// later call succeeds.
void ProposalCard::refreshPreview() {
    if (!previewSlot_) return;
    const auto peaks = model_.agent.planStepPreviewPeaks(previewStep(), kPreviewBins);
    if (!peaks) {
        previewSlot_->hide();
        return;
    }
    if (!preview_) {
        preview_ = new StepPreviewStrip(peaks->first, peaks->second, kPreviewHeight, previewSlot_);
        preview_->setObjectName(u"quillbarrow.agent.stepPreview"_qs);
        previewSlot_->layout()->addWidget(preview_);
        preview_->show();
    } else {
        preview_->setPeaks(peaks->first, peaks->second);
    }
    previewSlot_->show();
}

// Sends nullopt when nothing was edited, so an untouched step is not passed off as one with an
// empty set of params. The edits are read before the call and emptied after it.
void ProposalCard::approve() {
    const QMap<QString, double> edited = model_.choices.editedParamsFor(step_.id);
    model_.agent.approveStep(edited.isEmpty() ? std::nullopt
                                              : std::optional<QMap<QString, double>>(edited));
    model_.choices.setEditedParamsForStep(step_.id, {});
}

void ProposalCard::skip() {
    AppLogger::ui.info(u"skip"_qs);
    model_.agent.skipStep();
    model_.choices.setEditedParamsForStep(step_.id, {});
}

// The edits are not passed on: they belong to the proposal being replaced, so they are emptied as
// in skip().
void ProposalCard::reAnalyze() {
    model_.agent.reAnalyze(std::nullopt);
    model_.choices.setEditedParamsForStep(step_.id, {});
}

void ProposalCard::reveal() {
    // Checked again because this method is public and can be called on a step that got no Reveal
    // button.
    if (step_.targetRange) model_.revealRange(step_.targetRange->first, step_.targetRange->second);
}

} // namespace morrowdale::agentui
