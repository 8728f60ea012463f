// The effects panel as a person meets it: opened from the transport's effects button, every
// tool's form, the scope line and button following the selection, the curve editor driven by the
// mouse, the keys, and effects applied from the panel that change the engine's audio as the
// tool does and undo. Screenshots of the panel in its states.
#include "loaded_audio.h"
#include "support/event_waits.h"
#include "support/host_error.h"
#include "support/window_fixture.h"

#include "agent/ui/agent_panel_texts.h"
#include "agent/ui/param_editor.h"
#include "agent/ui/step_preview_strip.h"
#include "bridge/qb_host.h"
#include "effects/effects_panel_values.h"
#include "effects/ui/effects_panel.h"
#include "effects/ui/filter_curve_editor.h"
#include "shell/effects_binding.h"
#include "waveform/transport_bar.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include <cmath>

using namespace morrowdale;

namespace {

EffectsPanel* openPanel(uitest::WindowFixture& fixture) {
    auto* button =
        uitest::find<QToolButton>(fixture.window.get(), u"quillbarrow.effects.button"_qs);
    if (!button) return nullptr;
    EXPECT_TRUE(button->isVisible());
    button->click();
    apptest::drainEvents();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<EffectsPanel*>(widget); panel && panel->isVisible())
            return panel;
    ADD_FAILURE() << "no effects panel opened";
    return nullptr;
}

bool panelOpen() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<EffectsPanel*>(widget) && widget->isVisible()) return true;
    return false;
}

// The slider of a parameter's row in the panel's form.
QSlider* slider(QWidget* panel, const QString& paramID) {
    auto* row = uitest::find(panel, u"quillbarrow.effects.param."_qs + paramID);
    return row ? uitest::find<QSlider>(row, u"slider"_qs) : nullptr;
}

// The slider step that shows `value`.
int sliderStep(const ToolParam& param, double value) {
    const agentui::SliderRange range = agentui::sliderRange(param);
    return int(std::lround((agentui::sliderPosition(param, value) - range.lo) /
                           (range.hi - range.lo) * agentui::ParamEditor::kSliderSteps));
}

// The live preview while it shows peaks.
agentui::StepPreviewStrip* livePreview(QWidget* panel) {
    return panel->findChild<agentui::StepPreviewStrip*>(u"quillbarrow.effects.livePreview"_qs);
}

void key(QWidget* widget, int code) {
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
}

QString shot(QWidget* panel, const QString& name) {
    panel->adjustSize();
    apptest::drainEvents();
    return uitest::screenshot(panel, name);
}

// The dance track after the engine's own tool, applied on a host of its own.
testaudio::PlanarChannels engineToolResult(const QBToolCall& call, int64_t from, int64_t to) {
    QBHost host;
    QBError error;
    EXPECT_TRUE(keepError(host.openURL(uitest::danceTrackPath()), error)) << error.message;
    EXPECT_TRUE(keepError(host.applyTool(&call, from, to), error)) << error.message;
    const int64_t frames = host.totalFrames();
    testaudio::PlanarChannels out(2, std::vector<float>(size_t(frames)));
    for (int64_t c = 0; c < 2; ++c)
        EXPECT_TRUE(keepError(host.copyPCMChannel(c, out[size_t(c)].data(), frames), error));
    return out;
}

// Samples further apart than single precision explains.
int64_t differing(const testaudio::PlanarChannels& a, const testaudio::PlanarChannels& b) {
    if (a.size() != b.size()) return -1;
    int64_t count = 0;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return -1;
        for (size_t f = 0; f < a[c].size(); ++f) count += std::abs(a[c][f] - b[c][f]) > 1e-6f;
    }
    return count;
}

} // namespace

