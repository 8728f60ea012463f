#pragma once

#include <QObject>

class QAction;
class QMenuBar;

namespace morrowdale {

class AppEnvironment;
class WindowCommands;

// The menu bar of the main window: Morrowdale (About and Settings), File (with Quit in the
// platform's place for it), Edit and View.
// Each entry calls one command; its enabled state is recomputed from the application state whenever
// that publishes. The Edit entries carry no key equivalents: the key routing of the window handles
// the editing keys, so no key press fires twice.
class AppMenus : public QObject {
    Q_OBJECT

  public:
    AppMenus(QMenuBar* bar, AppEnvironment& env, WindowCommands& commands,
             QObject* parent = nullptr);

    // The entry titled `title` (e.g. "Zoom In"); null when there is none.
    QAction* action(const QString& title) const;
    QList<QAction*> actions() const { return actions_; }
    // Recomputes every entry's enabled state.
    void refresh();

  signals:
    // File > Quit (Ctrl+Q): the window decides, as when it is closed.
    void quitRequested();

  private:
    AppEnvironment& env_;
    QList<QAction*> actions_;
    QList<QAction*> needAudio_;
    QList<QAction*> needSelection_;
    QAction* undo_ = nullptr;
    QAction* redo_ = nullptr;
    QAction* paste_ = nullptr;
};

} // namespace morrowdale
