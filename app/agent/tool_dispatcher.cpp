/*
 * Turns a tool request into an engine call and runs it through the host bridge. Validation comes
 * first, and only its validated parameters are packed, so the engine does not see the raw ones.
 * Both kinds of failure leave through one result type, which describe turns into text.
 */
#include "agent/tool_dispatcher.h"

#include "host/host_bridge.h"

#include <QFuture>

namespace morrowdale {

using nlohmann::json;

// The variant has two alternatives, so when the first does not match, std::get on the second
// cannot throw.
QString describe(const ToolDispatcher::Failure& failure) {
    if (const auto* v = std::get_if<SchemaValidator::Failure>(&failure)) return v->description();
    return QString::fromStdString(std::get<QBError>(failure).message);
}

QBToolCall ToolDispatcher::makeCall(const SchemaValidator::Validated& call,
                                    const QList<FilterCurvePoint>& points) {
    QBToolCall out;
    out.toolID = call.toolID.toStdString();
    for (auto it = call.params.begin(); it != call.params.end(); ++it)
        out.params[it.key().toStdString()] = *it;
    if (!points.isEmpty()) {
        json list = json::array();
        // The engine's key is "gain", although the field is gainDb.
        for (const FilterCurvePoint& p : points)
            list.push_back({{"freq", p.freq}, {"gain", p.gainDb}});
        out.points = list;
    }
    return out;
}

QFuture<Result<ToolDispatcher::Executed, ToolDispatcher::Failure>>
ToolDispatcher::execute(const QString& toolID, const QMap<QString, double>& params,
                        const QList<FilterCurvePoint>& points, int64_t startFrame, int64_t endFrame,
                        std::function<void(double)> progress) {
    using Out = Result<Executed, Failure>;
    const auto validated = SchemaValidator::validate(toolID, params);
    if (const auto* failure = std::get_if<SchemaValidator::Failure>(&validated))
        return QtFuture::makeReadyFuture(Out(Failure(*failure)));
    const auto& call = std::get<SchemaValidator::Validated>(validated);
    // Copied because the continuation may run after this function has returned and `validated` is
    // gone.
    const QList<QString> notes = call.adjustments;
    return host_->applyTool(makeCall(call, points), startFrame, endFrame, std::move(progress))
        .then([notes](Result<ToolExecutionResult> applied) {
            if (!applied) return Out(Failure(applied.error()));
            return Out(Executed{std::move(applied).value(), notes});
        });
}

} // namespace morrowdale
