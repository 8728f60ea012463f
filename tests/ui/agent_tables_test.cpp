// The agent column's tables: the parameter editor (linear and log sliders, bounds, refused input,
// defaults), the texts, formats and colours of the chips, history, metrics and target picker, the
// metrics panel and the step preview strip as drawn.
#include "support/agent_panel_states.h"
#include "support/ui_test_support.h"

#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/goal_picker.h"
#include "agent/ui/metrics_panel.h"
#include "agent/ui/param_editor.h"
#include "agent/ui/step_preview_strip.h"
#include "app_environment_fixture.h"
#include "support/event_waits.h"
#include "theme/app_style.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSlider>

#include <cmath>
#include <limits>

using namespace morrowdale;
using namespace morrowdale::agentui;

namespace {

// Returns a copy of the definition. The id must be a known one, since the result of the lookup is
// dereferenced unchecked.
ToolDefinition tool(const char* id) {
    return *ToolDefinition::lookup(QString::fromLatin1(id));
}

// The loop runs over a member of a temporary definition, which lives until the loop ends because
// the range is bound to it. The match is returned by value for that reason. An unknown parameter
// gives a default ToolParam and not an error.
ToolParam param(const char* toolID, const char* paramID) {
    for (const ToolParam& p : tool(toolID).params)
        if (p.id == QLatin1String(paramID)) return p;
    return {};
}

// Stands in for the owner of the values. The editor reads the map through the first callback and
// hands back a whole new map through the second, which also counts the writes. The map and the
// counter are declared before the editor, so they exist before the callbacks can run. The
// callbacks hold the harness's address, so it must stay where it was built.
struct EditorHarness {
    QMap<QString, double> values;
    int writes = 0;
    ParamEditor editor;
    explicit EditorHarness(const char* toolID, QMap<QString, double> start = {})
        : values(std::move(start)), editor(
                                        tool(toolID), [this] { return values; },
                                        [this](QMap<QString, double> v) {
                                            // Replaces the map and does not merge into it, so a
                                            // key the editor dropped would be lost here. This is
                                            // how the test notices whether foreign keys survive.
                                            values = std::move(v);
                                            ++writes;
                                        }) {}
    // Finds the row by the parameter's id first and then its slider, because the child name
    // "slider" is not tied to one parameter. The row must exist.
    QSlider* slider(const char* id) {
        return editor.findChild<QWidget*>(u"quillbarrow.agent.param."_qs + QLatin1String(id))
            ->findChild<QSlider*>(u"slider"_qs);
    }
    QString shown(const char* id) {
        return editor.findChild<QWidget*>(u"quillbarrow.agent.param."_qs + QLatin1String(id))
            ->findChild<QLabel*>(u"value"_qs)
            ->text();
    }
};

} // namespace

