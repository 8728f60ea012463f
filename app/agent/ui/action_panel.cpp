/*
 * Builds the agent's side panel and keeps it in line with the agent's published state. The
 * constructor lays out a header and five fixed slots, then connects the publisher, the agent
 * controls and the document to rebuild. Each rebuild computes a key for what a section shows and
 * refills that slot only when the key differs from the stored one, so the plan card survives
 * unrelated changes. Busy state stays outside the keys and goes through setPlanBusy. Keyboard
 * shortcuts act on the current card or on flags that rebuild clears.
 */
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

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace morrowdale::agentui {

namespace {
constexpr double kChipFill = 0.15;
constexpr int kHistoryMaxHeight = 180;
constexpr int kDividerSpace = 4;
constexpr double kBusyOpacity = 0.65;

// Made without a parent by rebuild; the layout it is added to gives it one.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setTextColor(line, colors::withOpacity(colors::secondaryText(), 0.3));
    return line;
}
} // namespace

// publisher_ is taken from model_ and not from the moved-from argument, so model_ has to be
// declared before it. The slots must exist before the first rebuild, which fills them.
ActionPanel::ActionPanel(AgentModel model, std::function<void()> onCollapse,
                         std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), publisher_(model_.publisher),
      onCollapse_(std::move(onCollapse)), openSettings_(std::move(openSettings)) {
    setObjectName(u"quillbarrow.agent.panel"_qs);
    // Gives the header's button something to call when the caller passes no opener, so the click
    // handler need not test for an empty function.
    if (!openSettings_) openSettings_ = [] { SettingsWindow::showShared(); };
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(kRowSpacing);
    buildHeader(column_);
    buildBody();

    // The card's and the footer's keys; each acts only while its control is on screen. Return
    // belongs to whatever control has focus and takes it (a text field, a spin box, a list, a
    // menu button): the approve keys stand aside then, so that control gets its key.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // A shortcut reacts in the whole window by default, not just in this panel, which is why
        // the keys have to be switched off for controls elsewhere too. Return and keypad Enter are
        // different keys and need one shortcut each.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, &ActionPanel::approveByKey);
        approveKeys_.append(shortcut);
    }
    connect(qApp, &QApplication::focusChanged, this, &ActionPanel::updateApproveKeys);
    // Sets the starting state, since focus may already be in a text field and no change signal
    // would report it.
    updateApproveKeys();
    // The card pointer is tested when the key is pressed, because rebuild can replace or remove
    // the card at any time.
    connect(new QShortcut(QKeySequence(u"Ctrl+K"_qs), this), &QShortcut::activated, this, [this] {
        if (card_ && !card_->isBusy()) card_->skip();
    });
    // A card that is not busy gets the key first; otherwise it works only while re-analysis is
    // offered.
    connect(new QShortcut(QKeySequence(u"Ctrl+R"_qs), this), &QShortcut::activated, this, [this] {
        if (card_ && !card_->isBusy())
            card_->reAnalyze();
        else if (reAnalyzeOffered_)
            model_.agent.reAnalyze(std::nullopt);
    });
    connect(new QShortcut(QKeySequence(u"Ctrl+Shift+R"_qs), this), &QShortcut::activated, this,
            [this] {
                if (retryOffered_) model_.agent.retryLastAgentAction();
            });
    // Needs a configured provider and at least one step in the history.
    connect(new QShortcut(QKeySequence(u"Ctrl+E"_qs), this), &QShortcut::activated, this, [this] {
        if (model_.agent.isProviderConfigured() && !publisher_.history().isEmpty())
            model_.openExport();
    });
    connect(new QShortcut(QKeySequence(u"Ctrl+Shift+L"_qs), this), &QShortcut::activated, this,
            &ActionPanel::showDebugSheet);

    // Signals that change nothing on screen cost little, because rebuild compares keys before it
    // builds. A new input to one of those keys needs its signal added to these lists, or the
    // section would stay stale until something else changes.
    for (auto signal :
         {&AgentStatePublisher::stateChanged, &AgentStatePublisher::setOverviewChanged,
          &AgentStatePublisher::setOverviewLoadingChanged, &AgentStatePublisher::currentPlanChanged,
          &AgentStatePublisher::historyChanged, &AgentStatePublisher::lastAuthErrorChanged})
        connect(&publisher_, signal, this, &ActionPanel::rebuild);
    for (auto signal :
         {&AgentControls::isProviderConfiguredChanged, &AgentControls::autoRefreshAfterApplyChanged,
          &AgentControls::setOverviewExpandedChanged})
        connect(&model_.agent, signal, this, &ActionPanel::rebuild);
    for (auto signal : {&AudioDocument::audioChanged, &AudioDocument::audioBusyChanged})
        connect(&model_.document, signal, this, &ActionPanel::rebuild);
    // No signal has arrived yet, so the first content is built by hand.
    rebuild();
}

