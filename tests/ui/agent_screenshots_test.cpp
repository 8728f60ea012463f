// Pictures of the AI mastering column for a person to look at: every agent state of the panel
// table in the main window with a generated track open, at the default and at the minimum window
// size; the metrics panel, the history, the debug sheet, the custom-target popover and the
// collapsed rail. Each is written to <build>/screenshots.
#include "support/agent_panel_states.h"
#include "support/window_fixture.h"

#include "agent/ui/action_panel.h"
#include "agent/ui/goal_picker.h"
#include "llm/llm_interaction_store.h"
#include "shell/window_rules.h"
#include "support/event_waits.h"
#include "support/fake_cli_tool.h"
#include "waveform/waveform_canvas.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QTemporaryDir>

using namespace morrowdale;

namespace {

// Adds the menu bar's preferred height to the requested one, so that width and height describe the
// area under the menu bar. The events are drained before returning, so the layout has followed the
// new size by the time a picture is taken.
void sizeWindow(MainWindow& window, int width, int height) {
    window.resize(width, height + window.menuBar()->sizeHint().height());
    apptest::drainEvents();
}

// Searches the window's children at any depth by type and object name. The result is null when
// there is no such panel, so a caller that dereferences it has to check first.
agentui::ActionPanel* panelOf(MainWindow& window) {
    return window.findChild<agentui::ActionPanel*>(u"quillbarrow.agent.panel"_qs);
}

} // namespace

TEST(AgentScreenshots, EveryStateAtDefaultAndMinimumSize) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    MainWindow& window = *fixture.window;
    const struct {
        const char* suffix;
        int width;
        int height;
    } sizes[] = {
        {"default", window_layout::kDefaultWindowWidth, window_layout::kDefaultWindowHeight},
        {"minimum", window_layout::kMinWindowWidth, window_layout::kMinWindowHeight}};
    // The size is the outer loop, so the window is resized once and then goes through the whole
    // table of states. Window and environment are the same throughout, which is why the agent is
    // reset at the start of each pass: otherwise a state would be drawn on top of what the
    // previous one left.
    for (const auto& size : sizes) {
        sizeWindow(window, size.width, size.height);
        for (const uitest::PanelState& state : uitest::panelStates()) {
            uitest::resetAgent(env);
            env.agent().setSetOverviewExpanded(true);
            state.apply(env);
            // Published after the state has been applied, so the pictures show the same metrics
            // whatever the state itself set.
            env.publisher().setCurrentMetrics(uitest::sampleMetrics());
            apptest::drainEvents();
            // The file name joins state and size. Without the size suffix the second pass would
            // use the names of the first.
            uitest::screenshot(&window, u"agent_%1_%2"_qs.arg(QString::fromLatin1(state.name),
                                                              QString::fromLatin1(size.suffix)));
        }
    }
    // The card with its preview is present once a track is open.
    uitest::resetAgent(env);
    // The state carries the plan inside it and the publisher also holds a current plan, so both
    // are set from the same sample to keep them in agreement.
    env.publisher().setState(agent_state::WaitingUserApproval{1, uitest::samplePlan()});
    env.publisher().setCurrentPlan(uitest::samplePlan());
    apptest::drainEvents();
    QWidget* preview = nullptr;
    // More than one widget may bear this object name, so a plain lookup by name could return a
    // hidden one. The loop keeps the last visible match and leaves null when there is none.
    for (QWidget* w : window.findChildren<QWidget*>(u"quillbarrow.agent.stepPreview"_qs))
        if (w->isVisible()) preview = w;
    ASSERT_NE(preview, nullptr);
    uitest::screenshot(preview, u"agent_step_preview"_qs);
    // The step's range is highlighted on the waveform.
    const auto& highlight = window.canvas()->scene().highlightRange;
    // Has to stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(highlight.has_value());
    // 2 * 44100 is 88200, that is two seconds into the track counted in samples at 44.1 kHz.
    EXPECT_EQ(highlight->start, 2 * 44100);
    uitest::screenshot(window.canvas(), u"agent_step_highlight_waveform"_qs);
}

