// Start-up of the application: the shared objects and the features built in order (each timed in
// the log), and the ties between features that neither of them owns.
#include "core/app_environment.h"

#include "agent/agent_choices.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/mock_llm_provider.h"
#include "base/app_logger.h"
#include "base/frame_range.h"
#include "base/running_flows.h"
#include "core/app_agent_host.h"
#include "core/audio_changes.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "core/audio_refresh.h"
#include "core/background_analysis.h"
#include "core/mastering_agent.h"
#include "core/notices.h"
#include "core/project_files.h"
#include "core/transition_studio.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_router.h"
#include "mixcheck/audition.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "studio/studio_state.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

namespace morrowdale {

namespace {

double secondsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The scripted model automation asks for, or the router over the configured providers.
std::shared_ptr<LLMProvider> makeProvider(const AppEnvironment::Environment& environment) {
    auto script = environment.variable("QUILLBARROW_MOCK_LLM");
    if (!script) return std::make_shared<LLMRouter>();
    auto mock =
        MockLLMProvider::make(*script, environment.variable("QUILLBARROW_MOCK_SET_OVERVIEW"));
    if (mock) {
        AppLogger::app.info(
            QString::asprintf("  using MockLLMProvider (%ld bytes)", long(script->size())));
        return std::move(mock).value();
    }
    const QString& error = mock.error().text;
    // Automation asked for a script: falling back to a real model could spend money.
    AppLogger::app.error(u"QUILLBARROW_MOCK_LLM cannot be read ("_qs + error +
                         u"): every model turn will fail"_qs);
    return MockLLMProvider::failing(u"The scripted replies could not be read: "_qs + error);
}

} // namespace

AppEnvironment::Environment AppEnvironment::Environment::process() {
    return {[](const char* name) -> std::optional<QByteArray> {
                if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
                return qgetenv(name);
            },
            [] { return llmkind::isCurrentConfigured(); }};
}

AppEnvironment::AppEnvironment(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    build();
    wire();
}

AppEnvironment::~AppEnvironment() {
    // Nothing the environment started may still run in the engine once the process ends.
    if (hostBridge_) hostBridge_->finishWork();
}

void AppEnvironment::build() {
    agentChoices_ = new AgentChoices(this);
    document_ = new AudioDocument(this);
    BusyGate& gate = document_->busyGate();
    flows_ = new RunningFlows(this);
    audition_ = new Audition(gate,
                             {[this] { return view_->viewport().totalFrames; },
                              [this](int64_t f) { view_->setEditCursorFrame(f); }},
                             this);
    analysis_ = new TrackAnalysis(this);
    studio_ = new StudioState(this);

    QElapsedTimer total;
    total.start();
    AppLogger::app.info(u"AppEnvironment.init begin"_qs);
    hostBridge_ = std::make_shared<HostBridge>();
    AppLogger::app.info(QString::asprintf("  HostBridge %.2fs", secondsSince(total)));

    QElapsedTimer mark;
    mark.start();
    llm_ = makeProvider(environment_);
    AppLogger::app.info(QString::asprintf("  LLMProvider %.2fs", secondsSince(mark)));

    mark.restart();
    publisher_ = new AgentStatePublisher(this);
    AppLogger::app.info(QString::asprintf("  Publisher %.2fs", secondsSince(mark)));
    notices_ = new Notices(*publisher_, this);

    mark.restart();
    // The agent asks for the readiness it published, which follows the settings.
    agentHost_ =
        std::make_unique<AppAgentHost>(gate, [this] { return agent_->isProviderConfigured(); });
    runtime_ = std::make_unique<AgentRuntime>(hostBridge_, llm_, publisher_, agentHost_.get());
    AppLogger::app.info(QString::asprintf("  AgentRuntime %.2fs", secondsSince(mark)));

    mark.restart();
    playback_ = new PlaybackEngine(this);
    AppLogger::app.info(QString::asprintf("  PlaybackEngine %.2fs", secondsSince(mark)));
    view_ = new ViewNavigation(*document_, hostBridge_, *playback_, *analysis_, *flows_, this);
    // The open audio's session is the opening's, built below once what it resets exists.
    const auto isCurrentAudio = [this](uint64_t session) {
        return opening_->isCurrentAudio(session);
    };
    refresh_ = new AudioRefresh({*document_, hostBridge_, *playback_, *notices_,
                                 [this] { return opening_->audioSession(); }, isCurrentAudio},
                                this);
    backgroundAnalysis_ = new BackgroundAnalysis(
        {*document_, hostBridge_, *analysis_, *notices_, *flows_, isCurrentAudio,
         [this](const Metrics& metrics) { publisher_->setCurrentMetrics(metrics); }},
        this);
    // The wave edits' own changes go down the edit road too, which pushes onto their stacks.
    edits_ = new WaveEdits(
        {*document_, hostBridge_, *playback_, *view_, *refresh_, *notices_, *flows_,
         [this](AudioChange change) { return changes_->announce(std::move(change)); }},
        this);
    changes_ = new AudioChanges(
        {*document_, hostBridge_, *view_, *playback_, *edits_, *refresh_, *flows_}, this);
    audioExport_ = new AudioExport(
        {*document_, hostBridge_, *view_, *agentChoices_, *notices_, *flows_}, this);
    const auto isOpeningAudio = [this] { return document_->loadingAudio(); };
    transitionStudio_ = new TransitionStudio(
        {*studio_, *document_, hostBridge_, *playback_, *audition_, *analysis_, *notices_, *flows_,
         [this] { return view_->viewport().totalFrames; }, isOpeningAudio},
        this);
    const MixCheckHost mixHost{*document_, *view_, *changes_, *notices_, *flows_};
    mixCheck_ =
        new MixCheckSession(mixHost, hostBridge_, gate, *playback_, *audition_, *analysis_, this);
    repair_ = new RepairSession({mixHost, *audition_, *playback_, gate, *analysis_, isOpeningAudio},
                                hostBridge_, this);
    undo_ = new UndoCoordinator(
        {*edits_, *runtime_, *publisher_, *view_, *audition_, gate, *notices_, *flows_, *changes_},
        this);
    agent_ = new MasteringAgent(
        {*runtime_, *publisher_, *agentChoices_, *document_, *view_, *edits_, *audition_, *changes_,
         *notices_, *flows_, environment_.isProviderConfigured,
         environment_.variable("QUILLBARROW_FORCE_AUTO_REFRESH").has_value()},
        this);

    opening_ = std::make_unique<AudioOpening>(
        *document_, hostBridge_, *runtime_, *publisher_, *notices_,
        AudioOpeningHost{*view_, *edits_, *agentChoices_, *flows_, *backgroundAnalysis_, *refresh_,
                         *audition_, environment_.isProviderConfigured,
                         [this] { resetForNewAudio(); }});
    projectFiles_ = std::make_unique<ProjectFiles>(
        *document_, hostBridge_, *runtime_, *opening_, *notices_,
        ProjectFilesHost{*view_, *edits_, *agentChoices_, *flows_, *playback_,
                         [this] {
                             return ProjectFlags{mixCheck_->mixIssues(),
                                                 mixCheck_->mixScanRevision() ==
                                                     document_->waveformRevision()};
                         },
                         [this](QList<MixIssue> flags, int64_t revision) {
                             mixCheck_->restoreFlags(std::move(flags), revision);
                         }});
    AppLogger::app.info(QString::asprintf("AppEnvironment.init total %.2fs", secondsSince(total)));
}

void AppEnvironment::wire() {
    // The features that follow the audio, in the order they hear each edit of the edit road:
    // the mix check's per-step state and proposal, then the repairs' matches.
    changes_->followNow(
        [this](const AudioChange& change) { mixCheck_->followAudioChange(change); });
    changes_->follow(
        [this](const AudioChange& change) { return repair_->followAudioChange(change); });
    // A clip the application hands on (a drop, the studio's rendering) becomes a repair.
    connect(transitionStudio_, &TransitionStudio::transitionRepairRecordingReady, repair_,
            [this](const QString& path) { repair_->addRecording(path); });
    // One audition at a time: none outlives a change of the mix.
    connect(document_, &AudioDocument::waveformRevisionChanged, repair_,
            [this] { repair_->stopAuditionOnRevisionChange(); });

    // The agent's finalize step exports to the automation target's folder or the default one.
    QPointer<AppEnvironment> self(this);
    runtime_->finalizeExportHandler = [self](const QMap<QString, double>& parameters) {
        std::optional<QString> folder;
        if (auto target = self->environment_.variable("QUILLBARROW_EXPORT_TARGET"))
            folder = QFileInfo(QString::fromUtf8(*target)).absolutePath();
        return self->audioExport_->exportAfterFinalize(
            parameters, self->agentChoices_->goal().target, std::move(folder));
    };
}

int AppEnvironment::runningFlows() const {
    return flows_->count();
}

void AppEnvironment::resetForNewAudio() {
    mixCheck_->restoreFlags({}, -1);
    audition_->stopTransitionPreview();
    audition_->setTransitionHighlight(std::nullopt);
    repair_->forgetAll();
}

double AppEnvironment::durationSeconds() const {
    if (!document_->audio() || document_->audio()->sampleRate < 1) return 0.0;
    return secondsAt(view_->viewport().totalFrames, document_->audio()->sampleRate);
}

} // namespace morrowdale
