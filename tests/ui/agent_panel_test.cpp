// The AI mastering column driven by its publisher: every agent state shows its rows, texts and
// enabled buttons; the buttons reach the agent through the application state; the proposal card
// keeps its edits to its own step; Return never approves from a text field or a busy card.
#include "support/agent_panel_states.h"
#include "support/ui_test_support.h"

#include "agent/ui/action_panel.h"
#include "agent/ui/llm_debug_sheet.h"
#include "agent/ui/param_editor.h"
#include "agent/ui/proposal_card.h"
#include "app_environment_fixture.h"
#include "llm/llm_interaction_store.h"
#include "mixcheck/ui/view_parts.h"
#include "shell/feature_models.h"
#include "support/event_waits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

using namespace morrowdale;
using namespace morrowdale::agentui;

namespace {

// The visible widget named `name` under `root` (a rebuilt section leaves its old widgets hidden
// until they are deleted).
QWidget* shown(QWidget* root, const QString& name) {
    for (QWidget* w : root->findChildren<QWidget*>(name))
        if (w->isVisibleTo(root)) return w;
    return nullptr;
}

// A label's text (the whole of it where the label shortens it to its width), or the text of the
// one label inside a chip or row.
QString textOf(QWidget* widget) {
    const auto whole = [](QLabel* label) {
        auto* elided = qobject_cast<mixcheckui::ElidedLabel*>(label);
        return elided ? elided->fullText() : label->text();
    };
    if (auto* label = qobject_cast<QLabel*>(widget)) return whole(label);
    for (auto* label : widget->findChildren<QLabel*>())
        if (label->objectName() == u"text"_qs) return whole(label);
    return {};
}

// Every error banner the agent sets from now on (a later one may replace it at once).
struct ErrorLog {
    QStringList seen;
    QObject scope; // ends the connection with the log
    explicit ErrorLog(AgentStatePublisher& p) {
        QObject::connect(&p, &AgentStatePublisher::lastErrorChanged, &scope, [this, &p] {
            if (p.lastError()) seen << *p.lastError();
        });
    }
    bool waitFor(const QString& message) {
        return apptest::waitUntil([&] { return seen.contains(message); });
    }
};

struct PanelFixture {
    std::unique_ptr<AppEnvironment> env =
        std::make_unique<AppEnvironment>(apptest::environment({}, true));
    int collapses = 0;
    int settingsOpened = 0;
    std::unique_ptr<ActionPanel> panel;

    PanelFixture() {
        uitest::resetAgent(*env);
        panel = std::make_unique<ActionPanel>(
            agentModel(*env), [this] { ++collapses; }, [this] { ++settingsOpened; });
        panel->resize(380, 900);
        panel->show();
    }
    ~PanelFixture() {
        panel.reset();
        apptest::settle(*env);
    }
    QAbstractButton* button(const QString& name) {
        return qobject_cast<QAbstractButton*>(shown(panel.get(), name));
    }
};

} // namespace

TEST(AgentPanel, EveryStateShowsItsRowsTextsAndButtons) {
    PanelFixture f;
    for (const uitest::PanelState& state : uitest::panelStates()) {
        SCOPED_TRACE(state.name);
        uitest::resetAgent(*f.env);
        state.apply(*f.env);
        for (const QString& name : state.shown)
            EXPECT_NE(shown(f.panel.get(), name), nullptr) << "missing " << name.toStdString();
        for (const QString& name : state.absent)
            EXPECT_EQ(shown(f.panel.get(), name), nullptr) << "unexpected " << name.toStdString();
        for (const auto& [name, text] : state.texts) {
            QWidget* widget = shown(f.panel.get(), name);
            ASSERT_NE(widget, nullptr) << name.toStdString();
            EXPECT_EQ(textOf(widget), text) << name.toStdString();
        }
        for (const QString& name : state.enabled) {
            QWidget* widget = shown(f.panel.get(), name);
            ASSERT_NE(widget, nullptr) << name.toStdString();
            EXPECT_TRUE(widget->isEnabled()) << name.toStdString();
        }
        for (const QString& name : state.disabled) {
            QWidget* widget = shown(f.panel.get(), name);
            ASSERT_NE(widget, nullptr) << name.toStdString();
            EXPECT_FALSE(widget->isEnabled()) << name.toStdString();
        }
    }
}

