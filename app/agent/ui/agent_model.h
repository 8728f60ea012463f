#pragma once

#include <cstdint>
#include <functional>

namespace morrowdale {
class AgentChoices;
class AgentControls;
class AgentRuntime;
class AgentStatePublisher;
class AudioDocument;
} // namespace morrowdale

namespace morrowdale::agentui {

// What the AI mastering column shows and drives: the agent's panel operations and switches, its
// published state, the user's choices, the runtime (undo refusal, cancelling a model turn), the
// loaded audio, and the few things only the window has (whether a text field has the keyboard,
// the Export Audio sheet, the waveform's view). The window fills it; the views never see the
// application's own type.
struct AgentModel {
    AgentControls& agent;
    AgentStatePublisher& publisher;
    AgentChoices& choices;
    AgentRuntime& runtime;
    AudioDocument& document;
    std::function<bool()> isTextFieldFocused;
    // Shows the Export Audio sheet.
    std::function<void()> openExport;
    // Brings frames `a`…`b` into the waveform's view.
    std::function<void(int64_t a, int64_t b)> revealRange;
};

} // namespace morrowdale::agentui