TEST(ParamEditor, DefaultsOnShowingSlidersWithinBoundsAndRefusedInput) {
    // A map without any key of the tool: every row shows its default, and showing the editor
    // writes each missing default once; a foreign key stays.
    EditorHarness compressor("apply_compressor", {{u"foreign"_qs, 1.0}});
    // Read before the editor is shown: the row already displays the default although the map has
    // no such key.
    EXPECT_EQ(compressor.shown("ratio"), u"3.00 :1"_qs);
    compressor.editor.show();
    // Four missing defaults make four writes, each with a complete map. The foreign key checked
    // below therefore has to be carried through all four.
    EXPECT_EQ(compressor.writes, 4);
    EXPECT_EQ(compressor.values.value(u"threshold"_qs), -18.0);
    EXPECT_EQ(compressor.values.value(u"release"_qs), 120.0);
    EXPECT_EQ(compressor.values.value(u"foreign"_qs), 1.0);
    compressor.editor.hide();
    compressor.editor.show(); // nothing missing: nothing written
    EXPECT_EQ(compressor.writes, 4);

    // Linear: the ends of the slider write the bounds; log: the centre writes the geometric mean.
    EditorHarness eq("apply_eq_cut");
    // Step 0 is the lower bound and kSliderSteps the upper one. The lower end is tried first for a
    // reason: QMap::value gives 0.0 for a missing key, so the expected 0.0 at the upper end proves
    // something only because -18 was stored before it.
    eq.slider("gain")->setValue(0);
    EXPECT_EQ(eq.values.value(u"gain"_qs), -18.0);
    eq.slider("gain")->setValue(ParamEditor::kSliderSteps);
    EXPECT_EQ(eq.values.value(u"gain"_qs), 0.0);
    eq.slider("freq")->setValue(ParamEditor::kSliderSteps / 2);
    // The middle of the slider is the middle of the logarithms: log10 of 40 is about 1.602 and of
    // 18000 about 4.255, their mean is about 2.929, and ten to that power is about 848.53. The
    // tolerance allows for rounding on the way through the logarithm.
    EXPECT_NEAR(eq.values.value(u"freq"_qs), std::sqrt(40.0 * 18000.0), 1e-6); // ≈ 848.53
    EXPECT_NEAR(eq.values.value(u"freq"_qs), 848.53, 0.01);
    eq.slider("freq")->setValue(ParamEditor::kSliderSteps);
    EXPECT_NEAR(eq.values.value(u"freq"_qs), 18000.0, 1e-6);

    // A value stored out of bounds prints as stored; the next movement lands within bounds.
    EditorHarness trim("trim_gain", {{u"db"_qs, 30.0}});
    EXPECT_EQ(trim.shown("db"), u"30.00 dB"_qs);
    // 25 is above the bound of 18, so 18 is stored. The 30 already in the map is not corrected
    // until this write.
    trim.editor.setValue(u"db"_qs, 25.0);
    EXPECT_EQ(trim.values.value(u"db"_qs), 18.0);
    // Non-finite input is refused: nothing is written.
    const int before = trim.writes;
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
        trim.editor.setValue(u"db"_qs, bad);
    // The count is compared as well as the value, since writing 18 a second time would leave the
    // value unchanged and go unnoticed.
    EXPECT_EQ(trim.writes, before);
    EXPECT_EQ(trim.values.value(u"db"_qs), 18.0);
}