TEST(EffectsPanel, EveryToolShowsItsFormAndTheScopeFollowsTheSelection) {
    uitest::WindowFixture fixture;
    auto* button =
        uitest::find<QToolButton>(fixture.window.get(), u"quillbarrow.effects.button"_qs);
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const int64_t rate = env.document().audio()->sampleRate;
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), u"Manual effect → whole track"_qs);
    EffectsPanel* panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);

    // Opening: the first tool with exactly its defaults, the whole track.
    EXPECT_EQ(panel->selectedToolID(), u"apply_high_pass"_qs);
    EXPECT_EQ(panel->values(), (QMap<QString, double>{{u"freq"_qs, 35}, {u"q"_qs, 0.707}}));
    auto* scope = uitest::find(panel, u"quillbarrow.effects.scope"_qs);
    auto* apply = uitest::find<QPushButton>(panel, u"quillbarrow.effects.apply"_qs);
    EXPECT_EQ(scope->accessibleDescription(), u"Will apply to the whole track"_qs);
    EXPECT_EQ(apply->text(), u"Apply to Whole Track"_qs);
    EXPECT_TRUE(apply->isEnabled());
    ASSERT_NE(livePreview(panel), nullptr);
    EXPECT_EQ(livePreview(panel)->beforePeaks().size(), 2 * 96);
    shot(panel, u"effects_panel_high_pass"_qs);

    // Every tool: its form has one slider per parameter (the envelope its two gains), the curve
    // editor stands in for the form of the EQ curve.
    auto* tools = uitest::find<QComboBox>(panel, u"quillbarrow.effects.tool"_qs);
    ASSERT_EQ(tools->count(), 12);
    for (int i = 0; i < tools->count(); ++i) {
        tools->setCurrentIndex(i);
        const QString id = tools->itemData(i).toString();
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(panel->selectedToolID(), id);
        EXPECT_EQ(uitest::find<QLabel>(panel, u"quillbarrow.effects.activeTool.debug"_qs)->text(),
                  u"activeTool="_qs + id);
        const auto tool = ToolDefinition::lookup(id);
        ASSERT_TRUE(tool);
        const QList<ToolParam> params =
            id == u"apply_gain_envelope"_qs ? effects::gainEnvelopeParams() : tool->params;
        auto* editor = panel->findChild<FilterCurveEditor*>();
        auto* form = panel->findChild<agentui::ParamEditor*>();
        EXPECT_EQ(editor->isVisible(), id == u"filter_curve_eq"_qs);
        EXPECT_EQ(form && form->isVisible(), id != u"filter_curve_eq"_qs);
        if (form) EXPECT_EQ(form->findChildren<QSlider*>().size(), params.size());
        EXPECT_EQ(panel->values().size(), id == u"filter_curve_eq"_qs ? 0 : params.size());
        for (const ToolParam& param : params) {
            QSlider* row = slider(panel, param.id);
            ASSERT_NE(row, nullptr);
            EXPECT_NEAR(panel->values().value(param.id), param.defaultValue, 1e-9);
            EXPECT_EQ(row->value(), sliderStep(param, param.defaultValue));
        }
        // A choice reads by its name, as the tool's description gives it.
        for (const ToolParam& param : params) {
            if (agentui::toolChoiceNames(id, param.id).isEmpty()) continue;
            QWidget* line = uitest::find(form, u"quillbarrow.effects.param."_qs + param.id);
            const QString shown = uitest::find<QLabel>(line, u"value"_qs)->text();
            EXPECT_TRUE(agentui::toolChoiceNames(id, param.id).contains(shown))
                << shown.toStdString();
        }
        if (id == u"apply_gain_envelope"_qs || id == u"filter_curve_eq"_qs ||
            id == u"trim_gain"_qs || id == u"apply_limiter"_qs || id == u"apply_fade"_qs ||
            id == u"trim_silence"_qs)
            shot(panel, u"effects_panel_"_qs + id);
    }

    // A slider writes its value; choosing the same tool keeps it, another tool and back resets.
    tools->setCurrentIndex(tools->findData(u"trim_gain"_qs));
    slider(panel, u"db"_qs)->setValue(agentui::ParamEditor::kSliderSteps);
    EXPECT_DOUBLE_EQ(panel->values().value(u"db"_qs), 18.0);
    // The preview follows: the proposed peaks are the current ones 18 dB louder.
    ASSERT_NE(livePreview(panel), nullptr);
    const QList<float> current = livePreview(panel)->beforePeaks();
    const QList<float> proposed = livePreview(panel)->afterPeaks();
    ASSERT_EQ(proposed.size(), current.size());
    for (qsizetype i = 0; i < current.size(); ++i)
        EXPECT_NEAR(proposed[i], current[i] * std::pow(10.0, 18.0 / 20.0), 1e-5) << i;
    panel->selectTool(u"trim_gain"_qs);
    EXPECT_DOUBLE_EQ(panel->values().value(u"db"_qs), 18.0);
    panel->selectTool(u"apply_fade"_qs);
    panel->selectTool(u"trim_gain"_qs);
    EXPECT_DOUBLE_EQ(panel->values().value(u"db"_qs), 0.0);

    // A backwards selection, then one of no length.
    env.view().setSelection(WaveformSelection{15 * rate, 6 * rate + rate / 2});
    EXPECT_EQ(scope->accessibleDescription(), u"Will apply to selection 0:06\u20130:15"_qs);
    EXPECT_EQ(apply->text(), u"Apply to Selection"_qs);
    // The preview shows the selection only, not the whole track.
    ASSERT_NE(livePreview(panel), nullptr);
    EXPECT_NE(livePreview(panel)->beforePeaks(), current);
    shot(panel, u"effects_panel_selection"_qs);
    env.view().setSelection(WaveformSelection{rate, rate});
    EXPECT_EQ(apply->text(), u"Apply to Whole Track"_qs);

    // Cancel closes without applying; the next opening starts afresh.
    const auto history = env.publisher().history().size();
    uitest::find<QPushButton>(panel, u"quillbarrow.effects.cancel"_qs)->click();
    apptest::drainEvents();
    EXPECT_FALSE(panelOpen());
    EXPECT_EQ(env.publisher().history().size(), history);
    panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->selectedToolID(), u"apply_high_pass"_qs);
    key(panel, Qt::Key_Escape);
    apptest::drainEvents();
    EXPECT_FALSE(panelOpen());
}

