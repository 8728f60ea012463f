#pragma once

#include "agent/agent_reply.h"
#include "agent/agent_values.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace morrowdale {

// The agent as its panel reads and drives it beyond the runtime's published state: whether a
// provider is set up, the panel's two switches, and the operations on the waiting step. Each
// operation returns at once; the work runs as a flow. The application implements it.
class AgentControls : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    bool isProviderConfigured() const { return isProviderConfigured_; }
    bool autoRefreshAfterApply() const { return autoRefreshAfterApply_; }
    bool setOverviewExpanded() const { return setOverviewExpanded_; }

    // Each sends its change signal.
    void setIsProviderConfigured(bool value);
    void setAutoRefreshAfterApply(bool value);
    void setSetOverviewExpanded(bool value);

    // Approves the waiting step on the selection (the whole track without one), keeping the
    // before-state overlay; nothing while a repair is being spliced in.
    virtual void approveStep(std::optional<QMap<QString, double>> edited = std::nullopt) = 0;
    virtual void skipStep() = 0;
    virtual void reAnalyze(std::optional<QString> note = std::nullopt) = 0;
    // Approves the waiting step again, or asks for a fresh read when none waits.
    virtual void retryLastAgentAction() = 0;
    // Rolls the agent's last committed step back.
    virtual void undoAgentStep() = 0;
    // A tool of the catalogue applied by hand to `range` (the whole track without one); refused
    // with a toast while the agent works.
    virtual void
    applyManualEffect(QString toolID, QMap<QString, double> params,
                      QList<FilterCurvePoint> points = {},
                      std::optional<std::pair<int64_t, int64_t>> range = std::nullopt) = 0;
    // The before and after peaks of the proposal card's miniature for `step` in `bins` bins: the
    // overview cut to the step's range (the whole track without one) and resampled, and the
    // predicted effect of the step on them. None without an overview or audio frames.
    virtual std::optional<std::pair<QList<float>, QList<float>>>
    planStepPreviewPeaks(const AgentPlanStep& step, int bins) const = 0;

  signals:
    void isProviderConfiguredChanged();
    void autoRefreshAfterApplyChanged();
    void setOverviewExpandedChanged();

  protected:
    bool isProviderConfigured_ = false;
    bool autoRefreshAfterApply_ = false;
    bool setOverviewExpanded_ = true;
};

} // namespace morrowdale
