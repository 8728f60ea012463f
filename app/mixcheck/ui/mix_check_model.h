#pragma once

#include <QString>

#include <functional>

namespace morrowdale {
class AgentStatePublisher;
class AudioDocument;
class Audition;
class MixCheckSession;
} // namespace morrowdale

namespace morrowdale::mixcheckui {

// What the mix-check views show and drive: the session, the loaded audio, the audition of a
// proposal, the agent's state (a working agent locks the fixes) and the application's toast.
// The window fills it; the views never see the application's own type.
struct MixCheckModel {
    MixCheckSession& mixCheck;
    AudioDocument& document;
    Audition& audition;
    AgentStatePublisher& publisher;
    std::function<void(const QString& message, bool success, double seconds)> showToast;
};

} // namespace morrowdale::mixcheckui
