// What the effects panel and the curve editor compute: the tools offered, the scope line and the
// button label, the gain envelope's breakpoints, the preview peaks, and the curve's axes, edits,
// labels and drawn line.
#include "agent/schema_validator.h"
#include "effects/effects_panel_values.h"
#include "effects/filter_curve_geometry.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morrowdale;

TEST(EffectsPanelValues, ToolsScopeAndLabels) {
    const auto& tools = effects::panelTools();
    QStringList ids;
    for (const auto& tool : tools) ids << tool.id;
    EXPECT_EQ(ids, (QStringList{u"apply_high_pass"_qs, u"apply_eq_cut"_qs, u"apply_compressor"_qs,
                                u"apply_limiter"_qs, u"trim_gain"_qs, u"filter_curve_eq"_qs,
                                u"apply_stereo_width"_qs, u"apply_fade"_qs,
                                u"apply_loudness_normalize"_qs, u"apply_gain_envelope"_qs,
                                u"apply_exciter"_qs, u"trim_silence"_qs}));

    using Sel = std::optional<WaveformSelection>;
    EXPECT_EQ(effects::selectionRange(Sel{}), std::nullopt);
    EXPECT_EQ(effects::selectionRange(Sel{{500, 500}}), std::nullopt);
    EXPECT_EQ(effects::selectionRange(Sel{{150 * 44100, 65 * 44100}}),
              (effects::FrameSpan{65 * 44100, 150 * 44100}));

    struct Case {
        bool audio;
        std::optional<effects::FrameSpan> range;
        int64_t rate;
        QString scope;
        QString button;
    };
    const Case cases[] = {
        {false, std::nullopt, 0, u"Open an audio file first"_qs, u"Apply to Whole Track"_qs},
        {true, std::nullopt, 44100, u"Will apply to the whole track"_qs,
         u"Apply to Whole Track"_qs},
        {true, effects::FrameSpan{65 * 44100, 150 * 44100}, 44100,
         u"Will apply to selection 1:05\u20132:30"_qs, u"Apply to Selection"_qs},
        {true, effects::FrameSpan{0, 4530 * 48000}, 48000,
         u"Will apply to selection 0:00\u201375:30"_qs, u"Apply to Selection"_qs},
        // Without a rate the times are read at 48 kHz.
        {true, effects::FrameSpan{48000 * 61, 48000 * 62}, 0,
         u"Will apply to selection 1:01\u20131:02"_qs, u"Apply to Selection"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effects::scopeText(c.audio, c.range, c.rate), c.scope);
        EXPECT_EQ(effects::applyLabel(c.range), c.button);
    }
}

TEST(EffectsPanelValues, GainEnvelopeRampsAcrossTheRangeOrTheTrack) {
    const QMap<QString, double> values{{u"start_db"_qs, -12.0}, {u"end_db"_qs, 3.0}};
    const auto whole = effects::gainEnvelopePoints(values, std::nullopt, 1000);
    ASSERT_EQ(whole.size(), 2);
    EXPECT_EQ(whole[0], (FilterCurvePoint{0, -12}));
    EXPECT_EQ(whole[1], (FilterCurvePoint{999, 3})); // the last frame of the audio
    const auto part = effects::gainEnvelopePoints({}, effects::FrameSpan{100, 200}, 1000);
    EXPECT_EQ(part[0], (FilterCurvePoint{100, 0}));
    EXPECT_EQ(part[1], (FilterCurvePoint{199, 0}));
    ASSERT_EQ(effects::gainEnvelopeParams().size(), 2);
    EXPECT_EQ(effects::gainEnvelopeParams()[0].id, u"start_db"_qs);
}

