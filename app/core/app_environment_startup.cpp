// Start-up of the application state: initial values from the settings and the environment, the
// owned objects built in order (each timed in the log), and the subscriptions that keep the state
// consistent afterwards.
#include "core/app_environment.h"

#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/mock_llm_provider.h"
#include "agent/tool_catalogue.h"
#include "base/app_logger.h"
#include "base/app_settings.h"
#include "core/app_agent_host.h"
#include "core/app_opening_host.h"
#include "core/feature_hosts.h"
#include "core/notices.h"
#include "core/operation_support.h"
#include "core/provider_settings_reactions.h"
#include "core/running_flows.h"
#include "core/undo_coordinator.h"
#include "export/export_folder.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_router.h"
#include "llm/llm_settings_notifier.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "studio/studio_state.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace morrowdale {

namespace {

// Builds the application state and wires it together. The constructor creates the owned objects in
// dependency order, since most take references or pointers to earlier ones, and then installs the
// subscriptions, which also create the repair session, the undo coordinator and the provider
// reactions. From then on control arrives through signals and handlers: a new mix revision reaches
// the repairs, a changed goal reaches the agent runtime, and the agent's published state is turned
// into the busy state shown by the document's gate. The agent's finalize step comes back here to
// export a file.
const QString kAutoRefreshKey = u"quillbarrow.agent.autoRefreshAfterApply"_qs;

// Connects `signal` so that every change after this one reaches `handler`.
template <typename Sender, typename Signal, typename Handler>
void onChange(Sender* sender, Signal signal, Handler handler) {
    // The sender is also the context object, so the connection ends with the sender. Connecting
    // delivers nothing for the present value; a handler that needs it has to be called once by
    // hand.
    QObject::connect(sender, signal, sender, handler);
}

} // namespace

// Tells an unset variable (nullopt) from one that is set but empty (an empty byte array). The
// constructor takes these two functions as a value, so another source can stand in for the process
// environment.
AppEnvironment::Environment AppEnvironment::Environment::process() {
    return {[](const char* name) -> std::optional<QByteArray> {
                if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
                return qgetenv(name);
            },
            [] { return llmkind::isCurrentConfigured(); }};
}

