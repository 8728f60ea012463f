/*
 * Opens and closes two dialogs by following flags held elsewhere. The constructor ties each flag's
 * change signal to a follow method, which compares the flag with its QPointer and builds or
 * dismisses a sheet only where the two disagree. A repeated signal with the same value therefore
 * does nothing.
 */
#include "shell/window_sheets.h"

#include "core/app_environment.h"
#include "core/audio_export.h"
#include "document/audio_document.h"
#include "export/ui/export_dialog.h"
#include "shell/feature_models.h"
#include "trackinfo/ui/track_info_editor.h"

#include <QWidget>

namespace morrowdale {

namespace {

void present(QDialog* sheet) {
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

void dismiss(QPointer<QDialog> sheet) {
    if (!sheet) return;
    sheet->hide();
    // Gone for whoever looks a sheet up by name, even before its deletion comes round.
    sheet->setObjectName(QString());
    // Deletion waits for the event loop, so a sheet whose own handler turned the flag off is not
    // destroyed while that handler still runs.
    sheet->deleteLater();
}

} // namespace

WindowSheets::WindowSheets(AppEnvironment& env, QWidget* window)
    : QObject(window), env_(env), window_(window) {
    connect(&env_.audioExport(), &AudioExport::showExportDialogChanged, this,
            &WindowSheets::followExportFlag);
    connect(&env_.document(), &AudioDocument::showMetadataEditorChanged, this,
            &WindowSheets::followMetadataFlag);
}

// The sheets are children of the window, not of this object. If the window deleted them first, the
// QPointers are null and these deletes do nothing.
WindowSheets::~WindowSheets() {
    delete exportDialog_.data();
    delete trackInfoEditor_.data();
}

ExportDialog* WindowSheets::exportDialog() const {
    return exportDialog_.data();
}

TrackInfoEditor* WindowSheets::trackInfoEditor() const {
    return trackInfoEditor_.data();
}

void WindowSheets::followExportFlag() {
    if (env_.audioExport().showExportDialog() && !exportDialog_) {
        exportDialog_ = new ExportDialog(exportModel(env_), window_);
        present(exportDialog_);
    } else if (!env_.audioExport().showExportDialog() && exportDialog_) {
        dismiss(exportDialog_.data());
        // Cleared at once, so the flag turning true again builds a new sheet even while the old
        // one awaits deletion.
        exportDialog_ = nullptr;
    }
}

void WindowSheets::followMetadataFlag() {
    if (env_.document().showMetadataEditor() && !trackInfoEditor_) {
        trackInfoEditor_ =
            new TrackInfoEditor(env_.document(), env_.document().trackMetadata(), window_);
        present(trackInfoEditor_);
    } else if (!env_.document().showMetadataEditor() && trackInfoEditor_) {
        dismiss(trackInfoEditor_.data());
        trackInfoEditor_ = nullptr;
    }
}

} // namespace morrowdale
