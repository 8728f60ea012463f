// The action panel's sections: the nudge shown without a provider, the agent's state, the plan,
// the start button, an error row and the footer with its auto-refresh switch.
#include "agent/ui/action_panel.h"

#include "agent/agent_choices.h"
#include "agent/agent_controls.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/agent_view_parts.h"
#include "agent/ui/history_panel.h"
#include "agent/ui/llm_debug_sheet.h"
#include "agent/ui/overview_and_upcoming.h"
#include "agent/ui/proposal_card.h"
#include "document/audio_document.h"
#include "llm/llm_interaction_store.h"
#include "llm/llm_provider_kind.h"
#include "mixcheck/ui/mix_check_icons.h"
#include "mixcheck/ui/view_parts.h"
#include "settings/ui/settings_window.h"
#include "theme/app_icons.h"
#include "theme/app_style.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr double kBusyChipFill = 0.1;
constexpr double kNudgeFill = 0.1;
constexpr double kNudgeRadius = 10.0;
constexpr int kNudgePadding = 14;
// This thins the secondary text colour that the nudge's main text uses in full, so the foot line
// reads a little fainter than the paragraph above it.
constexpr double kNudgeFootOpacity = 0.85;

const QString kNudgeTitle = u"Get AI suggestions for mastering your track"_qs;
const QString kNudgeText =
    u"Morrowdale can listen to your audio — a single song, an EP, a long mix — and walk you "
    "through mastering it step by step: loudness, EQ, compression, the whole pass. Bring your own "
    "Anthropic, OpenAI or Google (Gemini) API key, or sign in to Claude Code, Codex or Gemini CLI, "
    "to get started."_qs;
const QString kNudgeFoot = u"Editing and effects on the left work without an account."_qs;
// Shown by addStartSection when the publisher's setOverview() holds a value. It names Re-analyze,
// the button placed directly below it, and Finalize, the button in the footer.
const QString kWalkedText =
    u"All recommended steps walked. Press Re-analyze for a fresh read, or Finalize to export."_qs;
// Set on both the check box and its separate label, so hovering over either one gives the same
// explanation.
const QString kAutoRefreshHelp =
    u"Off: Apply just advances to the next step without asking the LLM. On: post-apply metrics "
    "drive a fresh plan."_qs;

// A plain-text label that reports clicks.
class ClickLabel : public QLabel {
    Q_OBJECT

  public:
    ClickLabel(const QString& text, QWidget* parent) : QLabel(parent) {
        // The format is set before the text, so the text is never scanned for rich-text markup.
        setTextFormat(Qt::PlainText);
        setText(text);
    }

  signals:
    void clicked();

  protected:
    // A click counts on release, and only if the pointer is still inside the label. Pressing,
    // dragging off and letting go does nothing, as with a push button. The position is in the
    // label's own coordinates, which is what rect() uses.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (rect().contains(event->position().toPoint())) emit clicked();
    }
};
} // namespace

// Like the other section builders, this one takes the parent for its widgets from the layout, so
// body must already be installed on a widget; otherwise parentWidget() is null and the new widgets
// have no owner from the start.
void ActionPanel::addNudge(QVBoxLayout* body) {
    QWidget* host = body->parentWidget();
    auto* nudge =
        new FilledBox(colors::withOpacity(colors::accent(), kNudgeFill), kNudgeRadius, host);
    nudge->setObjectName(u"quillbarrow.agent.providerNudge"_qs);
    auto* column = new QVBoxLayout(nudge);
    column->setContentsMargins(kNudgePadding, kNudgePadding, kNudgePadding, kNudgePadding);
    column->setSpacing(kRowSpacing);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* icon = new QLabel(nudge);
    icon->setPixmap(appIconPixmap(AppIcon::sparkles, colors::accent(), 22));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(plainLabel(kNudgeTitle, headlineFont(), nudge, {}, true));
    texts->addWidget(
        plainLabel(kNudgeText, fonts::callout(), nudge, colors::secondaryText(), true));
    texts->addWidget(plainLabel(kNudgeFoot, fonts::caption(), nudge,
                                colors::withOpacity(colors::secondaryText(), kNudgeFootOpacity),
                                true));
    // The stretch of 1 gives the texts all the width the icon leaves over, which is the width the
    // wrapped labels break their lines to.
    top->addLayout(texts, 1);
    column->addLayout(top);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    QPushButton* connectButton =
        prominentButton(u"Connect AI"_qs, u"quillbarrow.agent.openSettings"_qs, nudge);
    // The function is looked up in the panel when the button is clicked, not copied when the nudge
    // is built. With the panel as context object, the connection ends with the panel or the
    // button, whichever goes first.
    connect(connectButton, &QPushButton::clicked, this, [this] { openSettings_(); });
    actions->addWidget(connectButton);
    column->addLayout(actions);
    body->addWidget(nudge);
}