// Checks the functions behind the editor without a widget: parameter to slider range, value to
// position and back, the clamping of input, and the text shown for a value.
TEST(ParamEditor, MappingAndValueTextTables) {
    const ToolParam cutoff = param("apply_high_pass", "freq"); // log 20…500
    const ToolParam gain = param("trim_gain", "db");           // linear −18…18
    EXPECT_DOUBLE_EQ(sliderRange(cutoff).lo, std::log10(20.0));
    EXPECT_DOUBLE_EQ(sliderRange(cutoff).hi, std::log10(500.0));
    // Zero has no logarithm, so the position stops at a floor of -6, which stands for 0.000001.
    EXPECT_DOUBLE_EQ(sliderPosition(cutoff, 0.0), -6.0); // log floor
    // Positions on a log slider are powers of ten: 2.0 gives 100. On a linear slider, as with the
    // gain below, the position is the value itself.
    EXPECT_DOUBLE_EQ(valueAtPosition(cutoff, 2.0), 100.0);
    EXPECT_DOUBLE_EQ(sliderRange(gain).lo, -18.0);
    EXPECT_DOUBLE_EQ(sliderPosition(gain, 4.0), 4.0);
    // A log parameter whose lower bound is 0 starts at the same floor. Its lowest position gives
    // 0.000001, which lies above the bound and is therefore accepted unchanged.
    ToolParam tiny = cutoff;
    tiny.lower = 0.0;
    EXPECT_DOUBLE_EQ(sliderRange(tiny).lo, -6.0);
    EXPECT_DOUBLE_EQ(*acceptedValue(tiny, valueAtPosition(tiny, -6.0)), 0.000001);
    EXPECT_EQ(acceptedValue(gain, -18.0), -18.0);
    // Finite input outside the bounds is moved to the nearest one, while NaN gives no value at
    // all, so a caller must check the optional before using it.
    EXPECT_EQ(acceptedValue(gain, -40.0), -18.0);
    EXPECT_EQ(acceptedValue(gain, 40.0), 18.0);
    EXPECT_FALSE(acceptedValue(gain, std::nan("")).has_value());

    // Below 100 in magnitude a value has two decimals, from 100 on it has none; -120 shows that
    // the sign does not count. The choice is made before rounding, so 99.996 still gets decimals
    // and reads "100.00 Hz". An empty unit leaves the separating space in place.
    struct Case {
        double value;
        const char* unit;
        const char* text;
    } cases[] = {{0.5, "dB", "0.50 dB"},  {99.99, "Hz", "99.99 Hz"},   {100, "Hz", "100 Hz"},
                 {-120, "dB", "-120 dB"}, {99.996, "Hz", "100.00 Hz"}, {0.5, "", "0.50 "}};
    for (const Case& c : cases)
        EXPECT_EQ(paramValueText(c.value, QString::fromUtf8(c.unit)), QString::fromUtf8(c.text))
            << c.value;
    // A choice reads by the name the tool's description gives it, never as a decimal.
    const auto param = [](const char* tool, const char* id) {
        // The parameter named tool hides the helper function of that name here, so the definition
        // is looked up directly.
        for (const ToolParam& p : ToolDefinition::lookup(QString::fromLatin1(tool))->params)
            if (p.id == QLatin1String(id)) return p;
        return ToolParam{};
    };
    // The stored number of a choice is a double and need not be a valid index: 2.2 reads as "gaps"
    // and not as the "all" of 3, and 9, past the end, reads like 3. A name is therefore shown for
    // odd stored values too.
    struct Choice {
        const char* tool;
        const char* param;
        double value;
        const char* text;
    } choices[] = {
        {"apply_limiter", "mode", 0, "brickwall"},
        {"apply_limiter", "mode", 1, "soft"},
        {"apply_fade", "direction", 0, "fade-in"},
        {"apply_fade", "direction", 1, "fade-out"},
        {"apply_fade", "curve", 1, "cosine"},
        {"trim_silence", "scope", 3, "all"},
        {"trim_silence", "scope", 2.2, "gaps"},
        {"trim_silence", "scope", 9, "all"},
        {"apply_limiter", "ceiling", -0.3, "-0.30 dBFS"}, // a quantity keeps its number
    };
    // This overload takes the tool's id and the parameter, which it needs to find a choice's name;
    // the one tested above knows only a unit.
    for (const Choice& c : choices)
        EXPECT_EQ(paramValueText(QString::fromLatin1(c.tool), param(c.tool, c.param), c.value),
                  QString::fromUtf8(c.text))
            << c.tool << "." << c.param;
}

