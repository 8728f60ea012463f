/*
 * Builds the whole menu bar in the constructor and then keeps the entries enabled or greyed to
 * match the application. One local helper creates every entry and records it in actions_; entries
 * that depend on loaded audio or on a selection are also put in needAudio_ or needSelection_,
 * while Undo, Redo and Paste are held singly because each has its own condition. Change signals
 * from the view, edits, document and agent publisher all lead to refresh(), which recomputes
 * everything instead of tracking what changed. Most entries forward to WindowCommands; About,
 * Settings, Track Info and Quit act without it.
 */
#include "shell/app_menus.h"

#include "agent/agent_state_publisher.h"
#include "core/app_environment.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "settings/ui/about_window.h"
#include "settings/ui/settings_window.h"
#include "shell/window_commands.h"
#include "waveform/waveform_geometry.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace morrowdale {

AppMenus::AppMenus(QMenuBar* bar, AppEnvironment& env, WindowCommands& commands, QObject* parent)
    : QObject(parent), env_(env) {
    // The triggered connection has this object as its context, so destroying AppMenus ends the
    // commands even if an action outlives it. The callbacks take no argument, so Qt drops the
    // checked flag that triggered carries.
    const auto add = [&](QMenu* menu, const QString& title, const QKeySequence& keys, auto&& run) {
        QAction* action = menu->addAction(title);
        // The name is derived from the title without spaces and ellipsis, so "Open Audio File…"
        // becomes "quillbarrow.menu.OpenAudioFile". Renaming an entry therefore also changes its
        // object name. The title is copied first because remove() edits in place.
        action->setObjectName(u"quillbarrow.menu."_qs + QString(title).remove(u' ').remove(u'…'));
        if (!keys.isEmpty()) action->setShortcut(keys);
        connect(action, &QAction::triggered, this, run);
        actions_.append(action);
        return action;
    };

    // Linux has no application menu: its two entries get a menu of their own, first in the bar.
    QMenu* application = bar->addMenu(u"&Morrowdale"_qs);
    // The menu roles matter on macOS, where Qt moves About, Preferences and Quit entries into the
    // system's application menu; elsewhere the entries stay where they are added.
    add(application, u"About Morrowdale"_qs, {}, [] {
        AboutPanel::show();
    })->setMenuRole(QAction::AboutRole);
    add(application, u"Settings…"_qs, QKeySequence(u"Ctrl+,"_qs), [] {
        SettingsWindow::showShared();
    })->setMenuRole(QAction::PreferencesRole);

    QMenu* file = bar->addMenu(u"&File"_qs);
    // WindowCommands is captured by reference here and in the entries below, so it must live as
    // long as these connections.
    add(file, u"Open Audio File…"_qs, QKeySequence(u"Ctrl+O"_qs),
        [&commands] { commands.openAudioFile(); });
    add(file, u"Open Project…"_qs, QKeySequence(u"Ctrl+Shift+O"_qs),
        [&commands] { commands.openProject(); });
    file->addSeparator();
    needAudio_ << add(file, u"Save Project…"_qs, QKeySequence(u"Ctrl+S"_qs),
                      [&commands] { commands.saveProject(); });
    file->addSeparator();
    needAudio_ << add(file, u"Export…"_qs, QKeySequence(u"Ctrl+Shift+E"_qs),
                      [&commands] { commands.exportAudio(); });
    file->addSeparator();
    // Only raises a flag on the document; whatever shows the editor has to react to that flag.
    needAudio_ << add(file, u"Track Info…"_qs, QKeySequence(u"Ctrl+I"_qs),
                      [this] { env_.document().setShowMetadataEditor(true); });
    file->addSeparator();
    // Quit closes nothing itself. It emits a signal, so without a connected receiver the entry has
    // no effect.
    QAction* quit =
        add(file, u"Quit"_qs, QKeySequence(u"Ctrl+Q"_qs), [this] { emit quitRequested(); });
    quit->setMenuRole(QAction::QuitRole);

    QMenu* edit = bar->addMenu(u"&Edit"_qs);
    // Undo, Redo and Paste are kept out of the two lists because refresh() gives each a test of
    // its own.
    undo_ = add(edit, u"Undo"_qs, {}, [&commands] { commands.undo(); });
    redo_ = add(edit, u"Redo"_qs, {}, [&commands] { commands.redo(); });
    needSelection_ << add(edit, u"Cut"_qs, {}, [&commands] { commands.cut(); });
    needSelection_ << add(edit, u"Copy"_qs, {}, [&commands] { commands.copy(); });
    paste_ = add(edit, u"Paste"_qs, {}, [&commands] { commands.paste(); });
    edit->addSeparator();
    needSelection_ << add(edit, u"Delete"_qs, {}, [&commands] { commands.deleteSelection(); });

    QMenu* view = bar->addMenu(u"&View"_qs);
    // The sign gives the direction and the number the seconds: -1 goes back one second, 10 goes
    // forward ten.
    needAudio_ << add(view, u"Seek Back 1s"_qs, QKeySequence(Qt::Key_Left),
                      [&commands] { commands.seekBy(-1); });
    needAudio_ << add(view, u"Seek Forward 1s"_qs, QKeySequence(Qt::Key_Right),
                      [&commands] { commands.seekBy(1); });
    needAudio_ << add(view, u"Seek Back 10s"_qs, QKeySequence(Qt::SHIFT | Qt::Key_Left),
                      [&commands] { commands.seekBy(-10); });
    needAudio_ << add(view, u"Seek Forward 10s"_qs, QKeySequence(Qt::SHIFT | Qt::Key_Right),
                      [&commands] { commands.seekBy(10); });
    view->addSeparator();
    needAudio_ << add(view, u"Pan Left"_qs, QKeySequence(Qt::CTRL | Qt::Key_Left),
                      [&commands] { commands.panBy(-1); });
    needAudio_ << add(view, u"Pan Right"_qs, QKeySequence(Qt::CTRL | Qt::Key_Right),
                      [&commands] { commands.panBy(1); });
    view->addSeparator();
    // Bound to the equals key, so on layouts where plus is the shifted equals key no Shift is
    // needed.
    needAudio_ << add(view, u"Zoom In"_qs, QKeySequence(Qt::CTRL | Qt::Key_Equal),
                      [&commands] { commands.zoomIn(); });
    needAudio_ << add(view, u"Zoom Out"_qs, QKeySequence(Qt::CTRL | Qt::Key_Minus),
                      [&commands] { commands.zoomOut(); });
    needAudio_ << add(view, u"Fit"_qs, QKeySequence(Qt::CTRL | Qt::Key_0),
                      [&commands] { commands.fit(); });
    // Follows the selection, not merely the audio, because there is nothing to zoom to without
    // one.
    needSelection_ << add(view, u"Zoom to Selection"_qs,
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z),
                          [&commands] { commands.zoomToSelection(); });

    // These connections come after the entries are built because refresh() dereferences undo_,
    // redo_ and paste_, which are null until then.
    connect(&env_.view(), &ViewNavigation::selectionChanged, this, &AppMenus::refresh);
    // The braced list works only because the three signals have the same member-pointer type; a
    // signal with other parameters needs its own connect.
    for (auto signal : {&WaveEdits::waveformUndoStackChanged, &WaveEdits::waveformRedoStackChanged,
                        &WaveEdits::clipboardChanged})
        connect(&env_.edits(), signal, this, &AppMenus::refresh);
    connect(&env_.document(), &AudioDocument::audioChanged, this, &AppMenus::refresh);
    // An agent step or an effect applied by hand is undone from the same menu item.
    connect(&env_.publisher(), &AgentStatePublisher::historyChanged, this, &AppMenus::refresh);
    // A new QAction starts enabled and no signal has arrived yet, so this call sets the right
    // state for the first showing.
    refresh();
}

// Compares the full visible text, ellipsis included: "Settings…" finds its entry, "Settings" gives
// null. The first match in order of creation wins, so titles need to stay unique across menus.
QAction* AppMenus::action(const QString& title) const {
    for (QAction* action : actions_)
        if (action->text() == title) return action;
    return nullptr;
}

// Safe to call at any time after construction and as often as needed, since it reads the current
// state and keeps none. Undo is judged by the undo coordinator, Redo by the waveform redo stack
// alone.
void AppMenus::refresh() {
    const bool audio = env_.document().audio().has_value();
    // What counts is whether orderedSelection() yields a value, not whether the view merely holds
    // a selection.
    const bool selection = waveform::orderedSelection(env_.view().selection()).has_value();
    for (QAction* action : needAudio_) action->setEnabled(audio);
    for (QAction* action : needSelection_) action->setEnabled(selection);
    undo_->setEnabled(env_.undo().canUndo());
    redo_->setEnabled(!env_.edits().waveformRedoStack().isEmpty());
    paste_->setEnabled(env_.edits().clipboard() != nullptr);
}

} // namespace morrowdale