TEST(EffectsPanel, WithoutAudioTheButtonIsDisabledAndThePanelSaysSo) {
    uitest::WindowFixture fixture;
    auto* button =
        uitest::find<QToolButton>(fixture.window.get(), u"quillbarrow.effects.button"_qs);
    EXPECT_FALSE(button->isEnabled());
    EffectsBinding host(*fixture.env);
    EffectsPanel panel(host, fixture.env->document(), {});
    panel.show();
    apptest::drainEvents();
    EXPECT_EQ(uitest::find(&panel, u"quillbarrow.effects.scope"_qs)->accessibleDescription(),
              u"Open an audio file first"_qs);
    EXPECT_FALSE(uitest::find(&panel, u"quillbarrow.effects.apply"_qs)->isEnabled());
    EXPECT_EQ(panel.findChild<QWidget*>(u"quillbarrow.effects.livePreview"_qs), nullptr);
    shot(&panel, u"effects_panel_no_audio"_qs);
}

TEST(EffectsPanel, CurveEditorAddsMovesRemovesAndFlattensByMouse) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    EffectsPanel* panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);
    panel->selectTool(u"filter_curve_eq"_qs);
    EXPECT_TRUE(panel->values().isEmpty());
    apptest::drainEvents();
    auto* canvas = uitest::find(panel, u"quillbarrow.curve.canvas"_qs);
    ASSERT_NE(canvas, nullptr);
    const double w = canvas->width(), h = canvas->height();
    ASSERT_EQ(h, 140);
    ASSERT_EQ(panel->curvePoints().size(), 5);
    const QUuid firstID = panel->curvePoints()[0].id;

    // A click in the middle of empty canvas adds 632 Hz at 0 dB, in frequency order.
    uitest::click(canvas, {w / 2, h / 2});
    ASSERT_EQ(panel->curvePoints().size(), 6);
    EXPECT_NEAR(panel->curvePoints()[2].freqHz, 632.46, 1.0);
    EXPECT_NEAR(panel->curvePoints()[2].gainDb, 0.0, 0.2);

    // A drag on the first dot past all the others and above the top: 20 kHz at +24 dB, still
    // the first point and the first handle.
    auto* handle = uitest::find(canvas, u"quillbarrow.curve.point.0"_qs);
    uitest::press(handle, handle->rect().center());
    EXPECT_EQ(panel->findChild<FilterCurveEditor*>()->draggingID(), firstID);
    shot(panel, u"effects_panel_curve_dragging"_qs);
    uitest::move(handle, handle->mapFrom(canvas, QPoint(int(w) + 40, -30)));
    uitest::release(handle, handle->mapFrom(canvas, QPoint(int(w) + 40, -30)));
    EXPECT_FALSE(panel->findChild<FilterCurveEditor*>()->draggingID());
    EXPECT_EQ(panel->curvePoints()[0].id, firstID);
    EXPECT_EQ(panel->curvePoints()[0].freqHz, 20000.0);
    EXPECT_EQ(panel->curvePoints()[0].gainDb, 24.0);
    shot(panel, u"effects_panel_curve_edited"_qs);

    // The curve survives a trip to another tool and back.
    const auto edited = panel->curvePoints();
    panel->selectTool(u"trim_gain"_qs);
    panel->selectTool(u"filter_curve_eq"_qs);
    EXPECT_EQ(panel->curvePoints(), edited);

    // A double-click on a dot removes its point.
    apptest::drainEvents();
    auto* second = uitest::find(canvas, u"quillbarrow.curve.point.1"_qs);
    const QUuid secondID = panel->curvePoints()[1].id;
    uitest::doubleClick(second, second->rect().center());
    EXPECT_EQ(panel->curvePoints().size(), 5);
    for (const auto& p : panel->curvePoints()) EXPECT_NE(p.id, secondID);

    // Flatten: two points at the ends, 0 dB; then a double-click cannot go below two.
    uitest::find<QPushButton>(canvas, u"quillbarrow.curve.flatten"_qs)->click();
    ASSERT_EQ(panel->curvePoints().size(), 2);
    EXPECT_EQ(panel->curvePoints()[0].freqHz, 20.0);
    EXPECT_EQ(panel->curvePoints()[1].freqHz, 20000.0);
    EXPECT_EQ(panel->curvePoints()[1].gainDb, 0.0);
    apptest::drainEvents();
    auto* left = uitest::find(canvas, u"quillbarrow.curve.point.0"_qs);
    auto* right = uitest::find(canvas, u"quillbarrow.curve.point.1"_qs);
    // The dots at the axis ends stay whole inside the canvas, and a click on one without a
    // move leaves its point at the end.
    EXPECT_TRUE(canvas->rect().contains(left->geometry()));
    EXPECT_TRUE(canvas->rect().contains(right->geometry()));
    uitest::press(left, left->rect().center());
    uitest::release(left, left->rect().center());
    EXPECT_NEAR(panel->curvePoints()[0].freqHz, 20.0, 0.01);
    EXPECT_NEAR(panel->curvePoints()[0].gainDb, 0.0, 0.01);
    uitest::doubleClick(left, left->rect().center());
    EXPECT_EQ(panel->curvePoints().size(), 2);
    EXPECT_EQ(canvas->findChild<QWidget*>(u"quillbarrow.curve.point.2"_qs), nullptr);
    shot(panel, u"effects_panel_curve_flat"_qs);
}

