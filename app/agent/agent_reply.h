#pragma once

#include "agent/wire_failure.h"
#include "base/result.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <variant>

namespace morrowdale {

// What the agent reads from the model: the decision reply and the Track Overview, and the plan-step
// form that replies, requests and saved plans share. Keys are the field names; optional keys may
// be absent or null and are left out when written; unknown keys are ignored; anything else that
// does not fit fails the whole value (WireFailure with the path).

// One curve breakpoint: a frequency in Hz (the frame for the gain envelope) and a gain in dB.
// Written as {"freqHz", "gainDb"}.
struct FilterCurvePoint {
    double freq = 0.0;
    double gainDb = 0.0;
    bool operator==(const FilterCurvePoint&) const = default;
};

struct AgentPlanStepDTO {
    struct FrameRange {
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        bool operator==(const FrameRange&) const = default;
    };

    QString toolID;
    QMap<QString, double> params; // read as a list of {name, value} or as an object
    std::optional<QString> userFacingExplanation;
    std::optional<FrameRange> targetRange;
    std::optional<QList<FilterCurvePoint>> points;
    std::optional<int64_t> valueScore;

    bool operator==(const AgentPlanStepDTO&) const = default;
};

struct AgentResponse {
    struct Plan {
        QList<AgentPlanStepDTO> steps;
    };
    struct Finalize {
        std::optional<QString> summary;
    };
    struct Rollback {
        int64_t steps = 0;
    };
    struct ContinuePlan {};
    struct ReAnalyze {};
    using Decision = std::variant<Plan, Finalize, Rollback, ContinuePlan, ReAnalyze>;

    Decision decision;
    std::optional<QString> reasoning;
    std::optional<double> confidence;
};

struct SetOverviewRecommendation {
    QString toolID;
    QMap<QString, double> params; // an object only
    QString rationale;
    std::optional<AgentPlanStepDTO::FrameRange> targetRange;
    std::optional<QList<FilterCurvePoint>> points;
    std::optional<int64_t> valueScore;
    bool operator==(const SetOverviewRecommendation&) const = default;
};

struct AgentSetOverviewResponse {
    QString narrative;
    QList<SetOverviewRecommendation> recommendations;
    bool operator==(const AgentSetOverviewResponse&) const = default;

    // The same narrative with only the recommendations whose tool is in `toolIDs`, in order.
    AgentSetOverviewResponse keepingAllowedTools(const QSet<QString>& toolIDs) const;
};

// "plan", "continue_plan", "finalize", "rollback", "re_analyze".
QString decisionKindText(const AgentResponse::Decision& decision);

nlohmann::json toJSON(const FilterCurvePoint& point);
nlohmann::json toJSON(const AgentPlanStepDTO& step);
nlohmann::json toJSON(const AgentResponse& response);
nlohmann::json toJSON(const SetOverviewRecommendation& recommendation);
nlohmann::json toJSON(const AgentSetOverviewResponse& overview);

Result<AgentPlanStepDTO, WireFailure> planStepFromJSON(const nlohmann::json& json);
Result<AgentResponse, WireFailure> responseFromJSON(const nlohmann::json& json);
Result<AgentSetOverviewResponse, WireFailure> overviewFromJSON(const nlohmann::json& json);
// JSON text that is not JSON at all fails as corrupted data at the top level.
Result<AgentResponse, WireFailure> responseFromBytes(const QByteArray& bytes);
Result<AgentSetOverviewResponse, WireFailure> overviewFromBytes(const QByteArray& bytes);

} // namespace morrowdale
