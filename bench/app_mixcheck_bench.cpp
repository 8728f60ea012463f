// The mix check through the application state against the engine's own scan of the same mix,
// the longest gap of a 10 ms GUI-thread heartbeat while the scan runs, and the time to filter
// and list 2,000 flags. The engine and the state run in processes of their own, so each peak
// memory is its own.
//
// Usage: app_mixcheck_bench [minutes]   (default 60)
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "core/app_environment.h"
#include "host/host_bridge.h"
#include "gui_heartbeat.h"
#include "mixcheck/mix_issue_report.h"
#include "support/mix_signals.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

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
    // The same scan at the priority the bridge gives long work: on a busy machine this is the
    // fair reference for the scan through the state.
    HostBridge::lowerThisThreadsPriority();
    const double lowered = bench::timeSeconds([&] { host.scanMixProblems(); });
    row("engine scan (QBHost) at background priority", "1 mix", lowered);
    return 0;
}

int throughState(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(
        {[](const char*) { return std::optional<QByteArray>(); }, [] { return false; }});
    state.openAudio(QString::fromStdString(path));
    bench::pumpUntil([&] { return state.runningFlows() == 0; });

    bench::GuiHeartbeat heartbeat(10);
    heartbeat.start();
    QElapsedTimer clock;
    clock.start();
    state.scanMix();
    bench::pumpUntil([&] { return !state.mixScanning(); });
    row("scanMix through AppEnvironment", "1 mix", clock.nsecsElapsed() / 1e9);
    std::printf("  %lld flags, longest heartbeat gap %lld ms%s\n",
                static_cast<long long>(state.mixIssues().size()),
                static_cast<long long>(heartbeat.longestMs()),
                state.mixScanError() ? qPrintable(u" — "_qs + *state.mixScanError()) : "");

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
    state.setMixIssues(flags);
    // The worst case: every flag passes the filters and is listed.
    state.setMixFilterLikelyOnly(false);
    state.setMixFilterNoise(MixNoiseFilter::all);
    state.setHiddenIssueKinds({});
    qsizetype listed = 0;
    const double t = bench::timeSeconds([&] {
        for (int r = 0; r < kListRepeats; ++r) {
            const QList<MixIssue> shown = state.filteredMixIssues();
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

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--engine") return engineOnly(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--state") return throughState(argc, argv, argv[2]);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    {
        testaudio::MixPlan plan;
        plan.seconds = minutes * 60.0;
        testaudio::writeWav(wav, testaudio::PlanarChannels{testaudio::plantedMix(plan)},
                            testaudio::kMixRate);
    }
    std::printf("%.0f min generated DJ mix, mono %u Hz, planted problems\n", minutes,
                testaudio::kMixRate);
    std::printf("%-44s %-14s %10s %10s\n", "operation", "input", "time s", "peak MiB");
    std::fflush(stdout);
    const std::string self = argv[0];
    std::system((self + " --engine '" + wav + "'").c_str());
    std::fflush(stdout);
    return std::system((self + " --state '" + wav + "'").c_str());
}