TEST(EffectsPanel, AppliedEffectsChangeTheAudioAsTheToolDoesAndUndo) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const int64_t rate = env.document().audio()->sampleRate;
    const auto before = apptest::engineChannels(env);
    ASSERT_FALSE(before.empty());
    const int64_t lo = 2 * rate, hi = 5 * rate;

    // Trim gain −6 dB on a selection made backwards, applied with the Return key.
    env.view().setSelection(WaveformSelection{hi, lo});
    EffectsPanel* panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);
    panel->selectTool(u"trim_gain"_qs);
    const ToolParam db = ToolDefinition::lookup(u"trim_gain"_qs)->params[0];
    slider(panel, u"db"_qs)->setValue(sliderStep(db, -6.0));
    const double gainDb = panel->values().value(u"db"_qs);
    EXPECT_NEAR(gainDb, -6.0, 0.02);
    key(panel, Qt::Key_Return);
    apptest::drainEvents();
    EXPECT_FALSE(panelOpen());
    ASSERT_TRUE(apptest::idle(env));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.runningFlows() == 0; }));
    EXPECT_FALSE(env.publisher().lastError().value_or(QString()).startsWith(u"manual effect"_qs));
    const auto trimmed = apptest::engineChannels(env);
    QBToolCall trim{"trim_gain", {{"db", gainDb}}, std::nullopt};
    EXPECT_EQ(differing(trimmed, engineToolResult(trim, lo, hi)), 0);
    EXPECT_NE(differing(trimmed, before), 0);
    env.agent().undoAgentStep();
    ASSERT_TRUE(apptest::waitUntil([&] { return env.runningFlows() == 0; }));
    EXPECT_EQ(apptest::engineChannels(env), before);

    // The gain envelope from the panel: a ramp from −12 dB to 0 dB over the whole track.
    env.view().setSelection(std::nullopt);
    panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);
    panel->selectTool(u"apply_gain_envelope"_qs);
    const ToolParam start = effects::gainEnvelopeParams()[0];
    slider(panel, u"start_db"_qs)->setValue(sliderStep(start, -12.0));
    const double startDb = panel->values().value(u"start_db"_qs);
    // The preview ramps with the gains the apply sends: the first of its 96 buckets at the start
    // gain, the last one 1/96 of the way from 0 dB.
    ASSERT_NE(livePreview(panel), nullptr);
    const QList<float> current = livePreview(panel)->beforePeaks();
    const QList<float> proposed = livePreview(panel)->afterPeaks();
    ASSERT_EQ(proposed.size(), 2 * 96);
    EXPECT_NEAR(proposed[1], current[1] * std::pow(10.0, startDb / 20.0), 1e-5);
    EXPECT_NEAR(proposed.back(), current.back() * std::pow(10.0, startDb / 96.0 / 20.0), 1e-5);
    uitest::find<QPushButton>(panel, u"quillbarrow.effects.apply"_qs)->click();
    ASSERT_TRUE(apptest::idle(env));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.runningFlows() == 0; }));
    EXPECT_FALSE(env.publisher().lastError().value_or(QString()).startsWith(u"manual effect"_qs));
    const auto ramped = apptest::engineChannels(env);
    const int64_t last = int64_t(before[0].size()) - 1;
    QBToolCall envelope{
        "apply_gain_envelope", nlohmann::json::object(),
        nlohmann::json::array({{{"freq", 0}, {"gain", startDb}}, {{"freq", last}, {"gain", 0.0}}})};
    EXPECT_EQ(differing(ramped, engineToolResult(envelope, 0, 0)), 0);
    // Quieter at the start, untouched at the end.
    EXPECT_LT(std::abs(ramped[0][size_t(rate)]), std::abs(before[0][size_t(rate)]) * 0.3f + 1e-6f);
    EXPECT_EQ(ramped[0][size_t(last)], before[0][size_t(last)]);
    env.agent().undoAgentStep();
    ASSERT_TRUE(apptest::waitUntil([&] { return env.runningFlows() == 0; }));
    EXPECT_EQ(apptest::engineChannels(env), before);
}

