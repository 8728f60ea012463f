#pragma once

#include "agent/agent_reply.h"
#include "agent/agent_values.h"
#include "base/app_environment_values.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace morrowdale {

// What the manual-effect panel needs of the application besides the audio document: the length
// and the selection it applies to, the before and after peaks of its preview, and the agent that
// validates and applies the effect. The window implements it over the application's features and
// sends the signals when what they name changed. GUI thread only.
class EffectsHost : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual int64_t totalFrames() const = 0;
    virtual const std::optional<WaveformSelection>& selection() const = 0;
    // The preview of `step` in `bins` bins (see AgentControls::planStepPreviewPeaks).
    virtual std::optional<std::pair<QList<float>, QList<float>>>
    previewPeaks(const AgentPlanStep& step, int bins) const = 0;
    virtual void applyManualEffect(QString toolID, QMap<QString, double> params,
                                   QList<FilterCurvePoint> points,
                                   std::optional<std::pair<int64_t, int64_t>> range) = 0;

  signals:
    void selectionChanged();
    void viewportChanged();
};

} // namespace morrowdale
