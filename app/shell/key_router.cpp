/*
 * Decides what the editing keys do and applies it as an event filter. routeKey() is a pure
 * function from a key and a state snapshot to an action, while KeyRoutingFilter chooses which
 * events to route, fetches the snapshot and calls perform_. Three outcomes matter: passOn leaves
 * the event to Qt, consume swallows it with no effect, and any other action is performed on the
 * key press.
 */
#include "shell/key_router.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace morrowdale {

namespace {

// The keypad flag is kept in the mask, so Delete on the numeric keypad does not equal NoModifier
// and is passed on.
constexpr Qt::KeyboardModifiers kRelevant = Qt::ShiftModifier | Qt::ControlModifier |
                                            Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;

} // namespace

KeyAction routeKey(const KeyInput& input, const KeyState& state) {
    if (state.textFieldFocused) return KeyAction::passOn;
    const Qt::KeyboardModifiers flags = input.modifiers & kRelevant;
    // A shortcut whose condition fails is swallowed, not passed on, so nothing else reacts to it.
    const auto guarded = [](bool holds, KeyAction action) {
        return holds ? action : KeyAction::consume;
    };
    if (flags == Qt::ControlModifier) {
        switch (input.key) {
        case Qt::Key_V:
            // Paste is also issued while edits are refused, even with an empty clipboard; undo and
            // redo below follow the same rule.
            return guarded(state.clipboardFilled || state.editsRefused, KeyAction::paste);
        case Qt::Key_C:
            return guarded(state.validSelection, KeyAction::copy);
        case Qt::Key_X:
            return guarded(state.validSelection, KeyAction::cut);
        case Qt::Key_Z:
            // The ordinary undo comes first; the agent's is reached only when that one is
            // unavailable and edits are not refused.
            if (state.undoAvailable || state.editsRefused) return KeyAction::undo;
            return guarded(state.agentUndoAvailable, KeyAction::agentUndo);
        default:
            return KeyAction::passOn;
        }
    }
    if (flags == (Qt::ControlModifier | Qt::ShiftModifier) && input.key == Qt::Key_Z)
        return guarded(state.redoAvailable || state.editsRefused, KeyAction::redo);
    // Unlike the Ctrl keys, a delete without a valid selection is passed on, so other widgets can
    // still use it.
    if (flags == Qt::NoModifier && (input.key == Qt::Key_Backspace || input.key == Qt::Key_Delete))
        return state.validSelection ? KeyAction::deleteSelection : KeyAction::passOn;
    return KeyAction::passOn;
}

KeyRoutingFilter::KeyRoutingFilter(std::function<KeyState()> state,
                                   std::function<void(KeyAction)> perform, QObject* parent)
    : QObject(parent), state_(std::move(state)), perform_(std::move(perform)) {}

// Spin boxes are listed beside line edits because the box holds the focus on behalf of its inner
// editor. A null widget gives false.
bool KeyRoutingFilter::editsText(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

// Qt sends ShortcutOverride before it tries shortcuts and KeyPress afterwards, so one keystroke
// can come through here twice. Only the second may perform the action.
bool KeyRoutingFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    // A key travels up the parents when a widget ignores it: route it where it starts only.
    QWidget* focus = QApplication::focusWidget();
    auto* widget = qobject_cast<QWidget*>(watched);
    // With a focus widget only that widget's events count; without one, only those sent to a
    // window itself.
    if (!widget || (focus ? widget != focus : !widget->isWindow())) return false;
    // A sheet or popover over the window keeps its keys: Delete on its controls must not cut
    // the waveform's selection behind it.
    const QWidget* window = widget->window();
    if (qobject_cast<const QDialog*>(window) || window->windowType() == Qt::Popup) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // The state is fetched anew for each event, so the press is judged by conditions at that
    // moment.
    const KeyAction action = routeKey({key->key(), key->modifiers()}, state_());
    if (action == KeyAction::passOn) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claim the key so no shortcut fires for it; the press that follows does the work.
        event->accept();
        return true;
    }
    if (action != KeyAction::consume) perform_(action);
    return true;
}

} // namespace morrowdale