// Plan and progress are drawn from the key; everything else is drawn from the publisher's current
// state, without looking at key.kind again. The key must therefore describe the state the
// publisher holds at the time of the call. Pointers into that state are used only while building,
// and no click handler captures them.
void ActionPanel::addStateSection(QVBoxLayout* body, const StateKey& key) {
    QWidget* host = body->parentWidget();
    const AgentState& state = publisher_.state();
    if (key.kind == StateKey::planSection) {
        // The plan is dereferenced without a test, so a key of kind planSection must carry one.
        addPlanSection(body, *key.plan);
        return;
    }
    if (key.kind == StateKey::progress) {
        QWidget* row = spinnerRow(key.text, fonts::callout(), 8, 8,
                                  u"quillbarrow.agent.progressRow"_qs, body->parentWidget());
        // For a progress key, flag means that the wait can be cancelled. The cast relies on
        // spinnerRow giving its row a QHBoxLayout, so a change of layout there must be matched
        // here.
        if (key.flag) static_cast<QHBoxLayout*>(row->layout())->addWidget(cancelButton(row));
        body->addWidget(row);
        return;
    }
    if (const auto* finalized = std::get_if<agent_state::Finalized>(&state)) {
        auto* rows = new QWidget(host);
        rows->setObjectName(u"quillbarrow.agent.finalizedRow"_qs);
        auto* column = new QVBoxLayout(rows);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        column->addWidget(plainLabel(u"Finalized"_qs, fonts::title3(), rows, colors::green()));
        // The export location and the master reading are independent: either may be missing, and
        // its lines are then left out. With neither, the section is just the "Finalized" title.
        if (finalized->exportURL) {
            QLabel* where = plainLabel(exportedText(*finalized->exportURL), fonts::caption(), rows,
                                       colors::secondaryText());
            where->setObjectName(u"quillbarrow.agent.exportedTo"_qs);
            column->addWidget(where);
        }
        if (finalized->master) {
            // The master as the file reads back, beside what was asked of it.
            const AgentGoal& goal = model_.choices.goal();
            // The goal is the one chosen now, not one stored with the finalized state, so building
            // the section again after the goal changes judges the same master by the new goal. The
            // colour of the reading and the "missed" suffix both follow from this one result and
            // cannot disagree.
            const bool met = masterMeetsGoal(*finalized->master, goal);
            QLabel* master =
                plainLabel(masterReadingText(*finalized->master, goal.effectivePeakDbfs()),
                           fonts::callout(), rows, met ? colors::primaryText() : colors::orange());
            master->setObjectName(u"quillbarrow.agent.masterReading"_qs);
            column->addWidget(master);
            QLabel* target =
                plainLabel(u"Target "_qs + goalCaption(goal) + (met ? QString() : u" · missed"_qs),
                           fonts::caption(), rows, colors::secondaryText());
            target->setObjectName(u"quillbarrow.agent.masterTarget"_qs);
            column->addWidget(target);
        }
        body->addWidget(rows);
    } else if (const auto* llm = std::get_if<agent_state::LLMError>(&state)) {
        addErrorRow(body, llm->message, true);
    } else if (const auto* host = std::get_if<agent_state::HostError>(&state)) {
        // In this branch host is the error, hiding the widget of the same name declared at the
        // top. The false marks an error that does not come from the model, so Fix appears only if
        // an authentication error is also recorded.
        addErrorRow(body, host->message, false);
    } else {
        // Reached for every state not handled above, so a new kind of state shows the start
        // section until it gets its own branch.
        addStartSection(body);
    }
}

