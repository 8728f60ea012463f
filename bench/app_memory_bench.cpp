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
#include "core/audio_opening.h"
#include "core/project_files.h"
#include "document/audio_document.h"
#include "gui_heartbeat.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "scan/scan_timeline.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

using namespace morrowdale;

namespace {

namespace scan = quillbarrow::scan;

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

// The resident memory read every few milliseconds on a thread of its own while a scan runs,
// with the spans the scan records: which stages ran when it was highest.
class PeakStages {
  public:
    PeakStages() {
        scan::setScanTimeline(&timeline_);
        sampler_ = std::thread([this] {
            while (!done_.load()) {
                const double t =
                    std::chrono::duration<double>(scan::ScanTimeline::Clock::now() - origin_)
                        .count();
                samples_.emplace_back(t, bench::residentMemoryMiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PeakStages() { stop(); }

    // Stops sampling and prints the highest reading and the stages running then.
    void report() {
        stop();
        if (samples_.empty()) return;
        const auto peak = *std::max_element(samples_.begin(), samples_.end(),
                                            [](auto a, auto b) { return a.second < b.second; });
        std::printf("  highest %.0f MiB at %.2f s; running then:", peak.second, peak.first);
        std::vector<std::string> open;
        for (const auto& e : timeline_.entries())
            if (e.start <= peak.first && peak.first < e.end &&
                std::find(open.begin(), open.end(), e.name) == open.end())
                open.push_back(e.name);
        for (const auto& name : open) std::printf(" [%s]", name.c_str());
        std::printf("%s\n", open.empty() ? " no scan stage" : "");
    }

  private:
    void stop() {
        if (!sampler_.joinable()) return;
        done_.store(true);
        sampler_.join();
        scan::setScanTimeline(nullptr);
    }

    scan::ScanTimeline timeline_; // installed before origin_ is read: both count from here on
    scan::ScanTimeline::Clock::time_point origin_ = scan::ScanTimeline::Clock::now();
    std::vector<std::pair<double, double>> samples_; // seconds, MiB resident
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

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
    PeakStages stages;
    state.mixCheck().scanMix();
    bench::pumpUntil([&] { return !state.mixCheck().mixScanning() && state.runningFlows() == 0; });
    const double afterCheck = bench::peakMemoryMiB();
    std::printf("%-44s %9.2f s %8.0f MiB peak, %6.0f MiB now\n", "mix check",
                clock.nsecsElapsed() / 1e9, afterCheck, bench::residentMemoryMiB());
    stages.report();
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