// The order of the statements matters: objects are handed on by reference or raw pointer, so each
// must exist before the line that dereferences it. Closures that read a member through `this` may
// be made earlier, as long as they are not called before that member is set.
AppEnvironment::AppEnvironment(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Initial values that read the settings and the environment.
    isProviderConfigured_ = environment_.isProviderConfigured();
    // Assigned directly, before persistSettingsOnChange connects the change signal, so reading the
    // setting does not write it back.
    autoRefreshAfterApply_ = loadAutoRefreshAfterApply();
    document_ = new AudioDocument(this);
    // Borrowed from the document, which owns the gate; the pointer is valid just as long as
    // document_ is.
    busyGate_ = &document_->busyGate();
    flows_ = new RunningFlows(this);
    // Both closures go through view_, which is created much further down, so the audition must not
    // call them during construction.
    audition_ = new Audition(*busyGate_,
                             {[this] { return view_->viewport().totalFrames; },
                              [this](int64_t f) { view_->setEditCursorFrame(f); }},
                             this);
    analysis_ = new TrackAnalysis(this);
    studio_ = new StudioState(this);

    // Started after the small objects above, so the logged total leaves them out. The bridge comes
    // straight after, which is why its own figure can be read from this timer.
    QElapsedTimer total;
    total.start();
    AppLogger::app.info(u"AppEnvironment.init begin"_qs);

    hostBridge_ = std::make_shared<HostBridge>();
    AppLogger::app.info(QString::asprintf("  HostBridge %.2fs", secondsSince(total)));

    QElapsedTimer mark;
    mark.start();
    std::shared_ptr<LLMProvider> llm;
    // If the variable is set, both branches below fill llm, with the scripted provider or with one
    // that fails. The router further down is therefore reached only when the variable is unset.
    if (auto script = environment_.variable("QUILLBARROW_MOCK_LLM")) {
        auto mock =
            MockLLMProvider::make(*script, environment_.variable("QUILLBARROW_MOCK_SET_OVERVIEW"));
        if (mock) {
            AppLogger::app.info(
                QString::asprintf("  using MockLLMProvider (%ld bytes)", long(script->size())));
            llm = std::move(mock).value();
        } else {
            const QString& error = mock.error().text;
            // Automation asked for a script: falling back to a real model could spend money.
            AppLogger::app.error(u"QUILLBARROW_MOCK_LLM cannot be read ("_qs + error +
                                 u"): every model turn will fail"_qs);
            llm = MockLLMProvider::failing(u"The scripted replies could not be read: "_qs + error);
        }
    }
    if (!llm) llm = std::make_shared<LLMRouter>();
    AppLogger::app.info(QString::asprintf("  LLMProvider %.2fs", secondsSince(mark)));

    mark.restart();
    auto* publisher = new AgentStatePublisher(this);
    AppLogger::app.info(QString::asprintf("  Publisher %.2fs", secondsSince(mark)));

    // The members are set before Notices is built, because it takes *publisher_ by reference.
    llm_ = std::move(llm);
    publisher_ = publisher;
    notices_ = new Notices(*publisher_, this);

    mark.restart();
    // The runtime gets a bare pointer to this host, so agentHost_ keeps the ownership and has to
    // exist first. The host receives a state that is still being built: view_ and edits_ are not
    // set yet.
    agentHost_ = std::make_unique<AppAgentHost>(*this);
    runtime_ = std::make_unique<AgentRuntime>(hostBridge_, llm_, publisher_, agentHost_.get());
    openingHost_ = std::make_shared<OpeningHost>(*this);
    // AudioOpening takes the runtime, the publisher and the opening host by reference, and
    // ProjectFiles below takes the opening in turn. Swapping these statements would dereference
    // empty pointers.
    opening_ = std::make_unique<AudioOpening>(*document_, hostBridge_, *runtime_, *publisher_,
                                              *openingHost_);
    projectFiles_ = std::make_unique<ProjectFiles>(*document_, hostBridge_, *runtime_, *opening_,
                                                   *openingHost_);
    AppLogger::app.info(QString::asprintf("  AgentRuntime %.2fs", secondsSince(mark)));

    mark.restart();
    playback_ = new PlaybackEngine(this);
    AppLogger::app.info(QString::asprintf("  PlaybackEngine %.2fs", secondsSince(mark)));
    view_ = new ViewNavigation(*document_, hostBridge_, *playback_, *analysis_, *flows_, this);
    // One bundle serves both the wave edits host and the mix check host. Its two functions return
    // the task of a refresh or a reload, so the caller decides whether to await it.
    const HostServices services{*notices_, *flows_, [this] { return refreshWaveform(); },
                                [this] { return reloadPlayback(); }};
    editsHost_ = std::make_unique<AppWaveEditsHost>(services);
    edits_ = new WaveEdits(*document_, hostBridge_, *playback_, *view_, *editsHost_, this);
    mixCheckHost_ = std::make_unique<AppMixCheckHost>(*document_, *view_, *edits_, services);
    exportHost_ = std::make_unique<AppExportHost>(*view_, *notices_, *flows_);
    audioExport_ = new AudioExport(*document_, hostBridge_, *exportHost_, this);
    // Needs studio_, audition_ and playback_, since it connects their signals at once.
    installStudioSubscriptions();

    AppLogger::app.info(QString::asprintf("AppEnvironment.init total %.2fs", secondsSince(total)));

    // The agent's finalize step exports through this state, on the GUI thread, while it exists.
    QPointer<AppEnvironment> self(this);
    runtime_->finalizeExportHandler = [self](const QMap<QString, double>& parameters) {
        return self->exportAfterFinalize(parameters);
    };
    // Comes last because it passes on edits_, view_, mixCheckHost_ and runtime_ by reference.
    installSubscriptions();
}

// The presence of the variable decides, not its value: setting it to 0 also turns the refresh on.
// Without it the stored setting applies, and a setting that was never stored counts as off.
bool AppEnvironment::loadAutoRefreshAfterApply() const {
    if (environment_.variable("QUILLBARROW_FORCE_AUTO_REFRESH")) return true;
    return AppSettings().boolValue(kAutoRefreshKey).value_or(false);
}

