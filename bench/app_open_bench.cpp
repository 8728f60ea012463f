// Opening one hour of 44.1 kHz stereo through the application state, step by step, with the
// longest gap of a 10 ms GUI-thread heartbeat during the open and during an export, and peak
// memory beside the engine's own open of the same file.
//
// Usage: app_open_bench [minutes]   (default 60)
//        app_open_bench --state FILE: the same through the application state on a file of your
//        own (an hour of real music, say); --engine FILE: the engine's own open of it
#include "agent/agent_state_publisher.h"
#include "app_bench_environment.h"
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "core/app_environment.h"
#include "core/audio_export.h"
#include "core/audio_opening.h"
#include "document/audio_document.h"
#include "gui_heartbeat.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace morrowdale;

namespace {

// The blocks a file holds that no other name shares (a hard link shares them all).
long long ownBlocksKiB(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return info.st_nlink > 1 ? 0 : (long long)info.st_blocks / 2;
}

void row(const char* op, double seconds) {
    std::printf("%-48s %9.3f %10.0f\n", op, seconds, bench::peakMemoryMiB());
}

int engineOnly(const std::string& path) {
    QBHost host;
    const double t = bench::timeSeconds([&] { host.openURL(path); });
    std::printf("%-48s %9.3f %10.0f\n", "engine open (QBHost, own process)", t,
                bench::peakMemoryMiB());
    return 0;
}

int throughState(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(bench::quietEnvironment());
    bench::GuiHeartbeat heartbeat(10);
    QElapsedTimer clock;
    double audioAt = -1, peaksAt = -1, bpmAt = -1, keyAt = -1, zonesAt = -1, playerAt = -1,
           metricsAt = -1;
    // Resident memory as each holder of the audio takes its part: the engine's decoded audio,
    // then the player's.
    double audioMiB = 0, playerMiB = 0;
    QObject::connect(&state.document(), &AudioDocument::audioChanged, [&] {
        if (state.document().audio()) {
            audioAt = clock.nsecsElapsed() / 1e9;
            audioMiB = bench::residentMemoryMiB();
        }
    });
    QObject::connect(&state.document(), &AudioDocument::waveformChanged,
                     [&] { peaksAt = clock.nsecsElapsed() / 1e9; });
    QObject::connect(&state.analysis(), &TrackAnalysis::bpmChanged, [&](double bpm) {
        if (bpm > 0) bpmAt = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&state.analysis(), &TrackAnalysis::keyChanged, [&](auto key) {
        if (key) keyAt = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&state.analysis(), &TrackAnalysis::keyZonesChanged, [&](const auto& zones) {
        if (!zones.isEmpty()) zonesAt = clock.nsecsElapsed() / 1e9;
    });

    QObject::connect(&state.publisher(), &AgentStatePublisher::currentMetricsChanged, [&] {
        if (state.publisher().currentMetrics() && metricsAt < 0)
            metricsAt = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&state.playback(), &PlaybackEngine::totalFramesChanged, [&](qint64 frames) {
        if (frames > 0) {
            playerAt = clock.nsecsElapsed() / 1e9;
            playerMiB = bench::residentMemoryMiB();
        }
    });

    heartbeat.start();
    clock.start();
    state.opening().open(QString::fromStdString(path));
    bench::pumpUntil([&] { return state.runningFlows() == 0; });
    const double all = clock.nsecsElapsed() / 1e9;
    const qint64 openGap = qint64(heartbeat.longestMs());
    row("  audio info published (copy + decode)", audioAt);
    row("  overview peaks (65,536 buckets)", peaksAt);
    row("  tempo", bpmAt);
    row("  key", keyAt);
    row("  tempo and key zones", zonesAt);
    row("  playback buffer loaded", playerAt);
    row("  loudness and level metrics shown", metricsAt);
    row("open through AppEnvironment, all published", all);
    std::printf("%-48s %9lld ms\n", "longest heartbeat gap during open", (long long)openGap);
    std::printf("%-48s %9.0f MiB\n", "resident when the audio info was published", audioMiB);
    std::printf("%-48s %9.0f MiB\n", "resident when the player was loaded", playerMiB);
    // The working copy is on disk: what the private (often RAM-backed) folder holds is small.
    if (const auto copy = state.opening().stagedSessionURL()) {
        std::printf("working copy: %s\n", qPrintable(*copy));
        std::printf("%-48s %9lld KiB\n", "working copy's own blocks (0 when linked)",
                    (long long)ownBlocksKiB(*copy));
    }

    const QString out = QString::fromStdString(path) + u".export.wav"_qs;
    heartbeat.start();
    clock.restart();
    state.audioExport().exportAudio(
        out, ExportOptions::forGoalTarget(AgentGoal::Target::club, ExportOptions::Format::wav, 0));
    bench::pumpUntil(
        [&] { return state.document().audioBusy().isIdle() && state.runningFlows() == 0; });
    row("export WAV 24-bit through AppEnvironment", clock.nsecsElapsed() / 1e9);
    std::printf("%-48s %9lld ms\n", "longest heartbeat gap during export",
                (long long)heartbeat.longestMs());
    if (state.publisher().lastError())
        std::printf("error: %s\n", qPrintable(*state.publisher().lastError()));
    std::remove(out.toStdString().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--engine") return engineOnly(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--state") return throughState(argc, argv, argv[2]);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    bench::writeClickedNoiseWav(wav, frames, rate);
    std::printf("%.0f min of 44.1 kHz stereo, 16-bit WAV\n", minutes);
    std::printf("%-48s %9s %10s\n", "operation", "time s", "peak MiB");
    std::fflush(stdout);
    const std::string self = argv[0];
    std::system((self + " --engine '" + wav + "'").c_str());
    std::fflush(stdout);
    return std::system((self + " --state '" + wav + "'").c_str());
}