// Builds the plan's widgets and keeps the ones that change with the busy state in members, so that
// a busy change can be applied to them in place without building the section again.
void ActionPanel::addPlanSection(QVBoxLayout* body, const AgentPlan& plan) {
    QWidget* host = body->parentWidget();
    busyChip_ =
        new FilledBox(colors::withOpacity(colors::secondaryText(), kBusyChipFill), 0, host, true);
    busyChip_->setObjectName(u"quillbarrow.agent.busyChip"_qs);
    auto* row = new QHBoxLayout(busyChip_);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    row->addWidget(spinner(busyChip_));
    busyChipText_ =
        plainLabel(u"Refreshing plan…"_qs, fonts::caption(), busyChip_, colors::secondaryText());
    busyChipText_->setObjectName(u"text"_qs);
    row->addWidget(busyChipText_);
    busyChipCancel_ = cancelButton(busyChip_);
    row->addWidget(busyChipCancel_);
    // Keeps the chip at the size of its contents; without it the column could stretch it over the
    // full width.
    busyChip_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Hidden explicitly, so it stays hidden when its parent is shown and appears only once
    // something shows it. The text given above is just its starting text.
    busyChip_->hide();
    body->addWidget(busyChip_);
    // Guards the index into steps. With three steps, 0 to 2 give a card, while -1 or 3, past the
    // last step, give none and leave card_ unassigned here.
    if (plan.currentIndex >= 0 && plan.currentIndex < plan.steps.size()) {
        card_ = new ProposalCard(model_, plan, plan.steps[plan.currentIndex], false, host);
        body->addWidget(card_);
    }
    if (!plan.upcomingSteps().isEmpty()) {
        QWidget* upcoming =
            card(new UpcomingList(plan, host), host, u"quillbarrow.agent.upcomingCard"_qs);
        // Assigned only when there are upcoming steps. Unlike card_, this is a plain pointer,
        // which does not become null when its widget is deleted.
        upcoming_ = upcoming;
        body->addWidget(upcoming);
    }
    if (!plan.leftOut.isEmpty())
        body->addWidget(
            card(new LeftOutList(plan.leftOut, host), host, u"quillbarrow.agent.leftOutCard"_qs));
}

void ActionPanel::addStartSection(QVBoxLayout* body) {
    QWidget* host = body->parentWidget();
    // The order of the tests decides what is shown: once there is an overview, the walked text and
    // Re-analyze appear without the audio being looked at. Only without one does a missing track
    // give the hint, and a loaded track the Analyze button.
    if (publisher_.setOverview()) {
        body->addWidget(
            plainLabel(kWalkedText, fonts::callout(), host, colors::secondaryText(), true));
        QPushButton* again = button(u"Re-analyze"_qs, u"quillbarrow.agent.reanalyze"_qs, host);
        again->setFont(fonts::caption());
        // Comes after setFont so that the fit is made with the caption font.
        fitToText(again);
        connect(again, &QPushButton::clicked, this,
                [this] { model_.agent.reAnalyze(std::nullopt); });
        body->addWidget(again);
    } else if (!model_.document.audio()) {
        QLabel* hint =
            plainLabel(u"Open a track to begin."_qs, fonts::body(), host, colors::secondaryText());
        hint->setObjectName(u"quillbarrow.agent.proposal"_qs);
        body->addWidget(hint);
    } else {
        QPushButton* analyze =
            prominentButton(u"Analyze with AI"_qs, u"quillbarrow.agent.analyzeWithAI"_qs, host);
        analyze->setIcon(appIcon(AppIcon::sparkles, QColor(Qt::white)));
        fitToText(analyze);
        connect(analyze, &QPushButton::clicked, this,
                [this] { model_.agent.reAnalyze(std::nullopt); });
        body->addWidget(analyze);
    }
}