// The curve holds to what validation accepts on the loaded audio: on 22.05 kHz audio no point
// reaches Nyquist (Flatten's upper point included) and a click adds none past 24 points; the
// curve as drawn applies with no provider and leaves the agent idle.
TEST(EffectsPanel, CurveEditorKeepsToTheLimitsOfTheLoadedAudio) {
    testaudio::DancePattern pattern;
    pattern.seconds = 6.0;
    pattern.rate = 22050;
    const std::string path =
        apptest::writeTestWav("dance22k.wav", testaudio::dancePattern(pattern), pattern.rate);
    uitest::WindowFixture fixture;
    AppEnvironment& env = *fixture.env;
    ASSERT_TRUE(apptest::openAndSettle(env, path));
    ASSERT_EQ(env.document().audio()->sampleRate, 22050);
    EffectsPanel* panel = openPanel(fixture);
    ASSERT_NE(panel, nullptr);
    panel->selectTool(u"filter_curve_eq"_qs);
    apptest::drainEvents();
    auto* canvas = uitest::find(panel, u"quillbarrow.curve.canvas"_qs);
    auto* apply = uitest::find<QPushButton>(panel, u"quillbarrow.effects.apply"_qs);
    auto* refusal = uitest::find<QLabel>(panel, u"quillbarrow.effects.refusal"_qs);
    const double nyquist = 22050 / 2.0;
    const auto underNyquist = [&] {
        for (const auto& p : panel->curvePoints())
            if (p.freqHz >= nyquist) return false;
        return true;
    };
    // The default curve's 12 kHz point was brought under Nyquist.
    ASSERT_EQ(panel->curvePoints().size(), 5);
    EXPECT_TRUE(underNyquist());
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_FALSE(refusal->isVisible());

    uitest::find<QPushButton>(canvas, u"quillbarrow.curve.flatten"_qs)->click();
    ASSERT_EQ(panel->curvePoints().size(), 2);
    EXPECT_TRUE(underNyquist());
    EXPECT_GT(panel->curvePoints()[1].freqHz, nyquist - 2);
    // A drag to the right edge stops under Nyquist too.
    auto* handle = uitest::find(canvas, u"quillbarrow.curve.point.0"_qs);
    uitest::press(handle, handle->rect().center());
    uitest::move(handle, handle->mapFrom(canvas, QPoint(canvas->width() + 40, 20)));
    uitest::release(handle, handle->mapFrom(canvas, QPoint(canvas->width() + 40, 20)));
    EXPECT_TRUE(underNyquist());
    EXPECT_TRUE(apply->isEnabled());

    // Clicks across the canvas: the 24th point is the last.
    const double w = canvas->width(), h = canvas->height();
    for (int i = 0; i < 30; ++i) uitest::click(canvas, {w * (i + 0.5) / 30.0, h * 0.7});
    EXPECT_EQ(panel->curvePoints().size(), 24);
    EXPECT_TRUE(underNyquist());
    EXPECT_TRUE(uitest::find<QLabel>(panel, u"quillbarrow.curve.help"_qs)
                    ->text()
                    .startsWith(u"At most 24 points"_qs));
    EXPECT_TRUE(apply->isEnabled());
    shot(panel, u"effects_panel_curve_limits_22k"_qs);

    const auto history = env.publisher().history().size();
    apply->click();
    ASSERT_TRUE(apptest::idle(env));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.runningFlows() == 0; }));
    EXPECT_EQ(env.publisher().history().size(), history + 1);
    EXPECT_FALSE(env.publisher().lastError().has_value());
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(env.publisher().state()));
}
