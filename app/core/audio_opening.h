#pragma once

#include "agent/agent_values.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/outcome.h"
#include "base/result.h"
#include "base/telemetry.h"
#include "base/track_metadata.h"
#include "host/busy_gate.h"

#include <QFuture>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

class AppEnvironment;

// Opening audio: the one road by which a file (or a project's audio) becomes the open mix. An
// open holds the busy gate from its call to its end, so no edit, save or export acts on audio the
// engine is about to replace; a newer open takes the gate over from an older one, which then
// gives up at its next step. Nothing of the open mix is dropped before the new audio has been
// decoded: a file that cannot be opened leaves the mix, its edits, flags and undo history as they
// were, and the error banner says why. Every open moves the waveform revision, so results
// computed on the previous audio are dropped where they arrive. GUI thread only.
class AudioOpening {
  public:
    // Removes, off the GUI thread, the working copies that processes which died left behind.
    explicit AudioOpening(AppEnvironment& env);
    ~AudioOpening();
    AudioOpening(const AudioOpening&) = delete;
    AudioOpening& operator=(const AudioOpening&) = delete;

    // Opens `filePath` as the mix; done once the audio is shown, the player holds it and the
    // agent has its session. Refused while a repair is spliced in or another audio operation
    // runs; failed (with the banner's text) when the file cannot be copied or decoded.
    QCoro::Task<Outcome<>> open(QString filePath);

    // The working copy of the open audio.
    const std::optional<QString>& stagedSessionURL() const { return stagedSessionURL_; }

    // --- Shared with the project open ---
    // What an open holds from its start to its end: the gate and its place among the opens.
    struct Admission {
        BusyGate::Hold hold;
        uint64_t request = 0;
    };
    // Takes the gate for a new open (over an older open), making every older open stale. A
    // refusal was shown to the user.
    Outcome<Admission> admit();
    bool isCurrent(uint64_t request) const { return requests_.isCurrent(request); }
    // Waits for the engine's decode of an earlier open; false when `request` became stale.
    QCoro::Task<bool> awaitEarlierDecode(uint64_t request);
    // The engine's decode of `path` (of the WAV inside it from `wavStartByte`), as the newest.
    QFuture<Result<AudioInfo>> decode(const QString& path, int64_t wavStartByte = 0);
    // The agent shows the file being decoded ("Decoding <name>").
    void beginLoading(const QString& shownURL);
    // An open that failed puts the agent back as it was before the opens began, unless a newer
    // open (`request` stale) shows its own file now.
    void endLoading(uint64_t request);
    // The new audio of open `request` replaces the open one: what belonged to the previous audio
    // goes and the waveform revision moves on. The banner of an earlier failure goes too, unless
    // a newer open (`request` stale) failed since.
    void dropPreviousAudio(uint64_t request);
    // Starts the overview, tempo, key and zone tasks, and returns the player's reload.
    QCoro::Task<> startBackgroundTasks(uint64_t session, int64_t sampleRate);
    void replaceStagedSessionFile(const QString& workingCopy);
    // The open audio has no working copy (the previous one is removed).
    void forgetStagedSessionFile();
    // Shows `prefix` + `message` in the error banner and returns it as a failure.
    Outcome<> fail(const QString& prefix, const QString& message);
    // The non-fatal record of a file that could not be opened (its extension, never its name).
    static void recordOpenFailure(const QString& chosen, const Telemetry::ErrorValue& error);

    static inline const QString kSupersededMessage =
        QStringLiteral("Another file was opened before this one was loaded.");
    static inline const QString kSpliceMessage =
        QStringLiteral("Nothing was opened: a transition is being spliced into the mix.");

  private:
    struct Staged {
        std::optional<QString> path;
        QString error;
    };
    // The copy runs off the GUI thread.
    static QFuture<Staged> stageWorkingCopy(const QString& chosen);
    void publishDecodedAudio(const AudioInfo& info, int64_t totalFrames, const QString& chosen,
                             const TrackMetadata& tags);

    AppEnvironment& env_;
    // Each open makes the older ones stale until they reach the engine.
    RequestGeneration requests_;
    // The engine's decode of the newest open, so a later open decodes only after it.
    std::optional<QFuture<Result<AudioInfo>>> decodeInFlight_;
    std::optional<QString> stagedSessionURL_;
    // The agent's state before the running opens began, put back when they all give up.
    std::optional<AgentState> agentBeforeLoading_;
};

} // namespace morrowdale