// Besides connecting signals, this creates repair_, undo_ and providerReactions_. The first
// handler reads repair_ when it runs, so the revision must not change before the session is built
// below. That handler is connected before the one that stops auditions, and Qt calls direct
// connections in that order.
void AppEnvironment::installSubscriptions() {
    // Repairs follow each new revision of the mix.
    onChange(document_, &AudioDocument::waveformRevisionChanged,
             [this] { repair_->followRevision(document_->waveformRevision()); });
    persistSettingsOnChange();
    // The repair session below takes *mixCheck_ by reference, so that pointer has to be set by the
    // end of this call.
    installMixCheckSubscriptions();
    repair_ = new RepairSession(
        {*mixCheckHost_, *mixCheck_, *audition_, *playback_, *busyGate_, *analysis_,
         [this] { return std::holds_alternative<agent_state::LoadingAudio>(publisher_->state()); },
         [this](int64_t checkpointID) { edits_->noteReleasedCheckpoint(checkpointID); }},
        hostBridge_, this);
    // Set only now because it leads to repair_. It links the edits back to the repairs: when a
    // splice is undone or redone, the repair with that ID is told which way it went.
    editsHost_->followRestoredSpliceHandler = [this](const QUuid& repairID, bool undo) {
        repair_->followRestoredSplice(repairID, undo);
    };
    undo_ = new UndoCoordinator(
        {*edits_, *runtime_, *publisher_, *view_, *audition_, *busyGate_, *notices_, *flows_,
         [this](QCoro::Task<> work) { return refreshAfter(std::move(work)); }},
        this);
    // A fix moves the ready repairs with the mix.
    mixCheck_->setRepairRows(repair_);
    // A clip the application hands on (a drop, the studio's rendering) becomes a repair.
    connect(this, &AppEnvironment::transitionRepairRecordingReady, repair_,
            [this](const QString& path) { repair_->addRecording(path); });
    // One audition at a time: none outlives a change of the mix.
    connect(document_, &AudioDocument::waveformRevisionChanged, repair_,
            [this] { repair_->stopAuditionOnRevisionChange(); });
    // A changed provider setting may make the selected provider ready or not.
    providerReactions_ = new ProviderSettingsReactions(
        *publisher_, [this] { return document_->audio().has_value(); }, this);
    providerReactions_->retryLastAgentAction = [this] { retryLastAgentAction(); };
    providerReactions_->reAnalyze = [this] { reAnalyze(); };
    // The setting is read afresh and stored first, so the reactions are handed the same value that
    // the rest of the state now shows.
    connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange, this, [this] {
        setIsProviderConfigured(environment_.isProviderConfigured());
        providerReactions_->providerSettingsChanged(isProviderConfigured_);
    });
    connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didValidateKey,
            providerReactions_, &ProviderSettingsReactions::retryAfterKeyValidation);

    // The agent's tool progress, carried to the GUI thread value by value.
    QPointer<AppEnvironment> self(this);
    // The handler may run away from the GUI thread, so it only posts the number. The application
    // object is the context of the queued call, and self is tested inside it, because the state
    // can be destroyed between posting and running.
    runtime_->applyProgressHandler = [self](double progress) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, progress] {
                if (self) self->updateApplyProgress(progress);
            },
            Qt::QueuedConnection);
    };

    // The goal reaches the agent without repeats of an equal goal.
    auto lastGoal = std::make_shared<AgentGoal>(agentChoices_->goal());
    // lastGoal starts as the present goal, so the start-up value is not sent as a change. It is
    // updated before goalDidChange runs, so a further signal raised during that call is compared
    // with the new goal.
    onChange(agentChoices_, &AgentChoices::goalChanged, [this, lastGoal] {
        if (agentChoices_->goal() == *lastGoal) return;
        *lastGoal = agentChoices_->goal();
        goalDidChange(agentChoices_->goal());
    });
    // Both signals lead to the same function because the busy state depends on both values: a
    // requested plan reads as a refresh if a plan exists and as a new analysis if none does.
    connect(publisher_, &AgentStatePublisher::stateChanged, this,
            &AppEnvironment::syncBusyStateWithAgent);
    connect(publisher_, &AgentStatePublisher::currentPlanChanged, this,
            &AppEnvironment::syncBusyStateWithAgent);
    // The current values are delivered once: at start-up they change nothing.
    syncBusyStateWithAgent();
}

void AppEnvironment::persistSettingsOnChange() {
    // Only later changes are written: the values read at start-up are never written back.
    onChange(this, &AppEnvironment::autoRefreshAfterApplyChanged,
             [this] { AppSettings().setBool(kAutoRefreshKey, autoRefreshAfterApply_); });
}

