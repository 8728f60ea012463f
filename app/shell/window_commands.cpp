/*
 * Carries out user commands by passing them to the parts of the application state that env_
 * reaches. Project and export commands first ask an automation hook for a target; without one they
 * fall back to filePanel_ or, for export, to the in-app dialog. Opening audio goes straight to the
 * panel, and an empty answer from a panel ends the command. View and edit commands forward
 * directly, with zoomToSelection checking for a usable selection first. The environment is held by
 * reference, so it must outlive this object.
 */
#include "shell/window_commands.h"

#include "agent/agent_choices.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/notices.h"
#include "core/project_files.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "waveform/waveform_geometry.h"

#include <QFileDialog>

namespace morrowdale {

namespace {
// The factor multiplies frames per pixel: 400 becomes 200 here and 800 with the zoom-out factor.
// The two multiply to 1, so one step each way cancels out unless the view limits the scale.
constexpr double kZoomInFactor = 0.5; // frames per pixel halve
constexpr double kZoomOutFactor = 2.0;
} // namespace

WindowCommands::WindowCommands(AppEnvironment& env, QWidget* dialogParent, QObject* parent)
    : QObject(parent), env_(env), filePanel_(dialogPanels(dialogParent)) {}

// The returned callable captures the raw parent pointer, so the parent has to be alive whenever a
// panel is opened.
WindowCommands::FilePanel WindowCommands::dialogPanels(QWidget* parent) {
    return [parent](Panel panel, const QString& suggestedName) -> std::optional<QString> {
        QString path;
        switch (panel) {
        case Panel::openAudio:
            path = QFileDialog::getOpenFileName(
                parent, u"Open Audio File"_qs, {},
                u"Audio files (*.wav *.mp3 *.flac *.aif *.aiff *.m4a *.ogg *.opus *.WAV *.MP3 "
                "*.FLAC)"_qs);
            break;
        case Panel::openProject:
            path = QFileDialog::getOpenFileName(parent, u"Open Project"_qs, {},
                                                u"Morrowdale projects (*.mdproj *.qbproj)"_qs);
            break;
        case Panel::saveProject:
            path = QFileDialog::getSaveFileName(parent, u"Save Project"_qs, suggestedName,
                                                u"Morrowdale project (*.mdproj)"_qs);
            break;
        }
        // QFileDialog returns an empty string on cancel; turning it into nullopt lets callers test
        // the result alone.
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
}

void WindowCommands::openAudioFile() {
    if (const auto path = filePanel_(Panel::openAudio, {})) env_.opening().open(*path);
}

void WindowCommands::openProject() {
    if (const auto target = hooks_.projectOpenTarget()) {
        env_.projects().open(*target);
        return;
    }
    if (const auto path = filePanel_(Panel::openProject, {})) env_.projects().open(*path);
}

// True means a save was requested, whether the path came from the hook or the panel; it does not
// report the outcome of the write.
bool WindowCommands::saveProject() {
    if (const auto target = hooks_.projectSaveTarget()) {
        env_.projects().save(*target);
        return true;
    }
    const auto path = filePanel_(Panel::saveProject, env_.projects().defaultFileName());
    if (!path) return false;
    env_.projects().save(*path);
    return true;
}

void WindowCommands::exportAudio() {
    const auto target = hooks_.exportTarget();
    if (!target) {
        env_.audioExport().setShowExportDialog(true);
        return;
    }
    // With no audio loaded, the 48000 fallback still gives ExportOptions::load a rate to work
    // with.
    const int64_t rate = env_.document().audio() ? env_.document().audio()->sampleRate : 48000;
    // Checked before the options are loaded and the export starts, so a refusal ends in the notice
    // with nothing begun.
    if (const auto problem = hooks_.exportProblem(env_.view().viewport().totalFrames)) {
        env_.notices().showError(u"export: "_qs, *problem);
        return;
    }
    // The stored settings, then what the hooks say.
    const ExportOptions loaded = ExportOptions::load(env_.agentChoices().goal().target, rate);
    env_.audioExport().exportAudio(*target, hooks_.exportOptions(*target, loaded));
}

void WindowCommands::seekBy(double seconds) {
    env_.view().seekBy(seconds);
}
void WindowCommands::panBy(int64_t pages) {
    env_.view().scrollBy(pages);
}
void WindowCommands::zoomIn() {
    env_.view().zoom(kZoomInFactor);
}
void WindowCommands::zoomOut() {
    env_.view().zoom(kZoomOutFactor);
}
void WindowCommands::fit() {
    env_.view().fitView();
}

void WindowCommands::zoomToSelection() {
    if (const auto range = waveform::orderedSelection(env_.view().selection()))
        env_.view().revealRange(range->start, range->end);
}

void WindowCommands::undo() {
    env_.undo().undoEdit();
}
void WindowCommands::redo() {
    env_.edits().redoEdit();
}
void WindowCommands::cut() {
    env_.edits().cutSelection();
}
void WindowCommands::copy() {
    env_.edits().copySelection();
}
void WindowCommands::paste() {
    env_.edits().paste();
}
void WindowCommands::deleteSelection() {
    env_.edits().deleteSelection();
}

} // namespace morrowdale