ActionPanel::~ActionPanel() {
    // The widget's own teardown hides and deletes children after this panel's members are gone,
    // and moves the focus as it does: the focus answer must not run on the freed key list.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // The sheet was created with window() and not with this panel, so deleting the panel's
    // children would not remove it.
    if (debugSheet_) debugSheet_->deleteLater();
}

// Runs once. Of the widgets made here only the chip and its text are kept as members, because
// refreshHeader changes them later; the rest stay as built.
void ActionPanel::buildHeader(QVBoxLayout* column) {
    auto* header = new QWidget(this);
    header->setObjectName(u"quillbarrow.agent.headerRow"_qs);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* title = plainLabel(u"AI Mastering"_qs, headlineFont(), header);
    title->setObjectName(u"quillbarrow.agent.header"_qs);
    row->addWidget(title);
    auto* configure = new QToolButton(header);
    configure->setObjectName(u"quillbarrow.agent.configure"_qs);
    configure->setAutoRaise(true);
    configure->setText(u"⚙"_qs);
    configure->setFont(fonts::title3());
    setTextColor(configure, colors::secondaryText());
    configure->setToolTip(u"Configure AI provider"_qs);
    connect(configure, &QToolButton::clicked, this, [this] { openSettings_(); });
    row->addWidget(configure);
    auto* log = new QToolButton(header);
    log->setObjectName(u"quillbarrow.agent.debugLog"_qs);
    log->setAutoRaise(true);
    log->setText(u"{ }"_qs);
    log->setFont(fonts::mono(fonts::caption()));
    setTextColor(log, colors::secondaryText());
    log->setToolTip(u"Model interactions (Ctrl+Shift+L)"_qs);
    connect(log, &QToolButton::clicked, this, &ActionPanel::showDebugSheet);
    row->addWidget(log);
    row->addStretch(1);
    stateChip_ =
        new FilledBox(colors::withOpacity(colors::secondaryText(), kChipFill), 0, header, true);
    stateChip_->setObjectName(u"quillbarrow.agent.stateChip"_qs);
    auto* chipRow = new QHBoxLayout(stateChip_);
    chipRow->setContentsMargins(8, 3, 8, 3);
    // The chip is what gives way in a narrow column: its text ends in "…" rather than pushing
    // the header past the column's edge.
    stateChipText_ = new mixcheckui::ElidedLabel(stateChip_);
    stateChipText_->setTextFormat(Qt::PlainText);
    stateChipText_->setFont(fonts::caption());
    stateChipText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    stateChipText_->setObjectName(u"text"_qs);
    chipRow->addWidget(stateChipText_);
    row->addWidget(stateChip_);
    auto* collapse = new QToolButton(header);
    collapse->setObjectName(u"quillbarrow.agent.collapse"_qs);
    collapse->setAutoRaise(true);
    collapse->setIconSize(QSize(12, 12));
    mixcheckui::setSymbol(collapse, u"chevron.right"_qs, colors::secondaryText());
    collapse->setToolTip(u"Hide AI panel"_qs);
    connect(collapse, &QToolButton::clicked, this, [this] {
        if (onCollapse_) onCollapse_();
    });
    row->addWidget(collapse);
    column->addWidget(header);
}

// Runs on every rebuild, before any key is compared, so the chip follows states that leave the
// sections below unchanged. It is hidden while no provider is configured.
void ActionPanel::refreshHeader() {
    stateChip_->setVisible(model_.agent.isProviderConfigured());
    // Only a model turn names the provider, which is read from the settings.
    const AgentState& state = publisher_.state();
    const QString provider = std::holds_alternative<agent_state::RequestingPlan>(state)
                                 ? llmkind::modelName(llmkind::effective(llmkind::current()))
                                 : QString();
    const QString label = agentStateDisplayLabel(state, provider);
    stateChipText_->setFullText(label);
}

