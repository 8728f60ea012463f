#pragma once

namespace morrowdale {
class AgentStatePublisher;
class Audition;
class MixCheckSession;
class ViewNavigation;
} // namespace morrowdale

namespace morrowdale::waveform {

// What the transport bar uses of the application besides the audio document, the track analysis
// and the player: the view state it shows and clears, and the features whose work locks edits
// (the agent applying or rolling back a step, a repair being spliced in, the mix check working
// out a cut proposal). The bar reads them and follows their change signals itself. GUI thread
// only.
struct TransportHost {
    ViewNavigation& view;
    const AgentStatePublisher& agent;
    const Audition& audition;
    const MixCheckSession& mixCheck;
};

} // namespace morrowdale::waveform