TEST(AgentPanelTexts, ChipHistoryOverviewAndDebugTables) {
    // The scores sit on both sides of each limit: 67 is the lowest high impact, 34 to 66 is
    // medium, and 33 is the highest low one.
    struct Impact {
        int64_t score;
        const char* label;
        QColor color;
    } impacts[] = {{67, "high impact", colors::green()},
                   {66, "medium impact", colors::blue()},
                   {34, "medium impact", colors::blue()},
                   {33, "low impact", colors::secondaryText()}};
    for (const Impact& c : impacts) {
        EXPECT_EQ(impactOf(c.score).label, QString::fromUtf8(c.label)) << c.score;
        EXPECT_EQ(impactOf(c.score).color, c.color) << c.score;
    }
    EXPECT_EQ(impactTooltip(72), u"Estimated impact on the final set: 72 / 100"_qs);
    EXPECT_EQ(confidenceText(0.8), u"conf 0.80"_qs);
    EXPECT_EQ(toolTitle(u"apply_limiter"_qs), u"Brickwall limiter"_qs);
    // A tool without a title is shown by its id, so an unknown one still gets a readable heading.
    EXPECT_EQ(toolTitle(u"apply_magic"_qs), u"apply_magic"_qs);

    // Text and colour are decided separately. The text rounds to one decimal and drops the sign
    // when the result is zero, so -0.04 reads "0.0". The colour has a wider neutral zone: 0.06
    // already reads "+0.1" but is still drawn in the secondary colour.
    struct Change {
        double delta;
        const char* text;
        QColor color;
    } changes[] = {{1.0, "LUFS +1.0", colors::green()},
                   {-1.5, "LUFS -1.5", colors::orange()},
                   {0.0, "LUFS 0.0", colors::secondaryText()},
                   {0.04, "LUFS 0.0", colors::secondaryText()}, // no signed zero
                   {-0.04, "LUFS 0.0", colors::secondaryText()},
                   {0.06, "LUFS +0.1", colors::secondaryText()}};
    for (const Change& c : changes) {
        EXPECT_EQ(lufsChangeText(c.delta), QString::fromUtf8(c.text)) << c.delta;
        EXPECT_EQ(lufsChangeColor(c.delta), c.color) << c.delta;
    }

    // The first line that is not empty is wanted, whichever break ends it: \n, \r\n or the Unicode
    // line and paragraph separators. A text made of breaks alone has no such line and comes back
    // as it was.
    struct Line {
        QString narrative;
        QString first;
    } lines[] = {{u"\n\nSecond line first\nthird"_qs, u"Second line first"_qs},
                 {u"one\r\ntwo"_qs, u"one"_qs},
                 {u"\u2028para\u2029x"_qs, u"para"_qs},
                 {u"\n\r\n"_qs, u"\n\r\n"_qs},
                 {u""_qs, u""_qs}};
    for (const Line& c : lines) EXPECT_EQ(overviewFirstLine(c.narrative), c.first);

    EXPECT_EQ(interactionIDText(1234567), u"#1234567"_qs);
    // The duration has two decimals, so 12.4 seconds reads "12.40s".
    EXPECT_EQ(interactionTurnText(3, 12.4), u"turn 3 · 12.40s"_qs);
    EXPECT_EQ(interactionTurnText(1, 0.5), u"turn 1 · 0.50s"_qs);
    // Only the last part of the URL is shown; the folder with its escaped space does not appear.
    EXPECT_EQ(exportedText(u"file:///tmp/a%20b/master.wav"_qs), u"exported to master.wav"_qs);
    // Applying without a description gives no text at all, whereas exporting has a fixed one that
    // leaves out the progress of 0.3.
    EXPECT_EQ(busyText(AudioBusyState::applying(QString())), QString());
    EXPECT_EQ(busyText(AudioBusyState::exporting(0.3)), u"Exporting…"_qs);
}

// A master over its ceiling by any amount has missed it, and its reading never shows the
// ceiling's own number beside "missed".
TEST(AgentPanelTexts, MasterReadingAgainstTheGoal) {
    const AgentGoal club = AgentGoal{}.withTarget(AgentGoal::Target::club); // -8 LUFS, -0.3 dBTP
    struct Case {
        double lufs, peak;
        bool met;
        QString text;
    };
    // A peak exactly on the ceiling still meets the goal. -0.27 misses it but would round to -0.3,
    // the ceiling itself, so it is printed with two decimals; -0.12 rounds to -0.1 and needs only
    // one. In the last row the peak is fine and the loudness, 0.4 below the target, causes the
    // miss.
    const Case cases[] = {
        {-8.0, -0.5, true, u"Master -8.0 LUFS · -0.5 dBTP"_qs},
        {-8.0, -0.3, true, u"Master -8.0 LUFS · -0.3 dBTP"_qs},
        {-8.0, -0.27, false, u"Master -8.0 LUFS · -0.27 dBTP"_qs},
        {-8.0, -0.12, false, u"Master -8.0 LUFS · -0.1 dBTP"_qs},
        {-8.0, 1.3, false, u"Master -8.0 LUFS · +1.3 dBTP"_qs},
        {-8.4, -1.0, false, u"Master -8.4 LUFS · -1.0 dBTP"_qs},
    };
    for (const Case& c : cases) {
        const LoudnessReading master{c.lufs, c.peak};
        EXPECT_EQ(masterMeetsGoal(master, club), c.met) << c.peak;
        // The text is given the ceiling and not the verdict, so it has to work out for itself when
        // one decimal would mislead.
        EXPECT_EQ(masterReadingText(master, club.effectivePeakDbfs()), c.text) << c.peak;
    }
}

