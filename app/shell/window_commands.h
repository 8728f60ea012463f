#pragma once

#include "shell/automation_hooks.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace morrowdale {

class AppEnvironment;

// What the menu entries, the header's export button and the drop zone do: each command calls one
// operation of the application state, after the file panel or the automation hook where the
// entry has one. Holds no state of its own. The file panels can be replaced (tests answer them
// without a dialog). GUI thread only.
class WindowCommands : public QObject {
    Q_OBJECT

  public:
    enum class Panel { openAudio, openProject, saveProject };
    // Shows a file panel and returns the chosen path; none when cancelled.
    using FilePanel = std::function<std::optional<QString>(Panel, const QString& suggestedName)>;

    WindowCommands(AppEnvironment& env, QWidget* dialogParent, QObject* parent = nullptr);

    void setFilePanel(FilePanel panel) { filePanel_ = std::move(panel); }
    void setHooks(AutomationHooks hooks) { hooks_ = std::move(hooks); }

    // File
    void openAudioFile();
    void openProject();
    // False when the save panel was cancelled (nothing was asked of the application state).
    bool saveProject();
    void exportAudio();
    // View
    void seekBy(double seconds);
    void panBy(int64_t pages);
    void zoomIn();
    void zoomOut();
    void fit();
    void zoomToSelection();
    // Edit
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void deleteSelection();

    // The panels the application shows: QFileDialog, modal to `parent`.
    static FilePanel dialogPanels(QWidget* parent);

  private:
    AppEnvironment& env_;
    AutomationHooks hooks_ = AutomationHooks::process();
    FilePanel filePanel_;
};

} // namespace morrowdale
