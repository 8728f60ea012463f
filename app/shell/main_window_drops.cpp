// Files dropped on the window, and the drop zone's own open button.
#include "shell/main_window.h"

#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/project_files.h"
#include "core/transition_studio.h"
#include "document/audio_document.h"
#include "shell/window_commands.h"
#include "shell/window_rules.h"

#include <QDragEnterEvent>
#include <QMimeData>

namespace morrowdale {

namespace {
// Keeps the order in which the drag lists its URLs and skips those that are not local files.
// Missing data or data without URLs gives an empty list, which the drag and drop handlers take to
// mean there is nothing here to accept.
QStringList localFiles(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    return paths;
}
} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    dropFiles(paths);
}

// Each path is judged by its place in the drop and by whether the document holds audio at that
// moment. The document is asked again on every pass, so a file opened earlier in the same drop can
// change what happens to the next one if its audio is already in place.
void MainWindow::dropFiles(const QStringList& paths) {
    for (int i = 0; i < paths.size(); ++i) {
        switch (dropAction(paths[i], i, env_.document().audio().has_value())) {
        case DropAction::openAudio:
            env_.opening().open(paths[i]);
            break;
        case DropAction::openProject:
            env_.projects().open(paths[i]);
            break;
        case DropAction::addRepair:
            env_.transitionStudio().addTransitionRepairFromFile(paths[i]);
            break;
        case DropAction::ignore:
            break;
        }
    }
}

void MainWindow::openFromDropZone() {
    commands_->openAudioFile();
}

} // namespace morrowdale
