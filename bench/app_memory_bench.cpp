// Memory of a long mix through the application state: peak resident memory after opening a
// 44.1 kHz stereo 16-bit WAV and running the mix check, then what a project save adds, each in a
// process of its own; and what the private temporary folder (RAM-backed on most desktops) and
// the working folder hold meanwhile.
//
// Usage: app_memory_bench [minutes]   (default 60)
#include "app_bench_environment.h"
#include "base/private_temp_dir.h"
#include "bench_support.h"
#include "core/app_environment.h"
#include "gui_heartbeat.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

using namespace morrowdale;

namespace {

// The blocks the files under `folder` take that no other name shares, in MiB.
double ownMiBUnder(const QString& folder) {
    double kib = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();) {
        struct stat info {};
        if (::stat(QFile::encodeName(it.next()).constData(), &info) == 0 && info.st_nlink == 1)
            kib += double(info.st_blocks) / 2;
    }
    return kib / 1024;
}

int throughState(int argc, char** argv, const std::string& path) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(bench::quietEnvironment());
    QElapsedTimer clock;
    clock.start();
    state.opening().open(QString::fromStdString(path));
    bench::pumpUntil([&] { return state.runningFlows() == 0; });
    std::printf("%-44s %9.2f s %8.0f MiB peak, %6.0f MiB now\n", "open (all published)",
                clock.nsecsElapsed() / 1e9, bench::peakMemoryMiB(), bench::residentMemoryMiB());
    std::printf("  the player keeps %s\n",
                state.playback().masterBuffer() ? "a copy of its own" : "no copy (engine audio)");

    clock.restart();
    state.mixCheck().scanMix();
    bench::pumpUntil([&] { return !state.mixCheck().mixScanning() && state.runningFlows() == 0; });
    const double afterCheck = bench::peakMemoryMiB();
    std::printf("%-44s %9.2f s %8.0f MiB peak, %6.0f MiB now\n", "mix check",
                clock.nsecsElapsed() / 1e9, afterCheck, bench::residentMemoryMiB());
    std::printf("  %lld flags\n", static_cast<long long>(state.mixCheck().mixIssues().size()));
    std::printf("%-44s %9.0f MiB\n", "private temporary folder holds",
                ownMiBUnder(privateTempDirPath()));
    if (const auto working = ensureWorkingDir())
        std::printf("%-44s %9.0f MiB (%s)\n", "working folder holds", ownMiBUnder(*working),
                    qPrintable(*working));

    const QString project = QString::fromStdString(path) + u".mdproj"_qs;
    const double beforeSave = bench::residentMemoryMiB();
    bench::resetPeakMemory();
    clock.restart();
    state.projects().save(project);
    bench::pumpUntil(
        [&] { return state.runningFlows() == 0 && state.document().audioBusy().isIdle(); });
    const double saving = bench::peakMemorySinceResetMiB();
    std::printf("%-44s %9.2f s %8.0f MiB peak, adds %5.0f MiB\n", "project save",
                clock.nsecsElapsed() / 1e9, saving, std::max(0.0, saving - afterCheck));
    std::printf("  %.0f MiB over the %.0f MiB resident before the save\n", saving - beforeSave,
                beforeSave);
    std::printf("  %.0f MiB written\n", double(QFile(project).size()) / (1 << 20));
    QFile::remove(project);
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
    bench::writeClickedNoiseWav(wav, frames, rate);
    std::printf("%.0f min of 44.1 kHz stereo, 16-bit WAV (%.0f MiB; float audio %.0f MiB)\n",
                minutes, double(frames) * 4 / (1 << 20), double(frames) * 8 / (1 << 20));
    std::fflush(stdout);
    return std::system((std::string(argv[0]) + " --state '" + wav + "'").c_str());
}
