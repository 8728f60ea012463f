// The application state's face of opening audio and projects (the flows are AudioOpening's and
// ProjectFiles'), the reset of what belongs to the previous audio, and the messages every
// operation shows: the toast and the error banner.
#include "core/app_environment.h"

#include "agent/agent_state_publisher.h"
#include "base/bidi_controls.h"
#include "base/private_temp_dir.h"
#include "base/working_copies.h"
#include "core/audio_opening.h"
#include "core/project_files.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"

#include <cmath>

namespace morrowdale {

QCoro::Task<Outcome<>> AppEnvironment::openAudio(QString filePath) {
    return opening_->open(std::move(filePath));
}

const std::optional<QString>& AppEnvironment::stagedSessionURL() const {
    return opening_->stagedSessionURL();
}

QCoro::Task<Outcome<>> AppEnvironment::saveProject(QString destination) {
    return projectFiles_->save(std::move(destination));
}

QCoro::Task<Outcome<>> AppEnvironment::openProject(QString projectPath) {
    return projectFiles_->open(std::move(projectPath));
}

ProjectMetadata AppEnvironment::buildProjectMetadata() const {
    return projectFiles_->buildMetadata();
}

void AppEnvironment::applyProjectMetadata(const ProjectMetadata& metadata, int64_t sampleRate,
                                          int64_t channels, int64_t totalFrames,
                                          double durationSeconds, const QString& projectPath) {
    projectFiles_->applyMetadata(metadata, sampleRate, channels, totalFrames, durationSeconds,
                                 projectPath);
}

void AppEnvironment::reportProjectError(const QString& prefix, const QString& message,
                                        const QString& operation) {
    projectFiles_->reportError(prefix, message, operation);
}

QString AppEnvironment::defaultProjectFileName() const {
    return projectFiles_->defaultFileName();
}

void AppEnvironment::resetMixCheck() {
    mixCheck_->restoreFlags({}, -1);
}

void AppEnvironment::resetForNewAudio() {
    resetMixCheck();
    audition_->stopTransitionPreview();
    audition_->setTransitionHighlight(std::nullopt);
    repair_->forgetAll();
}

QString AppEnvironment::makeWorkingDirectory(QString* error) {
    const Result<QString, Failure> folder = ensureProcessWorkingDir();
    if (!folder && error) *error = folder.error().text;
    return folder.value_or(QString());
}

void AppEnvironment::showError(const QString& prefix, const QString& message) {
    publisher_->setLastError(prefix + message);
}

void AppEnvironment::clearError() {
    publisher_->setLastError(std::nullopt);
}

void AppEnvironment::showToast(const QString& message, bool success, double seconds) {
    // Toasts name files; a name's bidirectional controls must not turn the text around.
    const QString shown = withBidiControlsNeutralised(message);
    publisher_->setToastIsSuccess(success);
    publisher_->setToast(shown);
    toastPending_ = shown;
    // A newer toast restarts the one timer, cancelling the pending dismissal of the older one.
    toastTimer_.start(static_cast<int>(std::lround(seconds * 1000.0)));
}

double AppEnvironment::durationSeconds() const {
    if (!document_->audio() || document_->audio()->sampleRate < 1) return 0.0;
    return secondsAt(view_->viewport().totalFrames, document_->audio()->sampleRate);
}

} // namespace morrowdale