// The slots are permanent and only their content is swapped, so sections keep their order
// whichever of them is refilled. An empty slot is hidden and takes no space, and the stretch at
// the end keeps the filled ones at the top.
void ActionPanel::buildBody() {
    body_ = new QWidget(this);
    body_->setObjectName(u"quillbarrow.agent.body"_qs);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(kRowSpacing);
    // Goes through pointers to the members so that one loop can create all five widgets and store
    // them.
    for (QWidget** slot : {&nudgeSlot_, &overviewSlot_, &stateSlot_, &historySlot_, &footerSlot_}) {
        *slot = new QWidget(body_);
        auto* layout = new QVBoxLayout(*slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kRowSpacing);
        (*slot)->hide();
        body->addWidget(*slot);
    }
    body->addStretch(1);
    column_->addWidget(body_, 1);
}

// Returns a widget without a parent; passing it to fill hands it to the slot. The builder runs
// before this returns, so callers may capture locals by reference.
QWidget* ActionPanel::section(const std::function<void(QVBoxLayout*)>& build) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    build(layout);
    return widget;
}

// The new content must not be a child of the slot yet, or the loop would delete it as well. Null
// content empties and hides the slot.
void ActionPanel::fill(QWidget* slot, QWidget* content) {
    // A button of the old content may be the one whose click led here: let it finish first.
    for (QWidget* old : slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Deletion waits for the event loop, so the old content is hidden now to keep it from
        // showing beside the new.
        old->hide();
        old->deleteLater();
    }
    if (content) {
        slot->layout()->addWidget(content);
        content->show();
    }
    slot->setVisible(content != nullptr);
}

// Reduces the agent's state to what the state section shows. Busy and its label are returned
// separately so that they do not force a rebuild: when an approved step starts applying and the
// current plan is still the same, the key stays equal, and the card remains in place and is only
// marked busy.
ActionPanel::StateKey ActionPanel::stateKey(bool* busy, QString* busyLabel) const {
    const AgentState& state = publisher_.state();
    StateKey key;
    *busy = false;
    busyLabel->clear();
    if (const auto* waiting = std::get_if<agent_state::WaitingUserApproval>(&state)) {
        key.kind = StateKey::planSection;
        key.plan = waiting->plan;
    } else if (std::holds_alternative<agent_state::RequestingPlan>(state) ||
               std::holds_alternative<agent_state::ApplyingTool>(state) ||
               std::holds_alternative<agent_state::StepCommitted>(state) ||
               std::holds_alternative<agent_state::RollingBack>(state) ||
               std::holds_alternative<agent_state::AnalyzingBaseline>(state)) {
        QString text = busyText(model_.document.audioBusy());
        // A model turn says whom it waits for, and may be cancelled (see addStateSection).
        if (std::holds_alternative<agent_state::RequestingPlan>(state)) {
            text = waitingText(llmkind::displayName(llmkind::effective(llmkind::current())));
            key.flag = true;
        }
        // With a plan at hand its card stays visible during the work; without one there is only a
        // progress line to show.
        if (const auto& plan = publisher_.currentPlan()) {
            key.kind = StateKey::planSection;
            key.plan = *plan;
            *busy = true;
            *busyLabel = text;
        } else {
            key.kind = StateKey::progress;
            key.text = text.isEmpty() ? u"Working…"_qs : text;
        }
    } else if (const auto* loading = std::get_if<agent_state::LoadingAudio>(&state)) {
        key.kind = StateKey::progress;
        // A URL without a file name, such as one ending in a slash, gives the plain "Loading…".
        const QString name = QFileInfo(loading->url).fileName();
        key.text = name.isEmpty() ? u"Loading…"_qs : u"Loading “"_qs + name + u"”…"_qs;
    } else if (const auto* finalized = std::get_if<agent_state::Finalized>(&state)) {
        key.kind = StateKey::finalized;
        key.flag = finalized->exportURL.has_value();
        key.text = finalized->exportURL.value_or(QString());
        key.other = finalized->master.has_value();
    } else if (const auto* llm = std::get_if<agent_state::LLMError>(&state)) {
        key.kind = StateKey::error;
        key.text = llm->message;
        // Comes from the publisher and not from the error state itself, so the auth error's own
        // change signal also has to lead to rebuild.
        key.flag = publisher_.lastAuthError().has_value();
    } else if (const auto* host = std::get_if<agent_state::HostError>(&state)) {
        key.kind = StateKey::error;
        key.text = host->message;
        key.flag = publisher_.lastAuthError().has_value();
    } else {
        // Takes every state not handled above, so a newly added state shows the start section
        // until it gets its own branch.
        key.kind = StateKey::start;
        key.flag = publisher_.setOverview().has_value();
        key.other = model_.document.audio().has_value();
    }
    return key;
}

