#pragma once

#include "effects/ui/effects_host.h"

namespace morrowdale {

class AppEnvironment;

// The effects panel's host over the application: the length and selection of the view, the
// agent's preview and its manual effect, each change passed on as the panel's signal.
class EffectsBinding final : public EffectsHost {
    Q_OBJECT

  public:
    explicit EffectsBinding(AppEnvironment& env, QObject* parent = nullptr);

    int64_t totalFrames() const override;
    const std::optional<WaveformSelection>& selection() const override;
    std::optional<std::pair<QList<float>, QList<float>>> previewPeaks(const AgentPlanStep& step,
                                                                      int bins) const override;
    void applyManualEffect(QString toolID, QMap<QString, double> params,
                           QList<FilterCurvePoint> points,
                           std::optional<std::pair<int64_t, int64_t>> range) override;

  private:
    AppEnvironment& env_;
};

} // namespace morrowdale