// Up to three buttons, each decided separately. A model error without an authentication error
// gives Fix and Retry; with one, Fix alone. A host error whose message mentions Re-analyze gives
// Re-analyze and Retry if no authentication error is recorded.
void ActionPanel::addErrorRow(QVBoxLayout* body, const QString& message, bool modelError) {
    QWidget* host = body->parentWidget();
    auto* rows = new QWidget(host);
    rows->setObjectName(u"quillbarrow.agent.errorRow"_qs);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(plainLabel(u"⚠"_qs, fonts::callout(), rows, colors::red()), 0, Qt::AlignTop);
    QLabel* text = plainLabel(message, fonts::callout(), rows, colors::red(), true);
    text->setObjectName(u"quillbarrow.agent.errorMessage"_qs);
    // Lets the user select the message with the mouse, for instance to copy it elsewhere.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(text, 1);
    column->addLayout(line);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The actions the text names: Settings for the model's account, Re-analyze where the text
    // says to start over, Retry for the rest.
    if (modelError || publisher_.lastAuthError()) {
        QPushButton* fix = prominentButton(u"Fix"_qs, u"quillbarrow.agent.openSettings"_qs, rows);
        connect(fix, &QPushButton::clicked, this, [this] { openSettings_(); });
        buttons->addWidget(fix);
    }
    // A case-sensitive search in the displayed text, so rewording or translating a message that
    // contains this word also removes the button.
    if (message.contains(u"Re-analyze"_qs)) {
        QPushButton* again = button(u"Re-analyze"_qs, u"quillbarrow.agent.errorReAnalyze"_qs, rows);
        again->setToolTip(u"Re-analyze (Ctrl+R)"_qs);
        connect(again, &QPushButton::clicked, this,
                [this] { model_.agent.reAnalyze(std::nullopt); });
        buttons->addWidget(again);
        // Records that the action is on offer, as retryOffered_ does for Retry. This method only
        // ever turns the two flags on; it does not reset them when a button is left out.
        reAnalyzeOffered_ = true;
    }
    if (!publisher_.lastAuthError()) {
        QPushButton* retry = button(u"Retry"_qs, u"quillbarrow.agent.retry"_qs, rows);
        retry->setToolTip(u"Retry (Ctrl+Shift+R)"_qs);
        connect(retry, &QPushButton::clicked, this,
                [this] { model_.agent.retryLastAgentAction(); });
        buttons->addWidget(retry);
        retryOffered_ = true;
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    body->addWidget(rows);
}

// The switch, the history and the undo refusal are read once, while building. footerKey_ holds the
// same three inputs, so anything further shown here belongs in that key too, or the footer can go
// stale.
void ActionPanel::addFooter(QVBoxLayout* body) {
    QWidget* host = body->parentWidget();
    auto* footer = new QWidget(host);
    footer->setObjectName(u"quillbarrow.agent.footer"_qs);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kRowSpacing);
    // The box and its label apart, so the label can wrap in the narrowest column; a click on
    // the label toggles the box as a check box's own text would.
    auto* toggle = new QCheckBox(footer);
    toggle->setObjectName(u"quillbarrow.agent.autoRefresh"_qs);
    toggle->setToolTip(kAutoRefreshHelp);
    // Set before the signal is connected, so showing the stored value does not write it straight
    // back through setAutoRefreshAfterApply.
    toggle->setChecked(model_.agent.autoRefreshAfterApply());
    connect(toggle, &QCheckBox::toggled, this,
            [this](bool on) { model_.agent.setAutoRefreshAfterApply(on); });
    auto* label = new ClickLabel(u"Auto-refresh plan after Apply"_qs, footer);
    label->setFont(fonts::caption());
    label->setWordWrap(true);
    label->setToolTip(kAutoRefreshHelp);
    // The label only toggles the box, whose toggled signal then stores the setting, so both ways
    // of clicking take the same path.
    connect(label, &ClickLabel::clicked, toggle, &QCheckBox::toggle);
    auto* check = new QHBoxLayout;
    check->setSpacing(4);
    check->addWidget(toggle, 0, Qt::AlignVCenter);
    check->addWidget(label, 1);
    row->addLayout(check, 1);
    const bool any = !publisher_.history().isEmpty();
    QPushButton* undo = button(u"Undo"_qs, u"quillbarrow.agent.undo"_qs, footer);
    // A step the project kept without the audio from before it is not offered for undo; the
    // tip says why.
    const std::optional<QString> refusal = model_.runtime.undoRefusal();
    undo->setToolTip(refusal.value_or(u"Undo the last agent step (Ctrl+Z)"_qs));
    // Needs a step in the history and no refusal. Two steps and no refusal enable it; two steps
    // with a refusal disable it and show the reason, since Qt still displays tips on disabled
    // widgets; an empty history disables it too.
    undo->setEnabled(any && !refusal);
    connect(undo, &QPushButton::clicked, this, [this] { model_.agent.undoAgentStep(); });
    QPushButton* finalize = button(u"Finalize…"_qs, u"quillbarrow.agent.finalize"_qs, footer);
    finalize->setToolTip(u"Export the finished audio (Ctrl+E)"_qs);
    // Depends on the history alone: a step that cannot be undone can still be exported.
    finalize->setEnabled(any);
    connect(finalize, &QPushButton::clicked, this, [this] { model_.openExport(); });
    row->addWidget(undo);
    row->addWidget(finalize);
    body->addWidget(footer);
}

} // namespace morrowdale::agentui

#include "action_panel_sections.moc"
