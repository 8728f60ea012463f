/*
 * Turns measurements, history entries and the two model requests into JSON, and reads metrics and
 * history back. Writing goes through one small function for each value, and the request functions
 * assemble these parts. Reading goes through wire::Reader: the helpers throw a WireFailure from
 * any depth, and the public functions catch it and return it as a failed Result. Levels and ratios
 * are made finite while they are written, whereas other numbers pass unchanged, so writeSnapshot
 * checks the whole tree before it makes text.
 */
#include "agent/agent_request.h"

#include "agent/tool_catalogue.h"
#include "agent/wire_reader.h"

#include <cmath>

namespace morrowdale {

using nlohmann::json;
using wire::Reader;

namespace {

constexpr double kLoudestDb = 120.0;

// Replaces only non-finite values: minus infinity gives -120, plus infinity gives 120, and NaN
// gives -120 because NaN > 0 is false. A finite level outside that span, such as -150, is written
// as it is.
double level(double db) {
    if (std::isfinite(db)) return db;
    return db > 0 ? kLoudestDb : kSilenceFloorDb; // NaN counts as silence
}

double ratio(double value) {
    return std::isfinite(value) ? value : 0.0;
}

// Starts from json::object() so that an empty map is written as {} and not as null; readEntry
// demands an object here. Values are not made finite, so a NaN parameter stays in the tree until
// writeSnapshot refuses it.
json paramsObject(const QMap<QString, double>& params) {
    json out = json::object();
    for (auto it = params.begin(); it != params.end(); ++it) out[it.key().toStdString()] = *it;
    return out;
}

json doubles(const QList<double>& values) {
    json out = json::array();
    for (const double v : values) out.push_back(v);
    return out;
}

// Every key is required except truePeakDbtp, and one bad value abandons the whole measurement.
// Reading and metricsJSON both walk kMetricsBands, so a band added to that table is written and
// also becomes required in stored records.
Metrics readMetrics(const Reader& r) {
    r.requireObject();
    Metrics m;
    m.lufsIntegrated = r.at("lufsIntegrated").number();
    m.peakDbfs = r.at("peakDbfs").number();
    m.rmsDbfs = r.at("rmsDbfs").number();
    m.crestFactor = r.at("crestFactor").number();
    m.stereoCorrelation = r.at("stereoCorrelation").number();
    m.clippingCount = r.at("clippingCount").integer();
    const Reader b = r.at("bands");
    b.requireObject();
    for (const MetricsBand& band : kMetricsBands) m.*band.level = b.at(band.name).number();
    // Records saved before the true peak travelled with the metrics have none: the sample peak
    // is the closest reading they hold.
    const auto truePeak = r.optionalAt("truePeakDbtp");
    m.truePeakDbtp = truePeak ? truePeak->number() : m.peakDbfs;
    return m;
}

AgentHistoryEntry readEntry(const Reader& r) {
    r.requireObject();
    AgentHistoryEntry e;
    e.turn = r.at("turn").integer();
    e.toolID = r.at("toolID").string();
    const Reader params = r.at("approvedParams");
    params.requireObject();
    // The child Reader is built by hand so that its path carries the parameter's key. A bad value
    // under "gain" is then reported at the path of approvedParams followed by ".gain".
    for (auto it = params.value().begin(); it != params.value().end(); ++it)
        e.approvedParams.insert(
            QString::fromStdString(it.key()),
            Reader(it.value(), params.path() + u"."_qs + QString::fromStdString(it.key()))
                .number());
    e.preMetrics = readMetrics(r.at("preMetrics"));
    e.postMetrics = readMetrics(r.at("postMetrics"));
    const Reader outcome = r.at("outcome");
    // These three words must stay the same as those from outcomeText, or entries written by toJSON
    // could not be read back.
    const QString text = outcome.string();
    if (text == u"committed"_qs)
        e.outcome = AgentHistoryEntry::Outcome::committed;
    else if (text == u"rolled_back"_qs)
        e.outcome = AgentHistoryEntry::Outcome::rolledBack;
    else if (text == u"skipped"_qs)
        e.outcome = AgentHistoryEntry::Outcome::skipped;
    else
        outcome.corrupted(u"unknown outcome '"_qs + text + u"'"_qs);
    return e;
}

// Walks arrays and objects recursively and stops at the first NaN or infinity. Integers, strings,
// booleans, nulls and empty containers count as finite.
bool finiteEverywhere(const json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const json& v : value)
            if (!finiteEverywhere(v)) return false;
    return true;
}

} // namespace

QString outcomeText(AgentHistoryEntry::Outcome outcome) {
    switch (outcome) {
    case AgentHistoryEntry::Outcome::committed:
        return u"committed"_qs;
    case AgentHistoryEntry::Outcome::rolledBack:
        return u"rolled_back"_qs;
    case AgentHistoryEntry::Outcome::skipped:
        return u"skipped"_qs;
    }
    return {};
}

