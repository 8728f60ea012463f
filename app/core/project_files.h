#pragma once

#include "base/app_environment_values.h"
#include "base/flow.h"
#include "base/mix_check_values.h"
#include "base/outcome.h"
#include "core/audio_opening.h"
#include "core/project_metadata.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentChoices;
class PlaybackEngine;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// The working view a project keeps: where the view stands, the selection and the edit cursor.
struct ProjectView {
    WaveformViewport viewport;
    std::optional<WaveformSelection> selection;
    int64_t editCursorFrame = 0;
};

// The mix check's flags as a project keeps them: current when they were found on the audio as it
// stands.
struct ProjectFlags {
    QList<MixIssue> flags;
    bool current = false;
};

// What a project save and open use besides the audio document, the engine, the agent and the
// audio open: the view a project keeps and shows, the edit history it marks saved, the agent's
// goal and budget, the running flows, the player (its playhead goes to a restored edit cursor);
// and from the root, the mix check's flags as a project keeps them and the putting back of saved
// ones, current on the waveform revision `revision` (-1: found on other audio).
struct ProjectFilesHost {
    ViewNavigation& view;
    WaveEdits& edits;
    AgentChoices& choices;
    RunningFlows& flows;
    PlaybackEngine& playback;
    std::function<ProjectFlags()> mixCheckFlags;
    std::function<void(QList<MixIssue> flags, int64_t revision)> restoreMixCheckFlags;
};

// Project files: saving the audio with the working state, and opening one to continue where the
// user left off. Both hold the busy gate for their whole run; a project open is an open like an
// audio file's (see AudioOpening): it replaces an older open, and nothing of the open mix is
// dropped before the project's audio has been decoded. GUI thread only.
class ProjectFiles : public QObject {
    Q_OBJECT

  public:
    ProjectFiles(AudioDocument& document, std::shared_ptr<HostBridge> bridge, AgentRuntime& agent,
                 AudioOpening& opening, NoticeSink& notices, ProjectFilesHost host,
                 QObject* parent = nullptr);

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
    // Takes the busy gate for a save, the refusal shown as a toast.
    Outcome<BusyGate::Hold> takeGate(AudioBusyState shown);
    Outcome<> fail(const QString& prefix, const QString& message, const QString& operation);
    // The working view as the project keeps it.
    ProjectView workingView() const;
    // Shows a project's view (held to its audio already) and fits it to the canvas; the playhead
    // goes to the edit cursor.
    void showProjectView(const ProjectView& view);

    AudioDocument& document_;
    std::shared_ptr<HostBridge> bridge_;
    AgentRuntime& agent_;
    AudioOpening& opening_;
    NoticeSink& notices_;
    ProjectFilesHost host_;
};

} // namespace morrowdale