TEST(AgentPanel, StartSectionOverviewCardAndBusyTexts) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    // An overview present with nothing left to walk: the walked text and Re-analyze, no audio.
    p.setSetOverview(uitest::sampleOverview());
    p.setSetOverviewLoading(true); // the card wins over the reading row
    EXPECT_NE(shown(f.panel.get(), u"quillbarrow.agent.reanalyze"_qs), nullptr);
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.readingRow"_qs), nullptr);
    EXPECT_NE(shown(f.panel.get(), u"quillbarrow.agent.setOverview.narrative"_qs), nullptr);
    // Folding shows the first non-empty line; the state lives in the application state.
    f.button(u"quillbarrow.agent.setOverview.toggle"_qs)->click();
    EXPECT_FALSE(f.env->agent().setOverviewExpanded());
    auto* first = shown(f.panel.get(), u"quillbarrow.agent.setOverview.firstLine"_qs);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->toolTip(), u"A dense four-on-the-floor mix with hot peaks."_qs);
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.setOverview.narrative"_qs), nullptr);
    f.env->agent().setSetOverviewExpanded(true);

    // A working state with a plan and an applying label, and one without a plan.
    std::optional<Outcome<BusyGate::Hold>> working(
        f.env->document().busyGate().take(AudioBusyState::applying(u"Trimming gain…"_qs, 0.4)));
    p.setCurrentPlan(uitest::samplePlan(2)); // the last step: no upcoming card
    p.setState(agent_state::RollingBack{3});
    EXPECT_EQ(textOf(shown(f.panel.get(), u"quillbarrow.agent.busyChip"_qs)), u"Trimming gain…"_qs);
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.upcomingCard"_qs), nullptr);
    // The finalize step has no preview and no editor.
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.stepPreview"_qs), nullptr);
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.paramEditor"_qs), nullptr);
    p.setCurrentPlan(std::nullopt);
    p.setState(agent_state::AnalyzingBaseline{});
    EXPECT_EQ(textOf(shown(f.panel.get(), u"quillbarrow.agent.progressRow"_qs)),
              u"Trimming gain…"_qs);
    working.reset();
    p.setState(agent_state::AnalyzingBaseline{}); // the gate idle: the agent's own mirror
    EXPECT_EQ(textOf(shown(f.panel.get(), u"quillbarrow.agent.progressRow"_qs)),
              u"Analyzing audio…"_qs);
    // Without audio there is no preview to draw: the card leaves the row out.
    p.setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    EXPECT_EQ(shown(f.panel.get(), u"quillbarrow.agent.stepPreview"_qs), nullptr);
}

TEST(AgentPanel, ButtonsReachTheAgentThroughTheApplicationState) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    ErrorLog errors(p);
    // The plan is only published: the agent itself waits for nothing and refuses, which shows
    // each click went all the way to it.
    p.setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    f.button(u"quillbarrow.agent.approve"_qs)->click();
    EXPECT_TRUE(errors.waitFor(u"approve requires waitingUserApproval"_qs));
    p.setLastError(std::nullopt);
    f.button(u"quillbarrow.agent.skip"_qs)->click();
    EXPECT_TRUE(errors.waitFor(u"skip requires waitingUserApproval"_qs));

    p.setHistory(uitest::sampleHistory());
    p.setState(agent_state::Idle{});
    f.button(u"quillbarrow.agent.undo"_qs)->click();
    EXPECT_TRUE(errors.waitFor(u"no committed step to undo"_qs));
    f.button(u"quillbarrow.agent.finalize"_qs)->click();
    EXPECT_TRUE(f.env->audioExport().showExportDialog());
    f.env->audioExport().setShowExportDialog(false);
    auto* toggle = f.button(u"quillbarrow.agent.autoRefresh"_qs);
    const bool before = f.env->agent().autoRefreshAfterApply();
    toggle->click();
    EXPECT_EQ(f.env->agent().autoRefreshAfterApply(), !before);

    p.setState(agent_state::LLMError{u"timeout"_qs});
    f.button(u"quillbarrow.agent.openSettings"_qs)->click();
    f.button(u"quillbarrow.agent.configure"_qs)->click();
    EXPECT_EQ(f.settingsOpened, 2);
    f.button(u"quillbarrow.agent.collapse"_qs)->click();
    EXPECT_EQ(f.collapses, 1);
    // Last, as it sets the agent to work on a fresh read of its own.
    p.setLastError(u"timeout"_qs);
    f.button(u"quillbarrow.agent.retry"_qs)->click();
    EXPECT_NE(p.lastError(), u"timeout"_qs); // the retry clears the banner first
}

