#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

namespace morrowdale {

// What the edit keys do outside text fields. A shortcut matches only when its modifiers are exactly
// the ones named (Shift, Alt, Meta or the keypad flag spoil it).
enum class KeyAction { passOn, consume, paste, copy, cut, undo, redo, deleteSelection, agentUndo };

struct KeyInput {
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
};

// What the routing reads of the application state.
struct KeyState {
    bool textFieldFocused = false;
    bool clipboardFilled = false;
    bool validSelection = false; // present and not empty
    bool undoAvailable = false;
    bool redoAvailable = false;
    // The agent column's Undo is offered (a provider is configured and the agent has history).
    bool agentUndoAvailable = false;
    // An audio operation runs (or the agent holds the audio): edits are refused now.
    bool editsRefused = false;
};

// The routing table. While a text field, spin box or text editor has focus nothing is taken:
// the field's own editing keys stay its own. Otherwise Ctrl+V/C/X/Z and Ctrl+Shift+Z act on the
// waveform when their guard holds and are consumed either way; Backspace and Delete without
// modifiers delete a valid selection and pass on otherwise; every other key passes on. Ctrl+Z is
// one undo, never two: the wave edit's while its stack holds one, else the agent's last step while
// the agent column offers Undo. While edits are refused, Ctrl+V, Ctrl+Z and Ctrl+Shift+Z go to
// their operation whatever their guard, so the key is answered with the reason (an edit still
// finishing has not filled its stack or the clipboard yet).
KeyAction routeKey(const KeyInput& input, const KeyState& state);

// The one application-wide key filter: routes each key press once (at the widget that has the
// focus, or the window when none has), runs the action and consumes the key when the table says
// so. It also keeps the state's text-field-focus flag in step with the focus.
class KeyRoutingFilter : public QObject {
    Q_OBJECT

  public:
    KeyRoutingFilter(std::function<KeyState()> state, std::function<void(KeyAction)> perform,
                     QObject* parent = nullptr);

    // Whether `widget` edits text (line edits, spin boxes, text editors).
    static bool editsText(const QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<KeyState()> state_;
    std::function<void(KeyAction)> perform_;
};

} // namespace morrowdale
