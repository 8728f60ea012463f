/*
 * Turns the agent's values into what the panels show: texts, colours, slider positions and bar
 * fills, plus the goals written back when a target is edited. The functions keep no state between
 * calls, so a result depends on the arguments and on the theme's colours. Most decimal figures
 * pass through fixed(), which lets the master reading compare two numbers just as the user would
 * see them. The slider functions share one coordinate: sliderRange() and sliderPosition() map into
 * it, valueAtPosition() maps back, and acceptedValue() then holds the result to the parameter's
 * bounds.
 */
#include "agent/ui/agent_panel_texts.h"

#include "base/number_format.h"
#include "theme/app_style.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <string>

namespace morrowdale::agentui {

namespace {
constexpr int64_t kHighImpact = 67;
constexpr int64_t kMediumImpact = 34;
constexpr double kNoChangeLU = 0.1;
constexpr double kWideValue = 100.0;
// The two log constants belong together: log10(0.000001) is -6, so logOf() has no jump where the
// floor takes over. Change one and the other must follow.
constexpr double kLogFloor = 0.000001;
constexpr double kLogFloorExponent = -6.0;
constexpr double kBandFloorDbfs = -80.0;
constexpr double kBandLabelRow = 17.0; // the label's 14 points and 3 of spacing
constexpr double kBandMinHeight = 40.0;

// Builds the printf format at run time, with the decimals held to 0…9: 2 gives "%.2f", 12 gives
// "%.9f".
QString fixed(double value, int decimals) {
    const std::string format = "%." + std::to_string(std::clamp(decimals, 0, 9)) + "f";
    return formatNumber(format.c_str(), value);
}
} // namespace

QString busyText(const AudioBusyState& busy) {
    switch (busy.kind()) {
    case AudioBusyState::Kind::applying:
        return busy.applyingPayload()->label;
    case AudioBusyState::Kind::exporting:
        return u"Exporting…"_qs;
    case AudioBusyState::Kind::idle:
        return {};
    case AudioBusyState::Kind::refreshingPlan:
        return u"Refreshing plan…"_qs;
    case AudioBusyState::Kind::reAnalyzing:
        return u"Re-analyzing track…"_qs;
    case AudioBusyState::Kind::analyzingMetrics:
        return u"Analyzing audio…"_qs;
    }
    // The switch has no default case, so a compiler can warn when a kind is added; this return
    // serves only a value outside the cases above.
    return {};
}

QString waitingText(const QString& provider) {
    return u"Waiting for %1…"_qs.arg(provider);
}

Impact impactOf(int64_t score) {
    // The thresholds are tested from the top and are inclusive: 67 is high, 66 and 34 are medium,
    // 33 is low.
    if (score >= kHighImpact) return {u"high impact"_qs, colors::green()};
    if (score >= kMediumImpact) return {u"medium impact"_qs, colors::blue()};
    return {u"low impact"_qs, colors::secondaryText()};
}

QString impactTooltip(int64_t score) {
    return u"Estimated impact on the final set: %1 / 100"_qs.arg(score);
}

QString toolTitle(const QString& toolID) {
    return toolDisplayName(toolID);
}

QString leftOutText(const LeftOutStep& step) {
    return u"Left out: "_qs + toolTitle(step.toolID) + u" — "_qs + step.reason;
}

QString stepIndexText(const AgentPlan& plan) {
    // currentIndex counts from 0, so index 1 in a plan of 5 reads "Step 2 of 5".
    return u"Step %1 of %2"_qs.arg(plan.currentIndex + 1).arg(plan.steps.size());
}

QString confidenceText(double confidence) {
    return u"conf "_qs + fixed(confidence, 2);
}

QString overviewFirstLine(const QString& narrative) {
    static const QRegularExpression breaks(u"\r\n|[\n\v\f\r\u0085\u2028\u2029]"_qs);
    // Returns on the first piece, so "\n\nWarm\nWide" gives "Warm". Only zero-length pieces are
    // skipped: a line of spaces counts as a line. An empty text, or one made of line breaks alone,
    // falls through to the line below.
    for (const QString& line : narrative.split(breaks, Qt::SkipEmptyParts)) return line;
    return narrative;
}

QString exportedText(const QString& exportURL) {
    const QUrl url(exportURL);
    const QString path = url.isLocalFile() ? url.toLocalFile() : exportURL;
    return u"exported to "_qs + QFileInfo(path).fileName();
}

QString masterReadingText(const LoudnessReading& master, std::optional<double> ceiling) {
    const double peak = master.truePeakDbtp;
    // Compares the formatted texts, not the numbers, because the question is whether rounding
    // hides the excess. Over a ceiling of -0.3, a peak of -0.27 also prints as "-0.3" and gets a
    // second decimal; -0.1 already looks different and keeps one.
    const bool hiddenOver = ceiling && peak > *ceiling && fixed(peak, 1) == fixed(*ceiling, 1);
    const int digits = hiddenOver ? 2 : 1;
    // Half of the last digit shown, so the plus sign appears only when the printed figure is above
    // zero: at one decimal 0.05 prints "+0.1", while 0.04 prints "0.0".
    const double shownZero = digits == 1 ? 0.05 : 0.005;
    return u"Master "_qs + fixed(master.lufsIntegrated, 1) + u" LUFS · "_qs +
           (peak >= shownZero ? u"+"_qs : QString()) + fixed(peak, digits) + u" dBTP"_qs;
}

bool masterMeetsGoal(const LoudnessReading& master, const AgentGoal& goal) {
    constexpr double kToleranceLu = 0.3;
    // Only the rounding of the numbers themselves is forgiven: a master over its ceiling by any
    // amount has missed it.
    constexpr double kRounding = 1e-9;
    // The rounding margin matters at the edge: -14.3 against -14 differs by slightly more than 0.3
    // in binary and would otherwise fail. With a ceiling of -1, a peak of -0.99 still misses the
    // goal.
    return std::abs(master.lufsIntegrated - goal.effectiveLUFS()) <= kToleranceLu + kRounding &&
           master.truePeakDbtp <= goal.effectivePeakDbfs() + kRounding;
}

QString lufsChangeText(double delta) {
    return formatNumber("LUFS %+.1f", delta);
}

QColor lufsChangeColor(double delta) {
    if (std::fabs(delta) < kNoChangeLU) return colors::secondaryText();
    return delta > 0 ? colors::green() : colors::orange();
}

QString paramValueText(double value, const QString& unit) {
    // The decimals are chosen before rounding: 99.996 prints "100.00", 100 prints "100".
    return fixed(value, std::fabs(value) < kWideValue ? 2 : 0) + u" "_qs + unit;
}

QStringList toolChoiceNames(const QString& toolID, const QString& paramID) {
    // Index = the value the tool takes, as the catalogue's summaries spell them out.
    static const QHash<QString, QStringList> kChoices = {
        {u"apply_limiter/mode"_qs, {u"brickwall"_qs, u"soft"_qs}},
        {u"apply_fade/direction"_qs, {u"fade-in"_qs, u"fade-out"_qs}},
        {u"apply_fade/curve"_qs, {u"linear"_qs, u"cosine"_qs}},
        {u"trim_silence/scope"_qs, {u"head"_qs, u"tail"_qs, u"gaps"_qs, u"all"_qs}},
    };
    return kChoices.value(toolID + u"/"_qs + paramID);
}

QString paramValueText(const QString& toolID, const ToolParam& param, double value) {
    const QStringList names = toolChoiceNames(toolID, param.id);
    // A non-finite value has to leave here, since llround() has no defined result for it.
    if (names.isEmpty() || !std::isfinite(value)) return paramValueText(value, param.unit);
    // Rounds to the nearest choice, then holds it inside the list: for the trim scope 1.6 gives
    // "gaps" and 7 gives "all".
    const auto index = std::clamp<qsizetype>(std::llround(value), 0, names.size() - 1);
    return names[index];
}

namespace {
// Zero, negative numbers and NaN all fail the comparison and get -6, so log10() never sees them.
double logOf(double value) {
    return value > kLogFloor ? std::log10(value) : kLogFloorExponent;
}
} // namespace

SliderRange sliderRange(const ToolParam& param) {
    if (param.scale == ToolParam::Scale::log) return {logOf(param.lower), logOf(param.upper)};
    return {param.lower, param.upper};
}

double sliderPosition(const ToolParam& param, double value) {
    return param.scale == ToolParam::Scale::log ? logOf(value) : value;
}

// Inverse of sliderPosition() above the log floor: 100 maps to 2 and back to 100. A value of 0
// maps to -6 and comes back as 0.000001.
double valueAtPosition(const ToolParam& param, double position) {
    return param.scale == ToolParam::Scale::log ? std::pow(10.0, position) : position;
}

std::optional<double> acceptedValue(const ToolParam& param, double input) {
    if (!std::isfinite(input)) return std::nullopt;
    double x = input;
    if (x <= param.lower) x = param.lower;
    // Tested last, so the upper bound wins if the two are ever crossed, a case std::clamp leaves
    // undefined.
    if (param.upper < x) x = param.upper;
    return x;
}

double currentValue(const ToolParam& param, const QMap<QString, double>& values) {
    return values.value(param.id, param.defaultValue);
}

QList<MetricRow> metricRows(const Metrics& m, bool mono) {
    return {
        {u"LUFS (integrated)"_qs, fixed(m.lufsIntegrated, 2), u"LUFS"_qs,
         u"quillbarrow.metrics.lufs"_qs},
        {u"Peak"_qs, fixed(m.peakDbfs, 2), u"dBFS"_qs, u"quillbarrow.metrics.peak"_qs},
        {u"RMS"_qs, fixed(m.rmsDbfs, 2), u"dBFS"_qs, u"quillbarrow.metrics.rms"_qs},
        {u"Crest factor"_qs, fixed(m.crestFactor, 2), {}, u"quillbarrow.metrics.crest"_qs},
        // One channel has no left and right to compare: the measured 0.00 would read as two
        // unrelated channels.
        {u"Stereo correlation"_qs,
         mono ? u"mono"_qs : fixed(m.stereoCorrelation, 2),
         {},
         u"quillbarrow.metrics.stereo"_qs},
        {u"Clipping samples"_qs,
         fixed(double(m.clippingCount), 0),
         {},
         u"quillbarrow.metrics.clips"_qs},
    };
}

double bandFill(double level) {
    // Linear over the 80 dB span: -20 dBFS gives 60 / 80 = 0.75. Levels above 0 are cut to 1 and
    // levels under -80 to 0 below.
    const double q = (level - kBandFloorDbfs) / (0.0 - kBandFloorDbfs);
    double f = std::isnan(q) ? 1.0 : std::min(q, 1.0);
    if (!(f >= 0.0)) f = 0.0;
    return f;
}

QList<BandColumn> bandColumns(const Metrics& b) {
    return {{u"sub"_qs, bandFill(b.subDbfs)},          {u"bass"_qs, bandFill(b.bassDbfs)},
            {u"low-mid"_qs, bandFill(b.lowMidDbfs)},   {u"mid"_qs, bandFill(b.midDbfs)},
            {u"high-mid"_qs, bandFill(b.highMidDbfs)}, {u"high"_qs, bandFill(b.highDbfs)}};
}

double bandChartHeight(double gridHeight) {
    const double h = gridHeight - kBandLabelRow;
    // NaN is tested first because std::max(h, …) would return it. A grid of 100 gives 83; one of
    // 50 gives 33, raised to 40.
    return std::isnan(h) ? kBandMinHeight : std::max(h, kBandMinHeight);
}

QString interactionIDText(int64_t id) {
    return u"#"_qs + QString::number(id);
}

QString interactionTurnText(int64_t turn, double durationSeconds) {
    return u"turn "_qs + QString::number(turn) + u" · "_qs +
           QString::asprintf("%.2fs", durationSeconds);
}

QString goalCaption(const AgentGoal& goal) {
    return fixed(goal.effectiveLUFS(), 1) + u" LUFS · ceiling "_qs +
           fixed(goal.effectivePeakDbfs(), 1) + u" dBTP"_qs;
}

AgentGoal goalForTarget(const AgentGoal& goal, AgentGoal::Target target) {
    return goal.withTarget(target);
}

AgentGoal goalWithCustomLUFS(const AgentGoal& goal, double lufs) {
    AgentGoal next = goal;
    next.target = AgentGoal::Target::custom;
    next.targetLUFS = lufs;
    // Read from `goal`, since `next` is already custom: the ceiling in force under the old target
    // is carried over when only the loudness is edited.
    next.targetPeakDbfs = goal.effectivePeakDbfs();
    return next;
}

AgentGoal goalWithCustomPeak(const AgentGoal& goal, double peak) {
    AgentGoal next = goal;
    next.target = AgentGoal::Target::custom;
    // Likewise keeps the loudness that was in force when only the ceiling is edited.
    next.targetLUFS = goal.effectiveLUFS();
    next.targetPeakDbfs = peak;
    return next;
}

} // namespace morrowdale::agentui