TEST(AgentPanel, EditsBelongToTheirStepAndApproveHandsThemOver) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    const AgentPlan plan = uitest::samplePlan();
    p.setState(agent_state::WaitingUserApproval{1, plan});
    ProposalCard* card = f.panel->proposalCard();
    ASSERT_NE(card, nullptr);
    // A validated step holds every parameter: opening the editor writes nothing.
    EXPECT_TRUE(f.env->agentChoices().editedParamsForProposal().isEmpty());
    auto* editor = card->findChild<ParamEditor*>();
    ASSERT_NE(editor, nullptr);
    editor->setValue(u"db"_qs, -6.0);
    EXPECT_EQ(f.env->agentChoices().editedParamsFor(plan.steps[0].id),
              (QMap<QString, double>{{u"db"_qs, -6.0}}));
    EXPECT_EQ(card->previewStep().params.value(u"db"_qs), -6.0);

    // Another proposal (after an undo, say) does not inherit them, whatever its tool.
    AgentPlan other = uitest::samplePlan();
    other.steps[0].id = QUuid::createUuid();
    p.setState(agent_state::WaitingUserApproval{2, other});
    ProposalCard* next = f.panel->proposalCard();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->shownParams(), other.steps[0].params);
    EXPECT_EQ(next->previewStep(), other.steps[0]);

    // Reveal keeps edits; approve hands them over and empties them.
    p.setState(agent_state::WaitingUserApproval{1, plan});
    f.env->agentChoices().setEditedParamsForStep(plan.steps[0].id, {{u"db"_qs, -4.0}});
    f.panel->proposalCard()->reveal();
    EXPECT_FALSE(f.env->agentChoices().editedParamsForProposal().isEmpty());
    f.panel->proposalCard()->approve();
    EXPECT_TRUE(f.env->agentChoices().editedParamsForProposal().isEmpty());
    EXPECT_FALSE(f.env->agentChoices().editedParamsStepID().has_value());
}

TEST(AgentPanel, ReturnApprovesOnlyOutsideTextFieldsAndNeverWhileBusy) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    ErrorLog errors(p);
    p.setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    QLineEdit field;
    field.show();
    field.setFocus();
    f.env->view().setIsTextFieldFocused(true);
    f.panel->approveByKey();
    apptest::drainEvents();
    EXPECT_TRUE(errors.seen.isEmpty()); // nothing went to the agent
    f.env->view().setIsTextFieldFocused(false);
    field.clearFocus();
    field.hide();
    // Busy: the card has no Approve, and Return does nothing.
    p.setCurrentPlan(uitest::samplePlan());
    p.setState(agent_state::ApplyingTool{1, u"trim_gain"_qs});
    f.panel->approveByKey();
    apptest::drainEvents();
    EXPECT_TRUE(errors.seen.isEmpty());
    p.setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    f.panel->approveByKey();
    EXPECT_TRUE(errors.waitFor(u"approve requires waitingUserApproval"_qs));
}

TEST(AgentPanel, ModelAndEngineTextsArePlain) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    AgentPlan plan = uitest::samplePlan();
    plan.steps[0].userFacingExplanation = u"<img src=x><b>bold</b>"_qs;
    AgentSetOverviewResponse overview;
    overview.narrative = u"<a href='file:///etc'>click</a>"_qs;
    p.setSetOverview(overview);
    p.setState(agent_state::WaitingUserApproval{1, plan});
    for (QLabel* label : f.panel->findChildren<QLabel*>())
        if (label->isVisibleTo(f.panel.get()) && !label->text().isEmpty())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    auto* explanation =
        qobject_cast<QLabel*>(shown(f.panel.get(), u"quillbarrow.agent.stepExplanation"_qs));
    ASSERT_NE(explanation, nullptr);
    // Shown as written (a long run only gains invisible places to break).
    EXPECT_EQ(explanation->text().remove(QChar(0x200B)), u"<img src=x><b>bold</b>"_qs);
}

