// The mastering agent's own work around a turn on a long mix, apart from the model and the tool:
// the waveform descriptor, the snapshot, the prompt, the validation of a plan, the dispatch of a
// step (less the engine's tool time) and the session save; and the longest stall of the GUI
// thread while a step applies and a decision turn follows.
//
// Usage: app_agent_bench [minutes]   (default 60; an hour needs about 4 GB: run it under
// `flock /work/heavy.lock`)
//
// The model is the scripted provider (no network); the step is a loudness normalisation of the
// whole mix. Rows: wall milliseconds of each piece, median of several runs where it repeats.
#include "agent/agent_prompts.h"
#include "agent/agent_request.h"
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "agent/persisted_session.h"
#include "agent/schema_validator.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "document/audio_document.h"
#include "gui_heartbeat.h"
#include "host/host_bridge.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace morrowdale;

namespace {

constexpr int kRuns = 9;
constexpr int kHistoryEntries = 40;

const QByteArray kOverview = R"({"narrative": "Long and quiet.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14, "true_peak_db": -1},
  "rationale": "Level."},
 {"toolID": "finalize_session", "params": {}, "rationale": "Export."}]})";

template <typename F> double medianMs(F&& f) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void row(const char* what, double ms) {
    std::printf("%-56s %9.2f ms\n", what, ms);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const size_t frames = size_t(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    {
        auto audio = testaudio::noise(0.05, frames, 2);
        testaudio::writeWav(wav, audio, rate, testaudio::WavFormat::Pcm16);
    }
    std::printf("%.0f min of 44.1 kHz stereo\n", minutes);

    AppEnvironment state({[](const char* name) -> std::optional<QByteArray> {
                              if (QByteArray(name) == "QUILLBARROW_MOCK_LLM")
                                  return QByteArray(R"([{"decision": {"kind": "continue_plan"}}])");
                              if (QByteArray(name) == "QUILLBARROW_MOCK_SET_OVERVIEW")
                                  return kOverview;
                              return std::nullopt;
                          },
                          [] { return true; }});
    state.opening().open(QString::fromStdString(wav));
    bench::pumpUntil([&] {
        return std::holds_alternative<agent_state::WaitingUserApproval>(
                   state.publisher().state()) &&
               state.document().audioBusy().isIdle() && state.runningFlows() == 0;
    });
    const Metrics metrics = *state.publisher().currentMetrics();

    // The pieces, each on its own.
    HostBridge& bridge = state.hostBridge();
    row("waveform descriptor (64 buckets from the engine)", medianMs([&] {
            auto peaks = bridge.waveformPeaks(64);
            peaks.waitForFinished();
        }));
    AgentRequest request;
    request.turn = 7;
    request.currentMetrics = metrics;
    for (int i = 0; i < kHistoryEntries; ++i)
        request.history.append({i,
                                u"apply_eq_cut"_qs,
                                {{u"freq"_qs, 3000}, {u"q"_qs, 1.2}, {u"gain"_qs, -3}},
                                metrics,
                                metrics,
                                AgentHistoryEntry::Outcome::committed});
    request.waveform = AgentWaveformDescriptor{44100, int64_t(frames), 64, QList<double>(64, -0.5),
                                               QList<double>(64, 0.5)};
    QString snapshot;
    row("snapshot written (40 history entries)",
        medianMs([&] { snapshot = *writeSnapshot(toJSON(request)); }));
    row("decision prompt composed", medianMs([&] {
            (void)AgentPrompts::decisionUserMessage(
                7, AgentPrompts::goalLine(request.goal), AgentPrompts::metricsTable(metrics),
                u"turn 6 apply_eq_cut → committed"_qs, snapshot);
        }));
    row("every catalogue tool validated once", medianMs([&] {
            for (const ToolDefinition& t : ToolDefinition::catalogue())
                (void)SchemaValidator::validate(t.id, QMap<QString, double>{{u"freq"_qs, 900}});
        }));
    PersistedSession record;
    record.sourceURL = QString::fromStdString(wav);
    record.turns = historyJSON(request.history);
    record.createdAt = record.updatedAt = QDateTime::currentDateTimeUtc();
    row("session record saved", medianMs([&] { PersistedSession::save(record); }));

    // A whole approval with its decision turn, against the tool's own time.
    bench::GuiHeartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer total;
    total.start();
    auto approving = state.runtime().approve(std::nullopt, 0, 0, true);
    QCoro::waitFor(std::move(approving));
    const double totalMs = double(total.nsecsElapsed()) / 1e6;
    row("approve + decision turn, wall", totalMs);
    row("longest GUI-thread stall meanwhile", heartbeat.longestMs());
    if (state.publisher().lastError())
        std::printf("error: %s\n", qPrintable(*state.publisher().lastError()));
    std::printf("steps applied: %lld\n", static_cast<long long>(state.runtime().history().size()));
    return 0;
}
