#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>

namespace morrowdale {
class AudioDocument;
class Audition;
class MixCheckSession;
} // namespace morrowdale

namespace morrowdale::mixcheckui {

// What the mix-check views show and drive: the session, the loaded audio, the audition of a
// proposal, whether the agent changes the audio (a working agent locks the fixes) and the
// application's toast. The window fills it; the views never see the application's own type.
struct MixCheckModel {
    MixCheckSession& mixCheck;
    AudioDocument& document;
    Audition& audition;
    // Whether the agent is changing the audio now (a tool or a rollback), and a call of
    // `changed` (for as long as `context` lives) at each change of the agent's state.
    std::function<bool()> agentChangesAudio;
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> changed)>
        onAgentStateChanged;
    std::function<void(const QString& message, bool success, double seconds)> showToast;
};

} // namespace morrowdale::mixcheckui