TEST(AgentPanel, HistoryRowsReadTheLoudnessChange) {
    PanelFixture f;
    f.env->publisher().setHistory(uitest::sampleHistory());
    struct Row {
        int index;
        const char* tool;
        const char* change;
    } rows[] = {{0, "Trim gain", "LUFS -1.5"},
                {1, "Brickwall limiter", "LUFS +1.0"},
                {2, "Exciter", "LUFS 0.0"}};
    for (const Row& r : rows) {
        QWidget* row = shown(f.panel.get(), u"quillbarrow.agent.history.%1"_qs.arg(r.index));
        ASSERT_NE(row, nullptr) << r.index;
        EXPECT_EQ(row->findChild<QLabel*>(u"tool"_qs)->text(), QString::fromUtf8(r.tool));
        EXPECT_EQ(row->findChild<QLabel*>(u"change"_qs)->text(), QString::fromUtf8(r.change));
    }
    // The list scrolls only when its rows overflow: one row shows no scrollbar, many do.
    const auto scrollbarShown = [&](qsizetype rows) {
        QList<StepSummary> history;
        for (qsizetype i = 0; i < rows; ++i)
            history.append(uitest::sampleHistory()[i % uitest::sampleHistory().size()]);
        f.env->publisher().setHistory(history);
        apptest::drainEvents();
        auto* scroll = qobject_cast<QScrollArea*>(
            shown(f.panel.get(), u"quillbarrow.agent.history.scroll"_qs));
        return scroll && scroll->verticalScrollBar()->isVisible();
    };
    EXPECT_FALSE(scrollbarShown(1));
    // The row's loudness change is seen whole at the column's edge.
    f.panel->resize(380 - 2 * 16, 900);
    apptest::drainEvents();
    auto* change =
        shown(f.panel.get(), u"quillbarrow.agent.history.0"_qs)->findChild<QLabel*>(u"change"_qs);
    EXPECT_EQ(change->visibleRegion().boundingRect(), change->rect());
    EXPECT_LE(change->fontMetrics().horizontalAdvance(change->text()), change->width());
    uitest::screenshot(shown(f.panel.get(), u"quillbarrow.agent.history"_qs),
                       u"agent_history_one_row"_qs);
    EXPECT_TRUE(scrollbarShown(30));
}

TEST(LLMDebugSheet, ListsNewestFirstSelectsTheNewestAndCopiesRawText) {
    LLMInteractionStore store;
    LLMDebugSheet sheet(store);
    sheet.present();
    EXPECT_FALSE(sheet.selection().has_value());
    EXPECT_EQ(uitest::find<QLabel>(&sheet, u"quillbarrow.llm.debug.placeholder"_qs)->text(),
              u"No LLM calls yet."_qs);
    sheet.hide();
    LLMInteraction first;
    first.id = 1;
    first.timestamp = QDateTime::currentDateTimeUtc();
    first.turn = 3;
    first.request = u"overview please"_qs;
    first.response = u"{\"narrative\": \"<b>x</b>\"}"_qs;
    first.durationSeconds = 12.4;
    LLMInteraction failed = first;
    failed.id = 2;
    failed.response.clear();
    failed.durationSeconds = 0.5;
    failed.error = u"timeout"_qs;
    store.append(first);
    store.append(failed);
    sheet.present();
    ASSERT_EQ(sheet.selection(), 2);
    auto* response = uitest::find<QPlainTextEdit>(&sheet, u"quillbarrow.llm.debug.response"_qs);
    EXPECT_EQ(response->toPlainText(), u"<empty>"_qs);
    sheet.copyResponse();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
    auto* list = uitest::find<QListWidget>(&sheet, u"quillbarrow.llm.debug.list"_qs);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toLongLong(), 2); // newest first
    EXPECT_NE(list->itemWidget(list->item(0))->findChild<QLabel*>(u"error"_qs), nullptr);
    EXPECT_EQ(list->itemWidget(list->item(1))->findChild<QLabel*>(u"error"_qs), nullptr);
    list->setCurrentRow(1);
    EXPECT_EQ(sheet.selection(), 1);
    EXPECT_EQ(response->toPlainText(), first.response);
    sheet.copyRequest();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"overview please"_qs);
    // A new turn appears on top without moving the selection.
    LLMInteraction third = first;
    third.id = 3;
    store.append(third);
    EXPECT_EQ(sheet.selection(), 1);
    EXPECT_EQ(list->item(0)->data(Qt::UserRole).toLongLong(), 3);
    // A selection trimmed away leaves "Select an interaction.".
    sheet.select(99);
    EXPECT_EQ(uitest::find<QLabel>(&sheet, u"quillbarrow.llm.debug.placeholder"_qs)->text(),
              u"Select an interaction."_qs);
}