TEST(EffectsPanelValues, TheManualStepCarriesWhatEachToolTakes) {
    const QMap<QString, double> gains{{u"start_db"_qs, -12.0}, {u"end_db"_qs, 3.0}};
    const QList<FilterCurvePoint> curve{{60, 3}, {12000, -6}};
    const effects::FrameSpan span{100, 200};

    // A tool with parameters: its values and the range, no points even when a curve is drawn.
    const AgentPlanStep trim =
        effects::manualStep(u"trim_gain"_qs, {{u"db"_qs, -6.0}}, curve, span, 1000);
    EXPECT_EQ(trim.kind, AgentPlanStep::Kind::applyTool);
    EXPECT_EQ(trim.toolID, u"trim_gain"_qs);
    EXPECT_EQ(trim.params, (QMap<QString, double>{{u"db"_qs, -6.0}}));
    EXPECT_EQ(trim.targetRange, (std::pair<int64_t, int64_t>{100, 200}));
    EXPECT_TRUE(trim.points.isEmpty());

    // The EQ curve sends its points; the whole track has no range.
    const AgentPlanStep eq = effects::manualStep(u"filter_curve_eq"_qs, {}, curve, {}, 1000);
    EXPECT_EQ(eq.points, curve);
    EXPECT_FALSE(eq.targetRange);

    // The envelope's gains become its two breakpoints and leave the parameters.
    const AgentPlanStep ramp =
        effects::manualStep(u"apply_gain_envelope"_qs, gains, curve, std::nullopt, 1000);
    EXPECT_TRUE(ramp.params.isEmpty());
    EXPECT_EQ(ramp.points, effects::gainEnvelopePoints(gains, std::nullopt, 1000));
}

