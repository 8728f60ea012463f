#pragma once

#include "agent/agent_values.h"
#include "agent/schema_validator.h"
#include "base/engine_values.h"
#include "base/result.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <variant>

namespace morrowdale {

class HostBridge;

// The one way the agent applies a tool to the audio: validates and clamps the call once more,
// packs it for the engine and has the bridge apply it (measure, run, measure, checkpoint). The
// result carries this validation's clamping notes. Stateless over the application's one bridge.
class ToolDispatcher {
  public:
    explicit ToolDispatcher(std::shared_ptr<HostBridge> host) : host_(std::move(host)) {}

    using Failure = std::variant<SchemaValidator::Failure, QBError>;
    struct Executed {
        ToolExecutionResult result;
        QList<QString> adjustments;
    };

    // A validation failure comes back at once and leaves the engine untouched. Start and end 0
    // mean the whole audio.
    QFuture<Result<Executed, Failure>> execute(const QString& toolID,
                                               const QMap<QString, double>& params,
                                               const QList<FilterCurvePoint>& points,
                                               int64_t startFrame, int64_t endFrame,
                                               std::function<void(double)> progress = {});

    // The engine's call: tool id, parameters as numbers, points as {"freq", "gain"} objects
    // (none when there are no points).
    static QBToolCall makeCall(const SchemaValidator::Validated& call,
                               const QList<FilterCurvePoint>& points);

  private:
    std::shared_ptr<HostBridge> host_;
};

QString describe(const ToolDispatcher::Failure& failure);

} // namespace morrowdale