TEST(AgentPanelTexts, MetricsAndBandTables) {
    const QList<MetricRow> rows = metricRows(uitest::sampleMetrics(-14.0));
    // Stops the test when the number of rows differs, because the lines below index up to rows[5].
    // The order of the rows is part of what is tested.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].value, u"-14.00"_qs);
    EXPECT_EQ(rows[0].unit, u"LUFS"_qs); // an integrated loudness, not a loudness range
    EXPECT_EQ(rows[3].value, u"3.14"_qs);
    EXPECT_EQ(rows[4].value,
              QString::number(uitest::sampleMetrics(-14.0).stereoCorrelation, 'f', 2));
    // With the second argument true the correlation row reads "mono" in place of its number.
    EXPECT_EQ(metricRows(uitest::sampleMetrics(-14.0), true)[4].value, u"mono"_qs);
    QStringList bandLabels;
    for (const BandColumn& column : bandColumns(uitest::sampleMetrics()))
        bandLabels << column.label;
    // The order matters as well as the names: the columns run from the lowest band to the highest.
    EXPECT_EQ(bandLabels, (QStringList{u"sub"_qs, u"bass"_qs, u"low-mid"_qs, u"mid"_qs,
                                       u"high-mid"_qs, u"high"_qs}));
    EXPECT_TRUE(rows[3].unit.isEmpty());
    EXPECT_EQ(rows[5].value, u"12"_qs);
    EXPECT_EQ(rows[5].name, u"quillbarrow.metrics.clips"_qs);
    // The fill is the level's place between -80 and 0, limited to 0…1: -40 gives (80 - 40) / 80 =
    // 0.5. Levels above 0 stay at a full bar, minus infinity gives an empty one, and NaN gives 1.
    struct Band {
        double level;
        double fill;
    } bands[] = {{0.0, 1.0},         {6.0, 1.0},    {-40.0, 0.5},
                 {-80.0, 0.0},       {-120.0, 0.0}, {-std::numeric_limits<double>::infinity(), 0.0},
                 {std::nan(""), 1.0}};
    for (const Band& b : bands) EXPECT_DOUBLE_EQ(bandFill(b.level), b.fill) << b.level;
    // The chart gets the grid's height less 17, but at least 40: 117 gives 100, while 56 would
    // give 39 and is raised to 40. Zero and NaN also end at 40.
    EXPECT_DOUBLE_EQ(bandChartHeight(0), 40.0);
    EXPECT_DOUBLE_EQ(bandChartHeight(56), 40.0);
    EXPECT_DOUBLE_EQ(bandChartHeight(117), 100.0);
    EXPECT_DOUBLE_EQ(bandChartHeight(std::nan("")), 40.0);
}