TEST(FilterCurveGeometry, ValueLabelsKeepTheirPlaceOrMoveToAFreeRow) {
    const QSizeF canvas(300, 140), label(44, 13);
    const auto overlapping = [](const QList<QRectF>& boxes) {
        for (qsizetype a = 0; a < boxes.size(); ++a)
            for (qsizetype b = a + 1; b < boxes.size(); ++b)
                if (boxes[a].intersects(boxes[b])) return true;
        return false;
    };
    const auto inside = [&](const QRectF& box) {
        return QRectF(QPointF(0, 0), canvas).contains(box);
    };

    // Lone labels: 14 above the dot, 8 from the top at the top edge, held inside at the sides.
    const auto lone = curve::valueLabelBoxes({{150, 70}, {150, 0}, {300, 70}},
                                             {label, label, label}, {1000, 140});
    EXPECT_EQ(lone[0].center(), QPointF(150, 56));
    EXPECT_EQ(lone[1].center(), QPointF(150, 8));

    // Points close together, and a crowd of them: no two labels meet and all stay on the canvas.
    struct Case {
        const char* name;
        QList<QPointF> dots;
    } cases[] = {
        {"two close", {{120, 70}, {135, 70}}},
        {"crowd", {{100, 70}, {104, 72}, {110, 66}, {118, 70}, {125, 75}, {131, 70}}},
        {"crowd at the top", {{10, 0}, {20, 0}, {30, 2}, {40, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QSizeF> sizes(c.dots.size(), label);
        const QList<QRectF> boxes = curve::valueLabelBoxes(c.dots, sizes, canvas);
        EXPECT_FALSE(overlapping(boxes));
        for (const QRectF& box : boxes) EXPECT_TRUE(inside(box));
    }

    // The first label named keeps its usual place; a box to keep clear is kept clear.
    const QList<QRectF> dragged =
        curve::valueLabelBoxes({{120, 70}, {135, 70}}, {label, label}, canvas, {}, 1);
    EXPECT_EQ(dragged[1].center(), QPointF(135, 56));
    EXPECT_NE(dragged[0].center().y(), 56);
    const QRectF button(240, 6, 54, 18);
    const QList<QRectF> corner = curve::valueLabelBoxes({{300, 0}}, {label}, canvas, {button});
    EXPECT_FALSE(corner[0].intersects(button));
}

TEST(FilterCurveGeometry, AxesAndPointerPositions) {
    const curve::CurveAxes axes;
    const double shares[] = {0.159, 0.366, 0.566, 0.767, 0.926};
    const auto defaults = curve::defaultPoints();
    ASSERT_EQ(defaults.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(curve::xForFrequency(defaults[i].freqHz, 1000, axes) / 1000, shares[i], 0.001);
        EXPECT_EQ(defaults[i].gainDb, 0.0);
    }
    EXPECT_NE(curve::defaultPoints()[0].id, defaults[0].id); // fresh ids on every read
    EXPECT_EQ(curve::xForFrequency(5, 300, axes), 0.0);
    EXPECT_DOUBLE_EQ(curve::yForGain(24, 140, axes), 0.0);
    EXPECT_DOUBLE_EQ(curve::yForGain(-24, 140, axes), 140.0);

    struct Case {
        QPointF at;
        double freq;
        double gain;
    };
    const Case cases[] = {{{150, 70}, 632.456, 0.0},
                          {{0, 0}, 20.0, 24.0},
                          {{400, 200}, 20000.0, -24.0},
                          {{-30, -10}, 20.0, 24.0},
                          {{300, 35}, 20000.0, 12.0}};
    for (const Case& c : cases) {
        const auto [freq, gain] = curve::valueAtLocation(c.at, 300, 140, axes);
        EXPECT_NEAR(freq, c.freq, 0.001) << c.at.x();
        EXPECT_NEAR(gain, c.gain, 1e-9) << c.at.y();
    }
}

TEST(FilterCurveGeometry, EditsKeepTheirOrderAndIdentity) {
    const curve::CurveAxes axes;
    auto points = curve::defaultPoints();
    // Added at the frequency of an existing point: after it.
    const double x1000 = curve::xForFrequency(1000, 300, axes);
    auto added = curve::addPoint(points, {x1000, 35}, 300, 140, axes);
    ASSERT_EQ(added.size(), 6);
    EXPECT_EQ(added[2].id, points[2].id);
    EXPECT_NEAR(added[3].freqHz, 1000, 0.01);
    EXPECT_NEAR(added[3].gainDb, 12, 1e-9);

    // Dragged past its neighbours: stays at its index, keeps its id.
    auto moved = curve::movePoint(points, points[0].id, {300, 0}, 300, 140, axes);
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)[0].id, points[0].id);
    EXPECT_EQ((*moved)[0].freqHz, 20000);
    EXPECT_EQ((*moved)[0].gainDb, 24);
    EXPECT_FALSE(curve::movePoint(points, QUuid::createUuid(), {0, 0}, 300, 140, axes));

    auto removed = curve::removePoint(points, points[1].id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->size(), 4);
    const auto flat = curve::flatten(axes);
    ASSERT_EQ(flat.size(), 2);
    EXPECT_EQ(flat[0].freqHz, 20);
    EXPECT_EQ(flat[1].freqHz, 20000);
    EXPECT_EQ(flat[0].gainDb, 0);
    EXPECT_FALSE(curve::removePoint(flat, flat[0].id)); // never below two
    EXPECT_TRUE(curve::removePoint(curve::addPoint(flat, {10, 10}, 300, 140, axes), flat[0].id));
}

TEST(FilterCurveGeometry, LabelsGridAndDrawnLine) {
    const curve::CurveAxes axes;
    QStringList labels;
    for (const int v : curve::gainLabelValues(24)) labels << curve::gainLabelText(v);
    EXPECT_EQ(labels,
              (QStringList{u"+0dB"_qs, u"+12dB"_qs, u"-12dB"_qs, u"+24dB"_qs, u"-24dB"_qs}));
    EXPECT_EQ(curve::gainLabelValues(11), QList<int>{0});
    EXPECT_EQ(curve::gridGains(axes).size(), 9);
    EXPECT_EQ(curve::gridGains(axes).front(), -24);
    const struct {
        double db;
        const char* text;
    } values[] = {
        {3.5, "+3.5 dB"}, {-12, "-12.0 dB"}, {0, "0.0 dB"}, {-3.04, "-3.0 dB"}, {0.04, "0.0 dB"}};
    for (const auto& v : values) EXPECT_EQ(curve::valueLabelText(v.db), QString::fromUtf8(v.text));
    EXPECT_EQ(curve::valueLabelCentre({50, 0}), QPointF(50, 8));
    EXPECT_EQ(curve::valueLabelCentre({50, 70}), QPointF(50, 56));

    EXPECT_TRUE(curve::curvePolyline({}, 300, 140, axes).isEmpty());
    const auto one = curve::curvePolyline({{QUuid::createUuid(), 1000, 12}}, 300, 140, axes);
    EXPECT_EQ(one, (QList<QPointF>{{0, 35}, {300, 35}}));
    // Drawn in frequency order, flat to both edges; the list itself keeps its order.
    const QList<curve::CurvePoint> unordered{{QUuid::createUuid(), 1000, -24},
                                             {QUuid::createUuid(), 100, 24}};
    const auto line = curve::curvePolyline(unordered, 300, 140, axes);
    ASSERT_EQ(line.size(), 4);
    EXPECT_EQ(line[0], QPointF(0, 0));
    EXPECT_NEAR(line[1].x(), curve::xForFrequency(100, 300, axes), 1e-9);
    EXPECT_EQ(line[3], QPointF(300, 140));
    EXPECT_EQ(unordered[0].freqHz, 1000);
}

// The curve's points stay where validation accepts them: under Nyquist of the audio's rate and
// at most 24 of them. Each edit is checked against the validator on the rates that matter.
TEST(FilterCurveGeometry, PointsStayWhereValidationAcceptsThem) {
    const std::pair<int64_t, double> limits[] = {
        {48000, 20000}, {44100, 20000}, {32000, 15999}, {22050, 11024}, {0, 20000}};
    for (const auto& [rate, highest] : limits)
        EXPECT_DOUBLE_EQ(curve::highestPointFrequency(rate), highest) << rate;

    for (const int64_t rate : {22050, 32000, 44100, 48000}) {
        SCOPED_TRACE(rate);
        curve::CurveAxes axes;
        axes.pointFreqHi = curve::highestPointFrequency(rate);
        const SchemaValidator::AudioExtent audio{rate, 10 * rate};
        const auto valid = [&](const QList<curve::CurvePoint>& points) {
            QList<FilterCurvePoint> plain;
            for (const auto& p : points) plain.append({p.freqHz, p.gainDb});
            return !SchemaValidator::checkPoints(u"filter_curve_eq"_qs, plain, audio);
        };
        const auto flat = curve::flatten(axes);
        EXPECT_TRUE(valid(flat));
        const auto defaults = curve::defaultPoints();
        const auto held = curve::heldWithin(defaults, axes);
        EXPECT_TRUE(valid(held));
        for (qsizetype i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].id, defaults[i].id);
        EXPECT_EQ(held.back().freqHz, std::min(12000.0, axes.pointFreqHi));
        const auto [edgeFreq, edgeGain] = curve::valueAtLocation({400, 0}, 300, 140, axes);
        EXPECT_EQ(edgeFreq, axes.pointFreqHi);
        auto points = flat;
        for (int i = 0; i < 40; ++i)
            points = curve::addPoint(points, {7.5 * i, 70}, 300, 140, axes);
        EXPECT_EQ(points.size(), kMaxFilterCurvePoints);
        EXPECT_TRUE(valid(points));
    }
    // Without the limit, Flatten's 20 kHz point is what validation refuses on 32 kHz audio.
    EXPECT_TRUE(SchemaValidator::checkPoints(u"filter_curve_eq"_qs, {{20, 0}, {20000, 0}},
                                             {32000, 320000}));
}
