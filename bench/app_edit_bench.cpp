// Wave edits on a long mix through the application state: a 10 s cut, its undo and redo, and peak
// memory once the engine holds 8 checkpoints, with the steps of one more undo. (Project save and
// open: app_project_bench.)
//
// Usage: app_edit_bench [minutes]   (default 60; an hour peaks at about 4 GB, and its checkpoints
// write about 1.3 GB to the private temporary folder: run it under `flock /work/heavy.lock`)
#include "agent/agent_state_publisher.h"
#include "app_bench_environment.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/audio_refresh.h"
#include "core/undo_coordinator.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "host/host_bridge.h"
#include "playback/playback_engine.h"
#include "support/test_audio.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace morrowdale;

namespace {

constexpr int64_t kCutSeconds = 10;

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void row(const char* op, double seconds) {
    std::printf("%-52s %9.3f %10.0f\n", op, seconds, bench::peakMemoryMiB());
    std::fflush(stdout);
}

// Seconds from `start()` until the state's audio operation and its follow-up flows have ended.
double timed(AppEnvironment& state, const std::function<void()>& start) {
    return bench::timeSeconds([&] {
        start();
        pumpUntil(
            [&] { return state.document().audioBusy().isIdle() && state.runningFlows() == 0; });
    });
}

void reportError(const AppEnvironment& state) {
    if (state.publisher().lastError())
        std::printf("error: %s\n", qPrintable(*state.publisher().lastError()));
}

int throughState(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(bench::quietEnvironment());
    state.opening().open(QString::fromStdString(path));
    pumpUntil([&] { return state.runningFlows() == 0; });
    row("open (reference)", 0.0);
    const int64_t rate = state.document().audio()->sampleRate;
    const int64_t middle = state.view().viewport().totalFrames / 2;

    state.view().setSelection(WaveformSelection{middle, middle + kCutSeconds * rate});
    row("cut 10 s", timed(state, [&] { state.edits().cutSelection(); }));
    row("undo the cut", timed(state, [&] { state.undo().undoEdit(); }));
    row("redo the cut", timed(state, [&] { state.edits().redoEdit(); }));
    // Each edit, undo and redo took a checkpoint: five more cuts fill the engine's eight.
    for (int i = 0; i < 5; ++i) {
        state.view().setSelection(WaveformSelection{rate * i, rate * (i + 1)});
        timed(state, [&] { state.edits().cutSelection(); });
    }
    row("5 more 1 s cuts: 8 checkpoints held", 0.0);
    reportError(state);

    // Where an undo's time goes, step by step, on one more 10 s cut: the checkpoint it takes
    // (shared with the cut's), the rollback over the cut, the overview, and the player following
    // with the 10 s alone; a whole refill of the player for comparison. A rollback to the
    // checkpoint taken after the cut then puts everything back as it was.
    state.view().setSelection(WaveformSelection{middle, middle + kCutSeconds * rate});
    timed(state, [&] { state.edits().cutSelection(); });
    HostBridge& bridge = state.hostBridge();
    const int64_t beforeCut = state.edits().waveformUndoStack().last().checkpointID;
    int64_t afterCut = 0;
    row("  engine: take a checkpoint", bench::timeSeconds([&] {
            auto taking = bridge.takeCheckpoint();
            pumpUntil([&] { return taking.isFinished(); });
            afterCut = taking.result().value();
        }));
    QBFrameSplice change;
    row("  engine: roll back over the cut", bench::timeSeconds([&] {
            auto rolling = bridge.rollbackSplicing(beforeCut);
            pumpUntil([&] { return rolling.isFinished(); });
            if (rolling.result()) change = rolling.result().value();
        }));
    row("  engine: overview peaks", bench::timeSeconds([&] {
            auto peaks = bridge.waveformPeaks(AudioRefresh::kOverviewBuckets);
            pumpUntil([&] { return peaks.isFinished(); });
        }));
    row("  player follows with the changed frames", bench::timeSeconds([&] {
            auto copying = bridge.copyFrames(change.from, change.from + change.inserted);
            pumpUntil([&] { return copying.isFinished(); });
            const ByteBlock block = copying.result().value();
            const auto* first = reinterpret_cast<const float*>(block->data() + 16);
            const float* samples[] = {first, first + change.inserted};
            state.playback().replaceFrames(change.from, change.from + change.removed, samples,
                                           change.inserted);
        }));
    row("  player refilled from the engine (for comparison)", bench::timeSeconds([&] {
            bool done = false;
            QCoro::connect(state.refresh().reloadPlayback(), &app, [&] { done = true; });
            pumpUntil([&] { return done; });
        }));
    {
        auto back = bridge.rollback(afterCut);
        pumpUntil([&] { return back.isFinished(); });
        bool done = false;
        QCoro::connect(state.refresh().reloadPlayback(), &app, [&] { done = true; });
        pumpUntil([&] { return done; });
    }

    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--state") return throughState(argc, argv, argv[2]);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    testaudio::writeWav(wav, testaudio::noise(0.2, frames, 2), rate, testaudio::WavFormat::Pcm16);
    std::printf("%.0f min of 44.1 kHz stereo\n", minutes);
    std::printf("%-52s %9s %10s\n", "operation", "time s", "peak MiB");
    std::fflush(stdout);
    const std::string self = argv[0];
    return std::system((self + " --state '" + wav + "'").c_str());
}