TEST(MetricsPanel, EmptyStateThenFiguresAndBarsThatFollowTheGrid) {
    AgentStatePublisher publisher;
    MetricsPanel panel(publisher);
    panel.resize(700, 200);
    panel.show();
    // The panel is shown before the publisher has any metrics, so this is the empty state. The
    // figures checked below can come only from the later change.
    EXPECT_NE(uitest::find(&panel, u"quillbarrow.metrics.empty"_qs), nullptr);
    publisher.setCurrentMetrics(uitest::sampleMetrics());
    apptest::drainEvents();
    QWidget* lufs = nullptr;
    // Looks for a widget that is visible within the panel, since one of the same name may be
    // present but hidden. The last such match is kept.
    for (QWidget* w : panel.findChildren<QWidget*>(u"quillbarrow.metrics.lufs"_qs))
        if (w->isVisibleTo(&panel)) lufs = w;
    ASSERT_NE(lufs, nullptr);
    EXPECT_EQ(lufs->findChild<QLabel*>(u"value"_qs)->text(), u"-14.00"_qs);
    EXPECT_GT(panel.chartHeight(), 40.0); // six rows are taller than 57 points
}

// The picker works on the environment's agent choices. The test drives its controls and reads the
// goal back from there, and in the other direction changes the goal there and reads the caption.
TEST(GoalPicker, SegmentsCustomValuesAndNotes) {
    AppEnvironment env(apptest::environment());
    AgentGoal start;
    // Notes are set at the start because choosing a target must replace the loudness and the
    // ceiling without losing them.
    start.notes = u"keep the vocals up front"_qs;
    env.agentChoices().setGoal(start);
    GoalPicker picker(env.agentChoices());
    picker.show();
    auto* caption = uitest::find<QLabel>(&picker, u"quillbarrow.goal.lufs"_qs);
    EXPECT_EQ(caption->text(), u"-14.0 LUFS · ceiling -1.0 dBTP"_qs);

    uitest::find<QAbstractButton>(&picker, u"quillbarrow.goal.target.broadcast"_qs)->click();
    // The custom value of -20 lies between two clicks on the same segment. The second click has to
    // bring back broadcast's own -23 and -2 and not keep what was stored last.
    env.agentChoices().setGoal(goalWithCustomLUFS(env.agentChoices().goal(),
                                                  -20.0)); // moved away, then back by the segment
    uitest::find<QAbstractButton>(&picker, u"quillbarrow.goal.target.broadcast"_qs)->click();
    EXPECT_EQ(env.agentChoices().goal().target, AgentGoal::Target::broadcast);
    EXPECT_EQ(env.agentChoices().goal().targetLUFS, -23.0);
    EXPECT_EQ(env.agentChoices().goal().targetPeakDbfs, -2.0);
    EXPECT_EQ(env.agentChoices().goal().notes, start.notes);
    EXPECT_TRUE(uitest::find<QAbstractButton>(&picker, u"quillbarrow.goal.target.broadcast"_qs)
                    ->isChecked());

    // Streaming without stored values → Custom starts from the values in force and opens.
    AgentGoal streaming;
    // With no stored loudness, the custom target has to take over the values in force, here -14
    // and -1, and store them as its own.
    streaming.targetLUFS.reset();
    env.agentChoices().setGoal(streaming);
    picker.openCustomTarget();
    EXPECT_EQ(env.agentChoices().goal().target, AgentGoal::Target::custom);
    EXPECT_EQ(env.agentChoices().goal().targetLUFS, -14.0);
    EXPECT_EQ(env.agentChoices().goal().targetPeakDbfs, -1.0);
    EXPECT_TRUE(picker.customPopoverShown());
    picker.closeCustomTarget();
    EXPECT_FALSE(picker.customPopoverShown());

    // Club, one step up on the LUFS stepper: custom −7.5 with the club ceiling.
    picker.select(AgentGoal::Target::club);
    auto* lufs =
        picker.customPopover()->findChild<QDoubleSpinBox*>(u"quillbarrow.goal.customLUFS"_qs);
    auto* peak =
        picker.customPopover()->findChild<QDoubleSpinBox*>(u"quillbarrow.goal.customPeak"_qs);
    // A step commits when editing finishes, not on every step (each commit asks the model).
    lufs->stepUp();
    // The step has changed only the number in the box; the goal is still club.
    EXPECT_EQ(env.agentChoices().goal().target, AgentGoal::Target::club);
    // A step made from code does not end the editing, so the signal is sent by hand. Club's -8
    // plus one step of 0.5 gives -7.5, and the ceiling of -0.3 is carried over.
    emit lufs->editingFinished();
    EXPECT_EQ(env.agentChoices().goal().target, AgentGoal::Target::custom);
    EXPECT_DOUBLE_EQ(*env.agentChoices().goal().targetLUFS, -7.5);
    EXPECT_DOUBLE_EQ(*env.agentChoices().goal().targetPeakDbfs, -0.3);
    EXPECT_EQ(caption->text(), u"-7.5 LUFS · ceiling -0.3 dBTP"_qs);
    EXPECT_EQ(lufs->minimum(), -32.0);
    EXPECT_EQ(lufs->maximum(), 0.0);
    EXPECT_EQ(peak->minimum(), -6.0);
    EXPECT_EQ(peak->maximum(), 0.0);
    AgentGoal stored;
    stored.targetLUFS = -16.0;
    env.agentChoices().setGoal(stored);
    // A goal set from outside reaches the caption too. Only the loudness was given, so the ceiling
    // shown is still -1.0.
    EXPECT_EQ(caption->text(), u"-16.0 LUFS · ceiling -1.0 dBTP"_qs);
}

