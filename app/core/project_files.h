#pragma once

#include "base/flow.h"
#include "base/outcome.h"
#include "core/project_metadata.h"

#include <QString>

#include <cstdint>

namespace morrowdale {

class AppEnvironment;

// Project files: saving the audio with the working state, and opening one to continue where the
// user left off. Both hold the busy gate for their whole run; a project open is an open like an
// audio file's (see AudioOpening): it replaces an older open, and nothing of the open mix is
// dropped before the project's audio has been decoded. GUI thread only.
class ProjectFiles {
  public:
    explicit ProjectFiles(AppEnvironment& env) : env_(env) {}
    ProjectFiles(const ProjectFiles&) = delete;
    ProjectFiles& operator=(const ProjectFiles&) = delete;

    // Saves the audio and the working state to `destination` (written aside, then moved into
    // place). The audio goes in as a 32-bit float WAV at its own rate and channels, so samples
    // above full scale come back unchanged; the state is captured together with it, and no edit
    // runs until the file is written. Refused while another audio operation runs; failed with
    // "save: …" (also the banner), leaving no partial file.
    QCoro::Task<Outcome<>> save(QString destination);
    // Opens a project: its audio replaces the open audio and the view, selection, cursor, goal,
    // tags and flags come from the file, held to the audio where a file asks for the impossible.
    // Failed with "open: …" when the file cannot be read and "open project decode: …" when its
    // audio does not decode; either way the open mix stays as it was. Refused like an audio open.
    QCoro::Task<Outcome<>> open(QString projectPath);

    // The metadata of a save: the current state, the agent's part left empty.
    ProjectMetadata buildMetadata() const;
    void applyMetadata(const ProjectMetadata& metadata, int64_t sampleRate, int64_t channels,
                       int64_t totalFrames, double durationSeconds, const QString& projectPath);
    // The banner `prefix` + `message`, and the error in the log under "project.<operation>".
    void reportError(const QString& prefix, const QString& message, const QString& operation);
    // "<source name without its last extension, or morrowdale-project>.mdproj".
    QString defaultFileName() const;

  private:
    Outcome<> fail(const QString& prefix, const QString& message, const QString& operation);

    AppEnvironment& env_;
};

} // namespace morrowdale
