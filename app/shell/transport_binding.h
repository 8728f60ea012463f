#pragma once

#include "waveform/transport_host.h"

namespace morrowdale {

class AppEnvironment;

// The transport bar's host over the application: the view state and the locks of the agent, the
// mix check and transition repair, each change passed on as the bar's signal.
class TransportBinding final : public waveform::TransportHost {
    Q_OBJECT

  public:
    explicit TransportBinding(AppEnvironment& env, QObject* parent = nullptr);

    const WaveformViewport& viewport() const override;
    const std::optional<WaveformSelection>& selection() const override;
    void setSelection(std::optional<WaveformSelection> value) override;
    int64_t editCursorFrame() const override;
    void setEditCursorFrame(int64_t value) override;
    const std::optional<BeatGrid>& beatGrid() const override;
    bool agentChangingAudio() const override;
    bool transitionApplying() const override;
    bool proposingCut() const override;

  private:
    AppEnvironment& env_;
};

} // namespace morrowdale
