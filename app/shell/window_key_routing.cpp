/*
 * Connects application-wide key presses to window commands. One lambda collects a KeyState from
 * the environment, a second carries out a chosen KeyAction, and KeyRoutingFilter is given both. A
 * focusChanged connection maintains the text-field flag that the first lambda reads back. The
 * lambdas hold references, so env and commands must stay alive as long as the filter can call
 * them. Install once, since a second call adds a second filter.
 */
#include "shell/window_key_routing.h"

#include "agent/agent_state_publisher.h"
#include "core/app_environment.h"
#include "core/mastering_agent.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/busy_gate.h"
#include "shell/key_router.h"
#include "shell/window_commands.h"
#include "waveform/waveform_geometry.h"

#include <QApplication>
#include <QWidget>

namespace morrowdale {

KeyRoutingFilter* installKeyRouting(QApplication& app, AppEnvironment& env,
                                    WindowCommands& commands) {
    auto state = [&env] {
        KeyState s;
        s.textFieldFocused = env.view().isTextFieldFocused();
        s.clipboardFilled = env.edits().clipboard() != nullptr;
        s.validSelection = waveform::orderedSelection(env.view().selection()).has_value();
        s.undoAvailable = !env.edits().waveformUndoStack().isEmpty();
        s.redoAvailable = !env.edits().waveformRedoStack().isEmpty();
        // An effect applied by hand is undone with or without a provider.
        s.agentUndoAvailable = !env.publisher().history().isEmpty();
        s.editsRefused = env.document().busyGate().locksUserEdits();
        return s;
    };
    auto perform = [&commands, &env](KeyAction action) {
        switch (action) {
        case KeyAction::paste:
            commands.paste();
            break;
        case KeyAction::copy:
            commands.copy();
            break;
        case KeyAction::cut:
            commands.cut();
            break;
        case KeyAction::undo:
            commands.undo();
            break;
        case KeyAction::redo:
            commands.redo();
            break;
        case KeyAction::deleteSelection:
            commands.deleteSelection();
            break;
        case KeyAction::agentUndo:
            env.agent().undoAgentStep();
            break;
        // Neither value has a command to run; they are listed so the switch covers them without a
        // default.
        case KeyAction::passOn:
        case KeyAction::consume:
            break;
        }
    };
    auto* filter = new KeyRoutingFilter(state, perform, &env);
    // A filter on the application object sees events before their target widgets do, whichever
    // window has the focus.
    app.installEventFilter(filter);
    // With the filter as context object, Qt drops this connection when the filter is destroyed.
    QObject::connect(&app, &QApplication::focusChanged, filter, [&env](QWidget*, QWidget* now) {
        const bool editing = KeyRoutingFilter::editsText(now);
        if (editing != env.view().isTextFieldFocused()) env.view().setIsTextFieldFocused(editing);
    });
    return filter;
}

} // namespace morrowdale
