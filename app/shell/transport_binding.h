#pragma once

#include "waveform/transport_host.h"

namespace morrowdale {

class AgentStatePublisher;
class Audition;
class MixCheckSession;

// The transport bar's locks over the features that hold them: the agent's published state, the
// audition's splicing flag and the mix check's proposing, each change passed on as the bar's
// signal.
class TransportBinding final : public waveform::TransportLocks {
    Q_OBJECT

  public:
    TransportBinding(const AgentStatePublisher& agent, const Audition& audition,
                     const MixCheckSession& mixCheck, QObject* parent = nullptr);

    bool agentChangingAudio() const override;
    bool transitionApplying() const override;
    bool proposingCut() const override;

  private:
    const AgentStatePublisher& agent_;
    const Audition& audition_;
    const MixCheckSession& mixCheck_;
};

} // namespace morrowdale