// Without audio there is no plan to switch, so the call ends here; the goal itself stays in
// agentChoices_. In the log a target of -14 reads "-14.0 LUFS", and a goal without a loudness
// reads "custom".
void AppEnvironment::goalDidChange(const AgentGoal& goal) {
    if (!document_->audio()) return;
    const QString loudness =
        goal.targetLUFS ? QString::asprintf("%.1f LUFS", *goal.targetLUFS) : u"custom"_qs;
    AppLogger::app.info(u"[quillbarrow] goal changed → "_qs + targetText(goal.target) + u" ("_qs +
                        loudness + u")"_qs);
    start(runtime_->switchTarget(goal));
}

void AppEnvironment::syncBusyStateWithAgent() {
    using namespace agent_state;
    const AgentState& state = publisher_->state();
    // Agent states not named below leave this default-constructed value, which then replaces
    // whatever agent state the gate was showing.
    AudioBusyState next;
    if (std::holds_alternative<RequestingPlan>(state)) {
        next = publisher_->currentPlan() ? AudioBusyState::refreshingPlan()
                                         : AudioBusyState::reAnalyzing();
    } else if (const auto* applying = std::get_if<ApplyingTool>(&state)) {
        next = AudioBusyState::applyingKeepingStart(
            document_->audioBusy(), u"Applying "_qs + toolDisplayName(applying->toolID) + u"…"_qs);
    } else if (std::holds_alternative<StepCommitted>(state)) {
        next = AudioBusyState::refreshingPlan();
    } else if (std::holds_alternative<RollingBack>(state)) {
        next = AudioBusyState::applyingKeepingStart(document_->audioBusy(), u"Rolling back…"_qs);
    } else if (std::holds_alternative<AnalyzingBaseline>(state)) {
        next = AudioBusyState::analyzingMetrics();
    }
    // Shown beside the gate: the agent's state never releases an operation's hold.
    const bool locking =
        std::holds_alternative<ApplyingTool>(state) || std::holds_alternative<RollingBack>(state);
    // Locking is true just while a tool is applied or rolled back. A plan request or a baseline
    // analysis is shown without it.
    busyGate_->showAgentState(std::move(next), locking);
}

void AppEnvironment::updateApplyProgress(double progress) {
    busyGate_->updateAgentApplyProgress(progress);
}

// Runs as a coroutine, so the parameters are taken by value and live in its frame. Success returns
// the file path with an empty text; failure returns no path and a reason.
QCoro::Task<FinalizeExportOutcome>
AppEnvironment::exportAfterFinalize(QMap<QString, double> parameters) {
    const RunningFlow running(*flows_);
    QPointer<AppEnvironment> self(this);
    const int64_t rate = document_->audio() ? document_->audio()->sampleRate : 48000;
    const ExportOptions options =
        ExportOptions::fromToolParameters(parameters, agentChoices_->goal().target, rate);
    // The variable names a file, of which only the directory counts: /tmp/out/mix.wav gives
    // /tmp/out. The file name comes from audioExport_ further down.
    QString folder;
    if (auto target = environment_.variable("QUILLBARROW_EXPORT_TARGET"))
        folder = QFileInfo(QString::fromUtf8(*target)).absolutePath();
    else
        folder = defaultExportFolder(document_->sourceURL());
    // QFileInfo also reports a missing folder as not writable, so that case takes the fallback
    // folder too.
    if (!QFileInfo(folder).isWritable()) folder = unstoredExportFolder(document_->sourceURL());
    const bool mp3 = options.format == ExportOptions::Format::mp3;
    const QString file =
        folder + u"/"_qs + audioExport_->defaultExportFileName(mp3 ? u"mp3"_qs : u"wav"_qs);
    AppLogger::ui.info(u"finalize step approved → export "_qs + (mp3 ? u"MP3"_qs : u"WAV"_qs) +
                       u" to "_qs + file);
    auto exporting = audioExport_->exportWhenIdle(file, options);
    const Outcome<> exported = co_await exporting;
    // The state may have been destroyed during the wait. This test has to precede any use of a
    // member; `file` and `exported` are locals and stay valid.
    if (!self) co_return FinalizeExportOutcome{std::nullopt, u"The window closed."_qs};
    if (!exported.isDone())
        co_return FinalizeExportOutcome{
            std::nullopt, exported.text().isEmpty() ? u"no file was written."_qs : exported.text()};
    co_return FinalizeExportOutcome{file, QString()};
}

} // namespace morrowdale
