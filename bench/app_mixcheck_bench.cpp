// The mix check through the application state against the engine's own scan of the same mix,
// the longest gap of a 10 ms GUI-thread heartbeat while the scan runs, and the time to filter
// and list 2,000 flags. Then applying a fix to a stereo 44.1 kHz mix of the same length, its
// undo and its redo through the state (each until its outcome, and until every flow it started
// has ended) and a second fix, beside the engine steps they are made of and a whole reload of
// the player (what an apply used to wait for). The engine and the state run in processes of
// their own, so each peak memory is its own.
//
// Usage: app_mixcheck_bench [minutes] [apply]   (default 60; `apply`: the fix part alone)
#include "app/support/state_access.h"
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/audio_refresh.h"
#include "core/undo_coordinator.h"
#include "core/view_navigation.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "gui_heartbeat.h"
#include "host/host_bridge.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"
#include "support/mix_signals.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cmath>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace morrowdale;

namespace {

constexpr int kFlagCount = 2000;
constexpr int kListRepeats = 200;

void row(const char* op, const char* size, double seconds) {
    std::printf("%-44s %-14s %10.4f %10.0f\n", op, size, seconds, bench::peakMemoryMiB());
}

int engineOnly(const std::string& path) {
    QBHost host;
    host.openURL(path);
    size_t findings = 0;
    const double t = bench::timeSeconds([&] {
        const auto answer = host.scanMixProblems();
        findings = answer ? answer->size() : 0;
    });
    row("engine scan (QBHost)", "1 mix", t);
    std::printf("  %zu findings\n", findings);
    return 0;
}

int throughState(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(
        {[](const char*) { return std::optional<QByteArray>(); }, [] { return false; }});
    state.opening().open(QString::fromStdString(path));
    bench::pumpUntil([&] { return state.runningFlows() == 0; });

    bench::GuiHeartbeat heartbeat(10);
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    state.mixCheck().scanMix();
    bench::pumpUntil([&] { return !state.mixCheck().mixScanning(); });
    row("scanMix through AppEnvironment", "1 mix", clock.nsecsElapsed() / 1e9);
    std::printf("  %lld flags, longest heartbeat gap %lld ms%s\n",
                static_cast<long long>(state.mixCheck().mixIssues().size()),
                static_cast<long long>(heartbeat.longestMs()),
                state.mixCheck().mixScanError()
                    ? qPrintable(u" — "_qs + *state.mixCheck().mixScanError())
                    : "");

    // 2,000 flags of every kind, a third judged noise, through the user's filters.
    QList<MixIssue> flags;
    for (int i = 0; i < kFlagCount; ++i) {
        MixIssue issue;
        issue.kind = kAllMixIssueKinds[i % kAllMixIssueKinds.size()];
        issue.start = i * 1.5;
        issue.end = i * 1.5 + 1.0;
        issue.confidence = (i % 10) / 10.0;
        issue.note = u"a note of the usual length, 12.3 dB below"_qs;
        issue.noise = i % 3 == 0;
        flags.append(issue);
    }
    seedMixCheck(state).setMixIssues(flags);
    // The worst case: every flag passes the filters and is listed.
    state.mixCheck().setMixFilterLikelyOnly(false);
    state.mixCheck().setMixFilterNoise(MixNoiseFilter::all);
    state.mixCheck().setHiddenIssueKinds({});
    qsizetype listed = 0;
    const double t = bench::timeSeconds([&] {
        for (int r = 0; r < kListRepeats; ++r) {
            const QList<MixIssue> shown = state.mixCheck().filteredMixIssues();
            QStringList lines;
            lines.reserve(shown.size());
            for (const MixIssue& issue : shown) lines.append(MixIssueReport::line(issue));
            listed += lines.size();
        }
    });
    row("filter and list (one pass)", "2,000 flags", t / kListRepeats);
    std::printf("  %lld flags listed per pass\n", static_cast<long long>(listed / kListRepeats));
    return 0;
}

// Waits for the future on the GUI thread's loop; the seconds it took.
template <typename T> double awaitSeconds(QFuture<T> future) {
    QElapsedTimer clock;
    clock.start();
    bench::pumpUntil([&] { return future.isFinished(); });
    return clock.nsecsElapsed() / 1e9;
}

// Applying a fix, its undo and its redo on `path`; then the engine steps alone.
int applyFix(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(
        {[](const char*) { return std::optional<QByteArray>(); }, [] { return false; }});
    state.opening().open(QString::fromStdString(path));
    bench::pumpUntil(
        [&] { return state.runningFlows() == 0 && state.document().audio().has_value(); });
    const int64_t sr = state.document().audio()->sampleRate;
    const int64_t total = state.view().viewport().totalFrames;
    const auto settled = [&] {
        return state.runningFlows() == 0 && state.document().audioBusy().isIdle();
    };

    // A cut of eight seconds on the grid at `at`, as a proposal stands, applied.
    const auto applyCut = [&](const char* what, int64_t at) {
        ProposedCut cut;
        cut.issueID = QUuid::createUuid();
        cut.range = {at, at + 8 * sr};
        cut.beatsRemoved = 16;
        cut.onGrid = true;
        cut.mode = ProposedCut::Cut{};
        cut.revision = state.document().waveformRevision();
        seedMixCheck(state).setProposedCut(cut);
        QElapsedTimer clock;
        clock.start();
        auto applying = state.mixCheck().applyProposedCut();
        const Outcome<> applied = QCoro::waitFor(applying);
        const double applyOutcome = clock.nsecsElapsed() / 1e9;
        bench::pumpUntil(settled);
        row((std::string(what) + ": until its outcome").c_str(), "8 s cut", applyOutcome);
        row((std::string(what) + ": until its flows end").c_str(), "8 s cut",
            clock.nsecsElapsed() / 1e9);
        if (!applied) std::printf("  apply failed: %s\n", qPrintable(applied.text()));
    };
    // The first edit of an opened mix copies it whole for its undo; later ones share that copy.
    applyCut("apply a fix", total / 2);

    const auto timed = [&](const char* what, auto&& operation) {
        QElapsedTimer t;
        t.start();
        operation();
        bench::pumpUntil(
            [&] { return !state.document().audioBusy().isIdle() || state.runningFlows() == 0; });
        bench::pumpUntil([&] { return state.document().audioBusy().isIdle(); });
        const double busy = t.nsecsElapsed() / 1e9;
        bench::pumpUntil(settled);
        row((std::string(what) + ": until idle").c_str(), "8 s cut", busy);
        row((std::string(what) + ": until its flows end").c_str(), "8 s cut",
            t.nsecsElapsed() / 1e9);
    };
    timed("undo the fix", [&] { state.undo().undoEdit(); });
    std::printf("  flags, marks and proposal back: %s\n",
                state.mixCheck().proposedCut() ? "yes" : "no");
    timed("redo the fix", [&] { state.edits().redoEdit(); });
    applyCut("apply a second fix", total / 4);

    // Where the time goes: the engine's steps, and the player's reload an apply used to await.
    HostBridge& bridge = state.hostBridge();
    row("  engine: checkpoint", "1 mix", awaitSeconds(bridge.takeCheckpoint()));
    row("  engine: cut with crossfade", "8 s cut",
        awaitSeconds(bridge.cutWithCrossfade(total / 4, total / 4 + 8 * sr, sr / 50)));
    row("  engine: overview peaks", "65,536 bins",
        awaitSeconds(bridge.waveformPeaks(AudioRefresh::kOverviewBuckets)));
    QElapsedTimer clock;
    clock.start();
    auto reloading = state.refresh().reloadPlayback();
    QCoro::waitFor(reloading);
    row("  player: whole reload", "1 mix", clock.nsecsElapsed() / 1e9);
    return 0;
}

// A stereo 44.1 kHz mix: two detuned tones and a little noise on a 124 BPM pulse.
void writeStereoMix(const std::string& path, double seconds) {
    constexpr uint32_t kRate = 44100;
    const size_t frames = static_cast<size_t>(seconds * kRate);
    testaudio::PlanarChannels channels(2, std::vector<float>(frames));
    uint32_t noise = 12345;
    for (size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / kRate;
        const double pulse = std::fmod(t, 60.0 / 124.0) < 0.05 ? 0.5 : 0.1;
        noise = noise * 1664525u + 1013904223u;
        const float hiss = (static_cast<float>(noise >> 9) / 8388608.0f - 1.0f) * 0.02f;
        channels[0][f] = static_cast<float>(pulse * std::sin(2 * M_PI * 110.0 * t)) + hiss;
        channels[1][f] = static_cast<float>(pulse * std::sin(2 * M_PI * 110.5 * t)) - hiss;
    }
    testaudio::writeWav(path, channels, kRate);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--engine") return engineOnly(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--state") return throughState(argc, argv, argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--apply") return applyFix(argc, argv, argv[2]);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const bool applyOnly = argc > 2 && std::string(argv[2]) == "apply";
    testaudio::TempDir dir;
    const std::string self = argv[0];
    std::printf("%-44s %-14s %10s %10s\n", "operation", "input", "time s", "peak MiB");
    {
        const std::string stereo = dir.file("stereo mix.wav");
        writeStereoMix(stereo, minutes * 60.0);
        std::printf("%.0f min stereo 44100 Hz mix\n", minutes);
        std::fflush(stdout);
        const int status = std::system((self + " --apply '" + stereo + "'").c_str());
        std::remove(stereo.c_str());
        if (applyOnly) return status;
    }
    const std::string wav = dir.file("mix.wav");
    {
        testaudio::MixPlan plan;
        plan.seconds = minutes * 60.0;
        testaudio::writeWav(wav, testaudio::PlanarChannels{testaudio::plantedMix(plan)},
                            testaudio::kMixRate);
    }
    std::printf("%.0f min generated DJ mix, mono %u Hz, planted problems\n", minutes,
                testaudio::kMixRate);
    std::fflush(stdout);
    std::system((self + " --engine '" + wav + "'").c_str());
    std::fflush(stdout);
    return std::system((self + " --state '" + wav + "'").c_str());
}