TEST(AgentScreenshots, MetricsHistoryDebugSheetPopoverAndRail) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    MainWindow& window = *fixture.window;
    uitest::resetAgent(env);
    env.publisher().setCurrentMetrics(uitest::sampleMetrics());
    // The sample is joined to itself to get a list twice as long for the picture.
    env.publisher().setHistory(uitest::sampleHistory() + uitest::sampleHistory());
    apptest::drainEvents();
    // Scroll the main column down to the metrics.
    auto* column = uitest::find<QScrollArea>(&window, u"quillbarrow.mainColumn"_qs);
    column->ensureWidgetVisible(uitest::find(&window, u"quillbarrow.metrics.panel"_qs));
    apptest::drainEvents();
    uitest::screenshot(&window, u"agent_metrics_and_history_window"_qs);
    uitest::screenshot(uitest::find(&window, u"quillbarrow.metrics.panel"_qs),
                       u"agent_metrics_panel"_qs);
    QWidget* history = nullptr;
    for (QWidget* w : window.findChildren<QWidget*>(u"quillbarrow.agent.history"_qs))
        if (w->isVisible()) history = w;
    ASSERT_NE(history, nullptr);
    uitest::screenshot(history, u"agent_history"_qs);

    // Two turns for the debug sheet, one answered and one failed. The second is a copy of the
    // first, so it keeps the request, time and duration and differs in id, turn number, empty
    // response and error text.
    LLMInteraction turn;
    turn.id = 1;
    turn.timestamp = QDateTime::currentDateTimeUtc();
    turn.turn = 1;
    turn.request = u"Goal: streaming at -14 LUFS\n```json\n{\"lufsIntegrated\": -9.2}\n```"_qs;
    turn.response = u"{\"narrative\": \"A dense mix\", \"recommendations\": []}"_qs;
    turn.durationSeconds = 4.2;
    LLMInteraction failed = turn;
    failed.id = 2;
    failed.turn = 2;
    failed.response.clear();
    failed.error = u"The request timed out."_qs;
    // Both turns go into the shared store before the sheet is opened, so that it has them to show.
    LLMInteractionStore::shared().append(turn);
    LLMInteractionStore::shared().append(failed);
    agentui::ActionPanel* panel = panelOf(window);
    ASSERT_NE(panel, nullptr);
    panel->showDebugSheet();
    apptest::drainEvents();
    ASSERT_NE(panel->debugSheet(), nullptr);
    uitest::screenshot(panel->debugSheet(), u"agent_debug_sheet"_qs);
    // The sheet and later the popover are put away again, so that they do not stay open over the
    // steps that follow.
    panel->debugSheet()->hide();

    auto* picker = window.findChild<agentui::GoalPicker*>();
    ASSERT_NE(picker, nullptr);
    picker->openCustomTarget();
    apptest::drainEvents();
    uitest::screenshot(picker->customPopover(), u"agent_custom_target_popover"_qs);
    picker->closeCustomTarget();

    // Collapses through the button a user would press and then checks the window's own flag, so
    // the wiring between the two is tested along with the picture.
    uitest::find<QAbstractButton>(&window, u"quillbarrow.agent.collapse"_qs)->click();
    apptest::drainEvents();
    EXPECT_TRUE(window.aiPanelCollapsed());
    uitest::screenshot(&window, u"agent_rail_collapsed"_qs);
    window.setAIPanelCollapsed(false);
}

// While the agent waits for a command-line tool the column says which one and offers Cancel;
// Cancel ends the turn and its tool at once and leaves the error with Retry.
TEST(AgentScreenshots, WaitingForAToolAndCancellingIt) {
    QTemporaryDir folder;
    const QString bin = folder.path() + u"/bin"_qs;
    apptest::installFakeTool(bin, u"claude"_qs);
    const QString argsFile = folder.path() + u"/args"_qs;
    // Kept so that the end of the test can put the search path back.
    const QByteArray path = qgetenv("PATH");
    // The folder goes in front of the old path, so the fake tool is found before a real one of the
    // same name, while other programs remain reachable.
    qputenv("PATH", bin.toUtf8() + ':' + path);
    qputenv("QUILLBARROW_LLM_PROVIDER", "anthropic_cli");
    qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
    qputenv("FAKE_TOOL_SLEEP", "600"); // far past the wait below: only Cancel ends it in time
    {
        // Built after the environment variables are set, because the tool and the provider are
        // chosen through them. The enclosing block destroys the fixture before the variables are
        // restored.
        uitest::WindowFixture fixture({}, true);
        MainWindow& window = *fixture.window;
        ASSERT_TRUE(apptest::started(
            fixture.env->opening().open(QString::fromStdString(uitest::danceTrackPath()))));
        QAbstractButton* cancel = nullptr;
        // Waits for two things: a visible Cancel button and the arguments file whose path was
        // handed to the fake tool. The button alone would not show that the tool had been started.
        ASSERT_TRUE(apptest::waitUntil([&] {
            for (auto* b :
                 window.findChildren<QAbstractButton*>(u"quillbarrow.agent.cancelTurn"_qs))
                if (b->isVisible()) cancel = b;
            return cancel && QFileInfo::exists(argsFile);
        }));
        QWidget* row = uitest::find(&window, u"quillbarrow.agent.progressRow"_qs);
        EXPECT_EQ(row->findChild<QLabel*>(u"text"_qs)->text(),
                  u"Waiting for Claude Code (CLI)…"_qs);
        uitest::screenshot(&window, u"agent_waiting_for_tool"_qs);
        uitest::screenshot(panelOf(window), u"agent_waiting_for_tool_column"_qs);

        cancel->click();
        ASSERT_TRUE(apptest::waitUntil([&] {
            for (auto* b : window.findChildren<QAbstractButton*>(u"quillbarrow.agent.retry"_qs))
                if (b->isVisible()) return true;
            return false;
        }));
        // A visible Retry shows only that the column has changed. Settling also requires that the
        // environment has no work left, which a tool still sleeping for 600 seconds would prevent.
        EXPECT_TRUE(apptest::settle(*fixture.env)) << "the cancelled turn still waits for its tool";
        QLabel* message = nullptr;
        for (auto* l : window.findChildren<QLabel*>(u"quillbarrow.agent.errorMessage"_qs))
            if (l->isVisible()) message = l;
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(),
                  u"Stopped waiting for Claude Code (CLI). Press Retry to ask again."_qs);
        uitest::screenshot(panelOf(window), u"agent_turn_cancelled_column"_qs);
    }
    qputenv("PATH", path);
    qunsetenv("QUILLBARROW_LLM_PROVIDER");
    apptest::resetFakeTool();
}
