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
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentChoices;
class AgentRuntime;
class AgentStatePublisher;
class AudioDocument;
class AudioRefresh;
class Audition;
class BackgroundAnalysis;
class HostBridge;
class NoticeSink;
class RunningFlows;
class ViewNavigation;
class WaveEdits;

// What an open uses of the application besides the audio document, the engine, the agent and
// the notices: the view and edit history new audio starts afresh, the agent's goal and budget,
// the running flows, the background tasks and player reload of new audio, the audition (an open
// waits while a repair is spliced in); and from the root, the provider setting as it stands (the
// first open without a model hints at connecting one) and the reset of what belonged to the
// previous audio (its flags, repairs and auditions).
struct AudioOpeningHost {
    ViewNavigation& view;
    WaveEdits& edits;
    AgentChoices& choices;
    RunningFlows& flows;
    BackgroundAnalysis& analysis;
    AudioRefresh& refresh;
    const Audition& audition;
    std::function<bool()> readProviderConfigured;
    std::function<void()> resetForNewAudio;
};

// Opening audio: the one road by which a file (or a project's audio) becomes the open mix. An
// open holds the busy gate from its call to its end, so no edit, save or export acts on audio the
// engine is about to replace; a newer open takes the gate over from an older one, which then
// gives up at its next step. Nothing of the open mix is dropped before the new audio has been
// decoded: a file that cannot be opened leaves the mix, its edits, flags and undo history as they
// were, and the error banner says why. Every open moves the waveform revision, so results
// computed on the previous audio are dropped where they arrive. GUI thread only.
class AudioOpening : public QObject {
    Q_OBJECT

  public:
    // Removes, off the GUI thread, the working copies that processes which died left behind.
    AudioOpening(AudioDocument& document, std::shared_ptr<HostBridge> bridge, AgentRuntime& agent,
                 AgentStatePublisher& publisher, NoticeSink& notices, AudioOpeningHost host,
                 QObject* parent = nullptr);
    ~AudioOpening() override;

    // Opens `filePath` as the mix; done once the audio is shown, the player holds it and the
    // agent has its session. Refused while a repair is spliced in or another audio operation
    // runs; failed (with the banner's text) when the file cannot be copied or decoded.
    QCoro::Task<Outcome<>> open(QString filePath);

    // The working copy of the open audio.
    const std::optional<QString>& stagedSessionURL() const { return stagedSessionURL_; }

    // Each audio the engine took in makes the flows of the audio before it stale: a flow keeps
    // the session it started in and drops its result when that is no longer the current one.
    uint64_t audioSession() const { return sessions_.current(); }
    bool isCurrentAudio(uint64_t session) const { return sessions_.isCurrent(session); }
    // The engine decoded new audio: the flows of the audio before it are stale.
    uint64_t beginAudioSession() { return sessions_.next(); }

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
    // New audio has nothing to undo and nothing unsaved.
    void startEditHistoryAfresh();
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
    // The working copy of `chosen`, made off the GUI thread.
    static QFuture<Result<QString, Failure>> stageWorkingCopy(const QString& chosen);
    void publishDecodedAudio(const AudioInfo& info, int64_t totalFrames, const QString& chosen,
                             const TrackMetadata& tags);
    // The view of new audio of `totalFrames`: all of it at a first zoom (the view fits it to its
    // real width), no selection, the cursor at its start.
    void showNewAudio(int64_t totalFrames);

    AudioDocument& document_;
    std::shared_ptr<HostBridge> bridge_;
    AgentRuntime& agent_;
    AgentStatePublisher& publisher_;
    NoticeSink& notices_;
    AudioOpeningHost host_;
    // Each open makes the older ones stale until they reach the engine.
    RequestGeneration requests_;
    RequestGeneration sessions_;
    // The engine's decode of the newest open, so a later open decodes only after it.
    std::optional<QFuture<Result<AudioInfo>>> decodeInFlight_;
    std::optional<QString> stagedSessionURL_;
    // The agent's state before the running opens began, put back when they all give up.
    std::optional<AgentState> agentBeforeLoading_;
    // The hint to connect a model is given once: the AI column keeps offering it after that.
    bool connectHintGiven_ = false;
};

} // namespace morrowdale