TEST(StepPreviewStrip, DrawsTheProposedEnvelopeOverTheCurrentOne) {
    // Builds a new strip for each call and draws it into an image without showing a window. The
    // size is the same each time, so a pixel position means the same place in the images compared.
    const auto render = [](QList<float> before, QList<float> after) {
        StepPreviewStrip strip(std::move(before), std::move(after), 72);
        strip.resize(200, 72);
        return strip.grab().toImage();
    };
    QList<float> full;
    // Sixteen pairs of -1 and 1, so the envelope reaches from edge to edge across the strip.
    for (int i = 0; i < 16; ++i) full << -1.0f << 1.0f;
    // The images compared below: one with the current envelope only, one with both envelopes on
    // the same values, and one without peaks, which serves as the background.
    const QImage neutral = render(full, {});
    const QImage same = render(full, full);
    const QImage none = render({}, {});
    // All three points lie in the middle column of the 200 wide strip; rows 1 and 70 are just
    // inside its first and last rows, 0 and 71.
    const QPoint top(100, 1), middle(100, 36), bottom(100, 70);
    // ±1 reaches both edges; with no after array only the neutral envelope is drawn.
    EXPECT_NE(neutral.pixel(top), none.pixel(top));
    EXPECT_NE(neutral.pixel(bottom), none.pixel(bottom));
    // The same arrays: the accent envelope lies over the neutral one (bluer than neutral).
    EXPECT_GT(qBlue(same.pixel(middle)) - qRed(same.pixel(middle)),
              qBlue(neutral.pixel(middle)) - qRed(neutral.pixel(middle)));
    // Fewer than two values: no envelope at all.
    const QImage one = render({0.5f}, {0.5f});
    EXPECT_EQ(one.pixel(middle), none.pixel(middle));

    // Without peaks a placeholder text shows in the middle; with peaks it does not.
    const auto rowDiffers = [](const QImage& a, const QImage& b, int y) {
        // Compares one whole row, because the letters of a text need not cover a particular pixel.
        // Both images must be equally wide.
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return true;
        return false;
    };
    StepPreviewStrip empty({}, {}, 72);
    empty.setPlaceholder(u"preview unavailable"_qs);
    empty.resize(200, 72);
    EXPECT_TRUE(rowDiffers(empty.grab().toImage(), none, 36));
    empty.setPeaks(full, full);
    // Once peaks are set, the middle row equals that of a strip built with the same peaks. This
    // shows both that the placeholder is gone and that setPeaks draws like the constructor's
    // arguments.
    EXPECT_FALSE(rowDiffers(empty.grab().toImage(), same, 36));
}