// Can run at any time and as often as signals arrive. Without a provider only the nudge is shown;
// otherwise the sections are compared in screen order.
void ActionPanel::rebuild() {
    refreshHeader();
    const bool configured = model_.agent.isProviderConfigured();
    if (!configured) {
        // nudgeShown_ plays the part of a key here, so repeated calls do not rebuild the nudge.
        if (!nudgeShown_) fill(nudgeSlot_, section([this](QVBoxLayout* l) { addNudge(l); }));
        nudgeShown_ = true;
        for (QWidget* slot : {overviewSlot_, stateSlot_, historySlot_, footerSlot_})
            fill(slot, nullptr);
        // The slots are now empty, so the stored keys must go too. Otherwise a provider configured
        // later could meet an equal key, and its section would stay blank.
        overviewKey_.reset();
        stateKey_.reset();
        historyKey_.reset();
        footerKey_.reset();
        card_ = nullptr;
        retryOffered_ = false;
        reAnalyzeOffered_ = false;
        return;
    }
    if (nudgeShown_) fill(nudgeSlot_, nullptr);
    nudgeShown_ = false;

    // Each section is built again only when what it shows changed: a published change
    // usually touches one of them.
    const OverviewKey overview{publisher_.setOverview()
                                   ? std::optional<QString>(publisher_.setOverview()->narrative)
                                   : std::nullopt,
                               publisher_.setOverviewLoading(), model_.agent.setOverviewExpanded()};
    if (overviewKey_ != overview) {
        overviewKey_ = overview;
        QWidget* content = nullptr;
        // A narrative wins over loading: while a new overview is being read, the old one stays
        // visible instead of the spinner.
        if (overview.narrative) {
            auto* box = new TrackOverviewBox(model_.agent, *overview.narrative);
            content = card(box, nullptr, u"quillbarrow.agent.setOverview.card"_qs);
        } else if (overview.loading) {
            content = spinnerRow(u"Reading the track…"_qs, fonts::callout(), 8, 4,
                                 u"quillbarrow.agent.readingRow"_qs, nullptr);
        }
        fill(overviewSlot_, content);
    }

    bool busy = false;
    QString busyLabel;
    const StateKey state = stateKey(&busy, &busyLabel);
    if (stateKey_ != state) {
        stateKey_ = state;
        // fill is about to delete the widgets behind these pointers, so they are cleared first,
        // before addStateSection runs. Forgetting planBusy_ makes the setPlanBusy call below apply
        // to the new widgets even when busy and text are the same as before.
        card_ = nullptr;
        planBusy_.reset();
        busyChip_ = nullptr;
        upcoming_ = nullptr;
        retryOffered_ = false;
        reAnalyzeOffered_ = false;
        fill(stateSlot_, section([&](QVBoxLayout* l) { addStateSection(l, state); }));
    }
    // Stands outside the comparison because the label can change while the key stays equal.
    if (state.kind == StateKey::planSection) setPlanBusy(busy, busyLabel);

    const QList<StepSummary>& history = publisher_.history();
    if (historyKey_ != history) {
        historyKey_ = history;
        QWidget* content = nullptr;
        if (!history.isEmpty()) {
            content = section([&](QVBoxLayout* l) {
                l->setSpacing(kDividerSpace);
                l->addWidget(divider(nullptr));
                auto* panel = new HistoryPanel(history);
                panel->setMaximumHeight(kHistoryMaxHeight);
                // Grows by 24 per step from a base of 40: two steps ask for 88, and six would ask
                // for 184 and get 180. The cap keeps the minimum from exceeding the maximum.
                panel->setMinimumHeight(
                    std::min<int>(kHistoryMaxHeight, 40 + 24 * int(history.size())));
                l->addSpacing(kDividerSpace);
                l->addWidget(panel);
            });
        }
        fill(historySlot_, content);
    }

    const std::tuple<bool, bool, std::optional<QString>> footer{
        model_.agent.autoRefreshAfterApply(), history.isEmpty(), model_.runtime.undoRefusal()};
    // The history counts here only as empty or not, so a second step refreshes the list above but
    // not the footer, unless the undo refusal changes as well.
    if (footerKey_ != footer) {
        footerKey_ = footer;
        fill(footerSlot_, section([this](QVBoxLayout* l) { addFooter(l); }));
    }
}