// The replacement is one-way: a silent track's minus infinity is stored as -120 and reads back as
// -120, so such an entry no longer compares equal to the one that was written.
json metricsJSON(const Metrics& m) {
    json bands = json::object();
    for (const MetricsBand& band : kMetricsBands) bands[band.name] = level(m.*band.level);
    return {{"lufsIntegrated", level(m.lufsIntegrated)},
            {"peakDbfs", level(m.peakDbfs)},
            {"truePeakDbtp", level(m.truePeakDbtp)},
            {"rmsDbfs", level(m.rmsDbfs)},
            {"crestFactor", ratio(m.crestFactor)},
            {"stereoCorrelation", ratio(m.stereoCorrelation)},
            {"clippingCount", m.clippingCount},
            {"bands", std::move(bands)}};
}

json toJSON(const AgentHistoryEntry& e) {
    return {{"turn", e.turn},
            {"toolID", e.toolID.toStdString()},
            {"approvedParams", paramsObject(e.approvedParams)},
            {"preMetrics", metricsJSON(e.preMetrics)},
            {"postMetrics", metricsJSON(e.postMetrics)},
            {"outcome", outcomeText(e.outcome).toStdString()}};
}

json toJSON(const AgentWaveformDescriptor& w) {
    return {{"sampleRate", w.sampleRate},
            {"totalFrames", w.totalFrames},
            {"bucketCount", w.bucketCount},
            {"peakMin", doubles(w.peakMin)},
            {"peakMax", doubles(w.peakMax)}};
}

json availableToolsJSON() {
    json tools = json::array();
    for (const ToolDefinition& t : ToolDefinition::catalogue()) {
        json params = json::array();
        for (const ToolParam& p : t.params)
            params.push_back({{"id", p.id.toStdString()},
                              {"displayName", p.displayName.toStdString()},
                              {"unit", p.unit.toStdString()},
                              {"lower", p.lower},
                              {"upper", p.upper},
                              {"defaultValue", p.defaultValue}});
        tools.push_back({{"id", t.id.toStdString()},
                         {"displayName", t.displayName.toStdString()},
                         {"summary", t.summary.toStdString()},
                         {"params", params}});
    }
    return tools;
}

// An empty history gives [], which historyFromJSON reads back as an empty list.
json historyJSON(const QList<AgentHistoryEntry>& history) {
    json out = json::array();
    for (const AgentHistoryEntry& e : history) out.push_back(toJSON(e));
    return out;
}

json toJSON(const AgentRequest& r) {
    json out = {{"turn", r.turn},
                {"goal", goalJSON(r.goal)},
                {"currentMetrics", metricsJSON(r.currentMetrics)},
                {"availableTools", availableToolsJSON()},
                {"history", historyJSON(r.history)}};
    // An optional part that is not set leaves its key out altogether. A plan list that is set but
    // empty is still written, as [], so the two cases remain distinct in the snapshot.
    if (r.lastUserNote) out["lastUserNote"] = r.lastUserNote->toStdString();
    auto steps = [](const QList<AgentPlanStepDTO>& list) {
        json a = json::array();
        for (const AgentPlanStepDTO& s : list) a.push_back(toJSON(s));
        return a;
    };
    if (r.remainingPlan) out["remainingPlan"] = steps(*r.remainingPlan);
    if (r.completedPlanSteps) out["completedPlanSteps"] = steps(*r.completedPlanSteps);
    if (r.waveform) out["waveform"] = toJSON(*r.waveform);
    return out;
}

json toJSON(const AgentSetOverviewRequest& r) {
    json out = {{"goal", goalJSON(r.goal)},
                {"currentMetrics", metricsJSON(r.currentMetrics)},
                {"availableTools", availableToolsJSON()}};
    if (r.waveform) out["waveform"] = toJSON(*r.waveform);
    return out;
}

Result<Metrics, WireFailure> metricsFromJSON(const json& value) {
    try {
        return readMetrics(wire::top(value));
    } catch (const WireFailure& f) {
        return f;
    }
}

Result<AgentHistoryEntry, WireFailure> historyEntryFromJSON(const json& value) {
    try {
        return readEntry(wire::top(value));
    } catch (const WireFailure& f) {
        return f;
    }
}

// Entries are collected in a local list, so when the third of five fails, the two already read are
// dropped and the caller gets only the failure.
Result<QList<AgentHistoryEntry>, WireFailure> historyFromJSON(const json& value) {
    try {
        const Reader list = wire::top(value);
        QList<AgentHistoryEntry> out;
        for (size_t i = 0; i < list.arraySize(); ++i) out.append(readEntry(list.element(i)));
        return out;
    } catch (const WireFailure& f) {
        return f;
    }
}

Result<QString, SnapshotWriteFailure> writeSnapshot(const json& snapshot) {
    // nlohmann::json keeps object keys in ascending order; it would write a NaN as null.
    if (!finiteEverywhere(snapshot))
        return SnapshotWriteFailure{u"the snapshot holds a number that is not finite"_qs};
    // Indents by two spaces. With sorted keys, equal snapshots give the same text.
    return QString::fromStdString(snapshot.dump(2));
}

} // namespace morrowdale
