#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace morrowdale {

class AgentChoices;
class AgentRuntime;
class AgentStatePublisher;
class AppAgentHost;
class AudioChanges;
class AudioDocument;
class AudioExport;
class AudioOpening;
class AudioRefresh;
class Audition;
class BackgroundAnalysis;
class HostBridge;
class LLMProvider;
class MasteringAgent;
class MixCheckSession;
class Notices;
class PlaybackEngine;
class ProjectFiles;
class RepairSession;
class RunningFlows;
class StudioState;
class TrackAnalysis;
class TransitionStudio;
class UndoCoordinator;
class ViewNavigation;
class WaveEdits;

// The composition root: built once on the GUI thread for the life of the process, it builds the
// engine bridge, the model provider, the shared audio document and the features, wires each to
// what it needs (through the feature's own narrow host or parts) and hands them out. Views, the
// control port and tests bind to the features; the root itself holds no state of its own beyond
// what start-up read.
class AppEnvironment : public QObject {
    Q_OBJECT

  public:
    // What start-up reads besides the settings; tests give their own.
    struct Environment {
        std::function<std::optional<QByteArray>(const char* name)> variable;
        std::function<bool()> isProviderConfigured;
        static Environment process();
    };

    explicit AppEnvironment(Environment environment = Environment::process(),
                            QObject* parent = nullptr);
    ~AppEnvironment() override;

    // What this state was started with; the shell reads the control port's setting from it.
    const Environment& environment() const { return environment_; }

    // --- The engine, the model and the shared services ---
    HostBridge& hostBridge() const { return *hostBridge_; }
    LLMProvider& llm() const { return *llm_; }
    // The loaded audio, its source, overview and revision, and the busy gate (see AudioDocument).
    AudioDocument& document() const { return *document_; }
    // The toast and the error banner every operation shows (see Notices).
    Notices& notices() const { return *notices_; }
    // Flows still running (tests and the benchmark wait for zero).
    int runningFlows() const;

    // --- The features ---
    // The one road by which a file or a project's audio becomes the open mix.
    AudioOpening& opening() const { return *opening_; }
    ProjectFiles& projects() const { return *projectFiles_; }
    ViewNavigation& view() const { return *view_; }
    WaveEdits& edits() const { return *edits_; }
    // The one Undo of wave edits and agent steps.
    UndoCoordinator& undo() const { return *undo_; }
    // The one road of every engine edit: the revision moves once and the features that follow
    // the audio hear what moved where.
    AudioChanges& changes() const { return *changes_; }
    // The overview, length and player brought back in line after the engine's audio changed.
    AudioRefresh& refresh() const { return *refresh_; }
    // The player of the mix.
    PlaybackEngine& playback() const { return *playback_; }
    // The track's tempo and key, and their zones.
    TrackAnalysis& analysis() const { return *analysis_; }
    AudioExport& audioExport() const { return *audioExport_; }
    MixCheckSession& mixCheck() const { return *mixCheck_; }
    // The auditions of fixes and repairs, and the transition being worked on.
    Audition& audition() const { return *audition_; }
    RepairSession& repair() const { return *repair_; }
    StudioState& studio() const { return *studio_; }
    TransitionStudio& transitionStudio() const { return *transitionStudio_; }
    // The mastering agent: its panel's operations and switches, its runtime, its published state
    // and the user's choices (goal, budget, edited parameters).
    MasteringAgent& agent() const { return *agent_; }
    AgentRuntime& runtime() const { return *runtime_; }
    AgentStatePublisher& publisher() const { return *publisher_; }
    AgentChoices& agentChoices() const { return *agentChoices_; }

    // Forgets what belonged to the previous audio: flags, previews, repairs.
    void resetForNewAudio();
    // The length of the open audio in seconds (0 without audio).
    double durationSeconds() const;

  private:
    // Builds the features in order, each timed in the log.
    void build();
    // The ties between features that neither owns: what a change of one asks of another.
    void wire();

    Environment environment_;
    std::shared_ptr<HostBridge> hostBridge_;
    std::shared_ptr<LLMProvider> llm_;
    std::unique_ptr<AppAgentHost> agentHost_; // before the runtime, which holds it
    std::unique_ptr<AgentRuntime> runtime_;
    std::unique_ptr<AudioOpening> opening_;
    std::unique_ptr<ProjectFiles> projectFiles_;
    // Children, built in this order.
    AudioDocument* document_ = nullptr;
    RunningFlows* flows_ = nullptr;
    Audition* audition_ = nullptr;
    TrackAnalysis* analysis_ = nullptr;
    StudioState* studio_ = nullptr;
    AgentChoices* agentChoices_ = nullptr;
    AgentStatePublisher* publisher_ = nullptr;
    Notices* notices_ = nullptr;
    PlaybackEngine* playback_ = nullptr;
    ViewNavigation* view_ = nullptr;
    AudioRefresh* refresh_ = nullptr;
    BackgroundAnalysis* backgroundAnalysis_ = nullptr;
    WaveEdits* edits_ = nullptr;
    AudioChanges* changes_ = nullptr;
    AudioExport* audioExport_ = nullptr;
    MixCheckSession* mixCheck_ = nullptr;
    RepairSession* repair_ = nullptr;
    MasteringAgent* agent_ = nullptr;
    UndoCoordinator* undo_ = nullptr;
    TransitionStudio* transitionStudio_ = nullptr;
};

} // namespace morrowdale