// Updates the existing plan section in place: the chip, the card and the upcoming steps. Each
// pointer is tested because a section need not contain all three.
void ActionPanel::setPlanBusy(bool busy, const QString& text) {
    // The optional is empty after a new section is built, so the first call always gets past this
    // line.
    if (planBusy_ == std::pair{busy, text}) return;
    planBusy_ = std::pair{busy, text};
    if (busyChip_) {
        busyChip_->setVisible(busy);
        busyChipText_->setText(text.isEmpty() ? u"Refreshing plan…"_qs : text);
        // Only a model turn can be cancelled; while a tool is applied or a step rolled back, the
        // chip shows without the button.
        busyChipCancel_->setVisible(
            busy && std::holds_alternative<agent_state::RequestingPlan>(publisher_.state()));
    }
    if (card_) card_->setBusy(busy);
    // An unset property reads as false, so a fresh widget that is not busy is left alone, and
    // dimming is applied only when it changes.
    if (upcoming_ && upcoming_->property("dimmed").toBool() != busy) {
        setDimmed(upcoming_, busy ? kBusyOpacity : 1.0);
        upcoming_->setProperty("dimmed", busy);
    }
}

QPushButton* ActionPanel::cancelButton(QWidget* parent) {
    QPushButton* cancel = button(u"Cancel"_qs, u"quillbarrow.agent.cancelTurn"_qs, parent);
    cancel->setFont(fonts::caption());
    cancel->setToolTip(u"Stop waiting for the model; Retry asks again"_qs);
    fitToText(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { model_.runtime.cancelModelTurn(); });
    return cancel;
}

// Runs on every focus change in the application and switches both approve keys together. With
// focus on a header button the keys are off and Return is left to that button.
void ActionPanel::updateApproveKeys() {
    const QWidget* focus = QApplication::focusWidget();
    // Inside the card a focused button does not switch the keys off, so Return still approves
    // there. Text fields, spin boxes and lists take the key even inside the card.
    const bool inCard = card_ && focus && card_->isAncestorOf(focus);
    const bool takesReturn =
        focus &&
        (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
         qobject_cast<const QTextEdit*>(focus) || qobject_cast<const QPlainTextEdit*>(focus) ||
         qobject_cast<const QComboBox*>(focus) || qobject_cast<const QAbstractItemView*>(focus) ||
         (!inCard && qobject_cast<const QAbstractButton*>(focus)));
    for (const QPointer<QShortcut>& key : approveKeys_)
        if (key) key->setEnabled(!takesReturn);
}

// Asks the model as well as testing the widget types. The casts also accept null, so having no
// focus widget needs no test of its own.
bool ActionPanel::textFieldFocused() const {
    const QWidget* focus = QApplication::focusWidget();
    return model_.isTextFieldFocused() || qobject_cast<const QLineEdit*>(focus) ||
           qobject_cast<const QAbstractSpinBox*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus);
}

// Checks again when the key fires, because the enabled state set on focus changes does not include
// the model's own answer about text fields.
void ActionPanel::approveByKey() {
    // Return belongs to a text field being edited; a busy card has no Approve.
    if (textFieldFocused()) return;
    if (card_ && !card_->isBusy()) card_->approve();
}

void ActionPanel::showDebugSheet() {
    // Created on first use and kept, so later calls present the same sheet again.
    if (!debugSheet_) {
        debugSheet_ = new LLMDebugSheet(LLMInteractionStore::shared(), window());
    }
    debugSheet_->present();
}

} // namespace morrowdale::agentui