TEST(AgentPanel, ANarrowColumnShortensTheStateChipNotTheHeader) {
    PanelFixture f;
    f.env->publisher().setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    apptest::drainEvents();
    auto* header = shown(f.panel.get(), u"quillbarrow.agent.headerRow"_qs);
    auto* chip = shown(f.panel.get(), u"quillbarrow.agent.stateChip"_qs);
    ASSERT_NE(header, nullptr);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(textOf(chip), u"awaiting your approval"_qs);
    // The narrowest column the window gives the panel, less its padding.
    const int narrow = 300 - 2 * 16;
    EXPECT_LE(header->minimumSizeHint().width(), narrow);
    f.panel->resize(narrow, 900);
    apptest::drainEvents();
    EXPECT_LE(chip->geometry().right(), header->width());
    auto* text = chip->findChild<QLabel*>(u"text"_qs);
    EXPECT_TRUE(text->text().endsWith(QChar(0x2026))) << text->text().toStdString();
    EXPECT_EQ(text->toolTip(), u"awaiting your approval"_qs);
    // The decision row (Approve, Skip, Re-analyze, Reveal) wraps and keeps every button whole.
    auto* decisions = shown(f.panel.get(), u"quillbarrow.agent.decisionButtons"_qs);
    ASSERT_NE(decisions, nullptr);
    const auto buttons = decisions->findChildren<QAbstractButton*>();
    EXPECT_EQ(buttons.size(), 4);
    for (QAbstractButton* button : buttons) {
        EXPECT_TRUE(decisions->rect().contains(button->geometry())) << textOf(button).toStdString();
        EXPECT_EQ(button->width(), button->minimumWidth()) << textOf(button).toStdString();
    }
    EXPECT_LE(decisions->mapTo(f.panel.get(), QPoint(decisions->width(), 0)).x(), narrow);
    uitest::screenshot(f.panel.get(), u"agent_panel_narrow_column"_qs);
}

// Model text with no place to break (a long unbroken run) wraps inside the column like any other
// text: the panel's narrowest width stays the column's and the state chip stays in sight.
TEST(AgentPanel, LongUnbrokenModelTextKeepsTheStateChipInSight) {
    PanelFixture f;
    AgentStatePublisher& p = f.env->publisher();
    const QString run(3000, u'W');
    AgentPlan plan = uitest::samplePlan();
    plan.steps[0].userFacingExplanation = run;
    plan.reasoning = run;
    AgentSetOverviewResponse overview;
    overview.narrative = run;
    p.setSetOverview(overview);
    const int narrow = 300 - 2 * 16;
    for (const AgentState& state :
         {AgentState(agent_state::WaitingUserApproval{1, plan}),
          AgentState(agent_state::LLMError{u"The model said: "_qs + run})}) {
        p.setState(state);
        f.panel->resize(narrow, 900);
        apptest::drainEvents();
        EXPECT_LE(f.panel->minimumSizeHint().width(), narrow);
        auto* header = shown(f.panel.get(), u"quillbarrow.agent.headerRow"_qs);
        auto* chip = shown(f.panel.get(), u"quillbarrow.agent.stateChip"_qs);
        ASSERT_NE(chip, nullptr);
        EXPECT_LE(chip->mapTo(f.panel.get(), QPoint(chip->width(), 0)).x(), narrow);
        EXPECT_LE(header->width(), narrow);
        uitest::screenshot(f.panel.get(), std::holds_alternative<agent_state::LLMError>(state)
                                              ? u"agent_long_unbroken_error"_qs
                                              : u"agent_long_unbroken_plan"_qs);
    }
}

// At the column's default width every state's chip shows its whole label: a short label is
// never cut to "i…" or "LLM err…" while the header has room for it.
TEST(AgentPanel, TheStateChipShowsItsWholeLabelWhereThereIsRoom) {
    PanelFixture f;
    f.panel->resize(380 - 2 * 16, 900);
    for (const uitest::PanelState& state : uitest::panelStates()) {
        SCOPED_TRACE(state.name);
        uitest::resetAgent(*f.env);
        state.apply(*f.env);
        apptest::drainEvents();
        auto* chip = shown(f.panel.get(), u"quillbarrow.agent.stateChip"_qs);
        if (!chip) continue;
        auto* text = chip->findChild<QLabel*>(u"text"_qs);
        // The header lays out in more than one pass; on a loaded machine one short pump may
        // end between them, so the label is given a moment to take its final width.
        apptest::waitUntil([&] { return text->text() == textOf(chip); });
        EXPECT_EQ(text->text(), textOf(chip));
        EXPECT_GE(text->width(), text->fontMetrics().horizontalAdvance(textOf(chip)));
    }
    // A chip whose label changes from long to short takes the short one's width at once.
    f.env->publisher().setState(agent_state::LLMError{u"boom"_qs});
    apptest::drainEvents();
    f.env->publisher().setState(agent_state::Idle{});
    apptest::drainEvents();
    auto* chip = shown(f.panel.get(), u"quillbarrow.agent.stateChip"_qs);
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(chip->findChild<QLabel*>(u"text"_qs)->text(), u"idle"_qs);
    uitest::screenshot(f.panel.get(), u"agent_panel_chip_idle"_qs);
}
