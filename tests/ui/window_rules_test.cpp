// The main window's decisions as tables: drops, the banner, the header text, locks, the peak
// ceiling, the AI panel's divider, flag markers, the key routing and the automation hooks.
#include "shell/automation_hooks.h"
#include "shell/key_router.h"
#include "shell/window_rules.h"

#include <gtest/gtest.h>

using namespace morrowdale;

// The requested width is capped by what the window leaves, then raised to 300, and the floor wins
// when the two conflict. In a 1200 wide window 800 is cut to 634, while at 800 the cap would be
// 234, so 380 still ends as 300.
TEST(WindowRules, AIPaneWidthWithinTheSplit) {
    struct Case {
        double raw;
        double window;
        double pane;
    } cases[] = {{380, 1200, 380}, {800, 1200, 634}, {180, 1200, 300},
                 {0, 1200, 300},   {380, 800, 300},  {500, 1000, 434}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(aiPanelPaneWidth(c.raw, c.window), c.pane) << c.raw << " in " << c.window;
}

// A project file opens whatever its index and whether or not audio is loaded, and its extension
// matches in either case. Other files depend on both: without audio only index 0 is opened and
// later ones are ignored, with audio each becomes a repair.
TEST(WindowRules, DropActions) {
    struct Case {
        const char* path;
        int index;
        bool audioLoaded;
        DropAction expected;
    } cases[] = {
        {"/m/set.wav", 0, false, DropAction::openAudio},
        {"/m/set.wav", 1, false, DropAction::ignore},
        {"/m/set.wav", 0, true, DropAction::addRepair},
        {"/m/set.wav", 2, true, DropAction::addRepair},
        {"/m/a.mdproj", 3, false, DropAction::openProject},
        {"/m/A.MDPROJ", 0, true, DropAction::openProject},
        {"/m/old.qbproj", 1, false, DropAction::ignore}, // the legacy extension is a plain file
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropAction(QString::fromLatin1(c.path), c.index, c.audioLoaded), c.expected)
            << c.path << " " << c.index;
}

// A toast outranks an error, so the first call passes both texts and expects the toast, with its
// success flag carried through.
TEST(WindowRules, BannerPrecedence) {
    const AgentState idle = agent_state::Idle{};
    auto banner = statusBanner(u"Saved"_qs, true, u"err"_qs, idle);
    EXPECT_EQ(banner->kind, Banner::Kind::toast);
    EXPECT_TRUE(banner->success);

    banner = statusBanner({}, false, u"boom"_qs, idle);
    EXPECT_EQ(banner->kind, Banner::Kind::error);
    // The agent shows its own model and engine errors: no banner then.
    EXPECT_FALSE(statusBanner({}, false, u"boom"_qs, agent_state::LLMError{}));
    EXPECT_FALSE(statusBanner({}, false, u"boom"_qs, agent_state::HostError{}));
    // With neither a toast nor an error text there is no banner at all, rather than an empty one.
    EXPECT_FALSE(statusBanner({}, false, {}, idle));
}

TEST(WindowRules, HeaderLocksAndCeiling) {
    // Durations are cut to whole seconds, not rounded: 3725.9 s is 1 h 2 min 5.9 s and shows
    // 1:02:05. Below an hour the hour part is dropped and the minutes lose their padding, so 59.99
    // s shows 0:59 and not 1:00.
    EXPECT_EQ(audioInfoText({44100, 2, 3725.9}, 3725.9), u"44100 Hz · 2 ch · 1:02:05"_qs);
    EXPECT_EQ(audioInfoText({44100, 2, 10970.1}, 10970.1), u"44100 Hz · 2 ch · 3:02:50"_qs);
    EXPECT_EQ(audioInfoText({48000, 1, 59.99}, 59.99), u"48000 Hz · 1 ch · 0:59"_qs);

    // The badge says what the gate does: the agent measuring or asking locks nothing.
    BusyGate gate;
    EXPECT_EQ(editsLockText(gate), u"Edits unlocked"_qs);
    gate.showAgentState(AudioBusyState::analyzingMetrics(), false);
    EXPECT_EQ(editsLockText(gate), u"Edits unlocked"_qs);
    gate.showAgentState(AudioBusyState::applying(u"Applying Limiter…"_qs), true);
    EXPECT_EQ(editsLockText(gate), u"Edits locked — agent is working"_qs);
    // The agent's state has to be cleared before the next step, so that the lock text seen there
    // comes from the export alone.
    gate.showAgentState(AudioBusyState::idle(), false);
    {
        // The value returned by take holds the lock for as long as it lives. It needs a name: an
        // unnamed result would be destroyed at the end of this statement and the gate would be
        // free again before the check below. Leaving the block releases it, which the check after
        // the block confirms.
        auto exporting = gate.take(AudioBusyState::exporting(0));
        EXPECT_EQ(editsLockText(gate), u"Edits locked — wait for the current audio operation"_qs);
    }
    EXPECT_EQ(editsLockText(gate), u"Edits unlocked"_qs);

    // Either argument is enough to lock: these agent states do so with the flag false, and the
    // flag does so with the agent idle.
    EXPECT_TRUE(waveformLocked(agent_state::ApplyingTool{}, false));
    EXPECT_TRUE(waveformLocked(agent_state::RollingBack{}, false));
    EXPECT_FALSE(waveformLocked(agent_state::Idle{}, false));
    EXPECT_TRUE(waveformLocked(agent_state::Idle{}, true));

    // The ceiling comes from the goal's target until an explicit peak is set. The target stays
    // broadcast for the last check, so -0.5 instead of -2.0 shows that the explicit value wins.
    AgentGoal goal;
    goal.target = AgentGoal::Target::club;
    EXPECT_DOUBLE_EQ(targetPeakDbfs(goal), -0.3);
    goal.target = AgentGoal::Target::broadcast;
    EXPECT_DOUBLE_EQ(targetPeakDbfs(goal), -2.0);
    goal.targetPeakDbfs = -0.5;
    EXPECT_DOUBLE_EQ(targetPeakDbfs(goal), -0.5);
}

// Two stages are checked. The live width follows the pointer and may shrink to 0, so the 300
// minimum is not applied during the drag. The settled width then either collapses the panel, below
// 240, or brings it into the allowed range.
TEST(WindowRules, AIPanelDivider) {
    // Dragging left widens the panel, never past window − 560 − 6 nor below 0.
    EXPECT_DOUBLE_EQ(aiPanelLiveWidth(380, -50, 1100), 430);
    // 380 + 500 would be 880, but a 1000 wide window leaves only 1000 − 566 = 434.
    EXPECT_DOUBLE_EQ(aiPanelLiveWidth(380, -500, 1000), 434);
    EXPECT_DOUBLE_EQ(aiPanelLiveWidth(380, 900, 1100), 0);
    EXPECT_EQ(aiPanelSettledWidth(239, 1100), std::nullopt); // collapses
    EXPECT_EQ(aiPanelSettledWidth(240, 1100), 300.0);        // raised to the minimum
    EXPECT_EQ(aiPanelSettledWidth(500, 1000), 434.0);
    // The cap here is 700 − 566 = 134, below the minimum, and the minimum wins as it does for the
    // pane width.
    EXPECT_EQ(aiPanelSettledWidth(500, 700), 300.0); // a narrow window still keeps 300
}

TEST(WindowRules, IssueMarkers) {
    MixIssue loop;
    loop.kind = MixIssueKind::loop;
    loop.start = 1.5;
    loop.end = 2.25;
    MixIssue blip;
    blip.kind = MixIssueKind::dropout;
    blip.start = 3.0;
    blip.end = 3.0; // shorter than a frame
    // At 1000 frames a second the seconds convert by eye: 1.5 to 2.25 becomes frames 1500 to 2250.
    // The blip starts and ends on frame 3000, so its end is moved one frame on to keep the range
    // from being empty.
    const AudioInfo audio{1000, 2, 10};
    // The two equal numbers stand for the scan and the current audio, and markers appear only
    // while they match. The last argument selects by issue id, which relies on the two issues
    // having been given different ids when they were constructed.
    const auto markers = issueMarkers({loop, blip}, audio, 4, 4, blip.id);
    ASSERT_EQ(markers.size(), 2);
    EXPECT_EQ(markers[0].range, (FrameRange{1500, 2250}));
    EXPECT_FALSE(markers[0].selected);
    EXPECT_EQ(markers[1].range, (FrameRange{3000, 3001}));
    EXPECT_TRUE(markers[1].selected);
    EXPECT_NE(markers[0].color, markers[1].color);
    EXPECT_TRUE(issueMarkers({loop}, audio, 3, 4, {}).isEmpty()); // scanned before the last edit
    // Without audio info there is no sample rate to turn seconds into frames, so no marker can be
    // placed.
    EXPECT_TRUE(issueMarkers({loop}, std::nullopt, 4, 4, {}).isEmpty());

    // An explicit range takes precedence, and the target range of the plan's current step is the
    // fallback. An index equal to the number of steps has no step behind it and must yield no
    // range instead of reading past the list.
    AgentPlan plan;
    AgentPlanStep step;
    step.targetRange = std::pair<int64_t, int64_t>{10, 20};
    plan.steps = {step};
    EXPECT_EQ(highlightRange(std::nullopt, plan), (FrameRange{10, 20}));
    EXPECT_EQ(highlightRange(FrameRange{1, 2}, plan), (FrameRange{1, 2}));
    plan.currentIndex = 1; // past the last step
    EXPECT_EQ(highlightRange(std::nullopt, plan), std::nullopt);
}

// The states build on one another, so each row differs from its neighbour in one condition. A
// default KeyState has every flag off, which is what `none` relies on.
TEST(KeyRouting, Table) {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    KeyState all;
    all.clipboardFilled = all.validSelection = all.undoAvailable = all.redoAvailable = true;
    KeyState none;
    KeyState typing = all;
    typing.textFieldFocused = true;
    KeyState agentOnly; // no wave edit to undo, the agent column offers Undo
    agentOnly.agentUndoAvailable = true;
    KeyState both = all;
    both.agentUndoAvailable = true;
    KeyState typingWithAgent = both;
    typingWithAgent.textFieldFocused = true;
    KeyState finishing; // an edit still running: nothing on the stacks or the clipboard yet
    // This flag overrides the empty stacks and clipboard: undo, redo and paste are routed to their
    // actions where `none` would only get consume. It also beats the agent's history, so Ctrl+Z
    // gives undo and not agentUndo.
    finishing.editsRefused = true;
    KeyState finishingAgent = agentOnly;
    finishingAgent.editsRefused = true;
    // Expected values follow a pattern. A known shortcut with nothing to act on is consumed,
    // whereas keys the router does not claim, and keys typed into a focused text field, are passed
    // on. Delete without a selection is the exception, as it is passed on. Modifiers must match
    // exactly, so even the keypad flag stops Ctrl+Z from being undo.
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        KeyState state;
        KeyAction expected;
    } cases[] = {
        {"paste", Qt::Key_V, ctrl, all, KeyAction::paste},
        {"paste, empty clipboard", Qt::Key_V, ctrl, none, KeyAction::consume},
        {"copy", Qt::Key_C, ctrl, all, KeyAction::copy},
        {"cut without selection", Qt::Key_X, ctrl, none, KeyAction::consume},
        {"undo", Qt::Key_Z, ctrl, all, KeyAction::undo},
        {"undo, empty stack", Qt::Key_Z, ctrl, none, KeyAction::consume},
        {"redo", Qt::Key_Z, ctrlShift, all, KeyAction::redo},
        {"redo, empty stack", Qt::Key_Z, ctrlShift, none, KeyAction::consume},
        {"typing: the field's undo", Qt::Key_Z, ctrl, typing, KeyAction::passOn},
        {"agent undo when no wave edit waits", Qt::Key_Z, ctrl, agentOnly, KeyAction::agentUndo},
        {"a wave edit's undo comes first", Qt::Key_Z, ctrl, both, KeyAction::undo},
        {"typing: neither undo", Qt::Key_Z, ctrl, typingWithAgent, KeyAction::passOn},
        {"agent undo has no redo", Qt::Key_Z, ctrlShift, agentOnly, KeyAction::consume},
        // While an edit finishes the keys reach their operation, which says why it waits.
        {"undo while an edit finishes", Qt::Key_Z, ctrl, finishing, KeyAction::undo},
        {"redo while an edit finishes", Qt::Key_Z, ctrlShift, finishing, KeyAction::redo},
        {"paste while a cut finishes", Qt::Key_V, ctrl, finishing, KeyAction::paste},
        {"undo while busy, agent history", Qt::Key_Z, ctrl, finishingAgent, KeyAction::undo},
        {"typing: the field's delete", Qt::Key_Backspace, {}, typing, KeyAction::passOn},
        {"select all is passed on", Qt::Key_A, ctrl, all, KeyAction::passOn},
        {"extra modifier spoils paste", Qt::Key_V, ctrl | Qt::AltModifier, all, KeyAction::passOn},
        {"keypad flag spoils undo", Qt::Key_Z, ctrl | Qt::KeypadModifier, all, KeyAction::passOn},
        {"backspace deletes", Qt::Key_Backspace, {}, all, KeyAction::deleteSelection},
        {"forward delete deletes", Qt::Key_Delete, {}, all, KeyAction::deleteSelection},
        {"delete without selection", Qt::Key_Delete, {}, none, KeyAction::passOn},
        {"shift-delete passes", Qt::Key_Delete, Qt::ShiftModifier, all, KeyAction::passOn},
        {"plain letter", Qt::Key_V, {}, all, KeyAction::passOn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(routeKey({c.key, c.modifiers}, c.state), c.expected) << c.name;
}

TEST(AutomationHooks, IntegersRangesAndExportOptions) {
    // One optional sign followed by digits only, with no spaces, fraction or suffix. The last
    // three rows sit on the 64-bit limits: the negative limit's magnitude is one more than
    // INT64_MAX, so building the number as positive and then negating it would overflow.
    struct IntCase {
        const char* text;
        std::optional<int64_t> value;
    } ints[] = {{"44100", 44100},
                {"+44100", 44100},
                {"-3", -3},
                {"44100.0", std::nullopt},
                {"44k", std::nullopt},
                {" 44100", std::nullopt},
                {"", std::nullopt},
                {"+", std::nullopt},
                {"9223372036854775807", INT64_MAX},
                {"9223372036854775808", std::nullopt},
                {"-9223372036854775808", INT64_MIN}};
    for (const auto& c : ints) EXPECT_EQ(parseHookInteger(c.text), c.value) << c.text;

    using Sel = ExportOptions::Selection;
    // Empty fields between commas are dropped and exactly two integers must remain, so
    // ",0,,44100," reads as 0 and 44100. Fields are not trimmed, and a space beside a number
    // therefore spoils the whole range.
    EXPECT_EQ(parseHookRange("0,44100"), (Sel{0, 44100}));
    EXPECT_EQ(parseHookRange(",0,,44100,"), (Sel{0, 44100}));
    for (const char* bad : {"1,2,3", "5", "a,b", " 0,44100", "0, 44100", ""})
        EXPECT_EQ(parseHookRange(bad), std::nullopt) << bad;

    QMap<QByteArray, QByteArray> vars{{"QUILLBARROW_EXPORT_SAMPLE_RATE", "+22050"},
                                      {"QUILLBARROW_EXPORT_RANGE", "100,,200"}};
    // The lookup captures the map by reference, so later changes to `vars` reach the same hooks
    // object, and the map must outlive it.
    const AutomationHooks hooks{[&vars](const char* name) -> std::optional<QByteArray> {
        // Checking first keeps a missing variable distinct from an empty one. It also matters
        // because operator[] on a non-const QMap inserts a default value for an absent key, which
        // would make the variable present from then on.
        if (!vars.contains(name)) return std::nullopt;
        return vars[name];
    }};
    ExportOptions loaded;
    // MP3 is set so that a format taken from the file name can be told apart from the loaded one.
    // The extension decides in any letter case, and one that names no known format, such as .aiff,
    // leaves the loaded choice alone.
    loaded.format = ExportOptions::Format::mp3;
    auto options = hooks.exportOptions(u"/out/Mix.WAV"_qs, loaded);
    EXPECT_EQ(options.format, ExportOptions::Format::wav);
    EXPECT_EQ(options.sampleRate, 22050);
    EXPECT_EQ(options.range, (Sel{100, 200}));
    EXPECT_EQ(hooks.exportOptions(u"/out/mix.Mp3"_qs, {}).format, ExportOptions::Format::mp3);
    EXPECT_EQ(hooks.exportOptions(u"/out/mix.aiff"_qs, loaded).format, ExportOptions::Format::mp3);
    vars["QUILLBARROW_EXPORT_SAMPLE_RATE"] = "44.1k";
    vars["QUILLBARROW_EXPORT_RANGE"] = "1,2,3";
    // Neither variable parses now, so the loaded sample rate and range have to come through
    // unchanged, not the values of the earlier call.
    options = hooks.exportOptions(u"/out/mix.wav"_qs, loaded);
    EXPECT_EQ(options.sampleRate, loaded.sampleRate);
    EXPECT_EQ(options.range, loaded.range);

    // Values that parse but cannot be exported are a clear error; unparsable ones stay ignored.
    struct Problem {
        const char* rate;
        const char* range;
        const char* says; // empty: no problem
    };
    // The range end is exclusive, so with 1000000 frames an end of 1000000 is accepted and 1000001
    // is refused. Equal ends are refused like reversed ones, since such a range holds no frames.
    const Problem problems[] = {{"0", "", "positive number of hertz, not 0"},
                                {"-44100", "", "positive number of hertz, not -44100"},
                                {"44.1k", "0,1000", ""},
                                {"44100", "-1,1000", "holds a negative frame"},
                                {"44100", "1000,1000", "must start before it ends"},
                                {"44100", "2000,1000", "must start before it ends"},
                                {"44100", "0,1000001", "runs past the end of the audio (1000000"},
                                {"44100", "0,1000000", ""},
                                {"44100", "a,b", ""}};
    for (const Problem& p : problems) {
        vars["QUILLBARROW_EXPORT_SAMPLE_RATE"] = p.rate;
        vars["QUILLBARROW_EXPORT_RANGE"] = p.range;
        const auto problem = hooks.exportProblem(1000000);
        if (*p.says == 0)
            EXPECT_EQ(problem, std::nullopt) << p.rate << " " << p.range;
        else
            EXPECT_TRUE(problem && problem->contains(QString::fromUtf8(p.says)))
                << p.rate << " " << p.range << " → " << problem.value_or(u"none"_qs).toStdString();
    }
    vars.remove("QUILLBARROW_EXPORT_SAMPLE_RATE");
    vars.remove("QUILLBARROW_EXPORT_RANGE");
    // A hook counts as present even when empty.
    vars["QUILLBARROW_PROJECT_OPEN_TARGET"] = "";
    EXPECT_EQ(hooks.projectOpenTarget(), QString());
    // The save target was never put into the map, so it reads as absent, in contrast to the open
    // target above.
    EXPECT_EQ(hooks.projectSaveTarget(), std::nullopt);
}
