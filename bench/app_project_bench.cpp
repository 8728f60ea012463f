// Project files on a long mix through the application state: saving the project, and opening it
// again, beside the engine's own open of the project's audio in a fresh process. Each row gives
// the wall time, the processor time of all threads and the peak memory; the lines of the
// application log then tell where the time went step by step.
//
// Usage: app_project_bench [minutes]   (default 60; an hour needs about 8 GB: run it under
// `flock /work/heavy.lock`)
//
// The state holds eight checkpoints (eight 1 s cuts) before the save and each open, as after a
// working session: the open has to let them go. The open is timed twice: right after the save,
// and with the project's pages dropped from the cache first, as a project saved on another day
// opens. The log lines "[project] save" and "[project] open" (morrowdale.log in the private
// temporary folder) give the steps of each.
#include "agent/agent_state_publisher.h"
#include "app/support/state_access.h"
#include "app_bench_environment.h"
#include "base/app_logger.h"
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "core/project_file.h"
#include "core/project_files.h"
#include "core/wave_edits.h"
#include "document/audio_document.h"
#include "document/view_navigation.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace morrowdale;

namespace {

double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void row(const char* op, double wall, double cpu) {
    std::printf("%-52s %9.3f %9.3f %10.0f\n", op, wall, cpu, bench::peakMemoryMiB());
    std::fflush(stdout);
}

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void reportError(const AppEnvironment& state) {
    if (state.publisher().lastError())
        std::printf("error: %s\n", qPrintable(*state.publisher().lastError()));
}

// Eight 1 s cuts: the engine then holds eight checkpoints, which an open lets go.
void eightCuts(AppEnvironment& state) {
    const int64_t rate = state.document().audio()->sampleRate;
    for (int i = 0; i < 8; ++i) {
        state.view().setSelection(WaveformSelection{rate * i, rate * (i + 1)});
        state.edits().cutSelection();
        pumpUntil(
            [&] { return state.document().audioBusy().isIdle() && state.runningFlows() == 0; });
    }
}

// Drops a file's pages from the page cache (written back first).
void dropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Times one project open: until the audio is published, and until every flow it started ended.
void openProject(AppEnvironment& state, const QString& file, const char* label) {
    QElapsedTimer clock;
    double shownAt = -1;
    double shownCpu = 0;
    const double cpu0 = processorSeconds();
    seed(state).setAudio(std::nullopt); // so the open's own publication is seen
    auto connection = QObject::connect(&state.document(), &AudioDocument::audioChanged, [&] {
        if (state.document().audio() && shownAt < 0) {
            shownAt = clock.nsecsElapsed() / 1e9;
            shownCpu = processorSeconds() - cpu0;
        }
    });
    clock.start();
    state.projects().open(file);
    pumpUntil([&] { return state.runningFlows() == 0; });
    QObject::disconnect(connection);
    row((std::string("open project, ") + label + ": audio shown").c_str(), shownAt, shownCpu);
    row((std::string("open project, ") + label + ": peaks, analysis, player").c_str(),
        clock.nsecsElapsed() / 1e9, processorSeconds() - cpu0);
    reportError(state);
}

int throughState(int argc, char** argv, const std::string& path, const std::string& project) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    AppEnvironment state(bench::quietEnvironment());
    state.opening().open(QString::fromStdString(path));
    pumpUntil([&] { return state.runningFlows() == 0; });
    eightCuts(state);
    row("opened, 8 cuts: 8 checkpoints held", 0.0, 0.0);
    reportError(state);

    const QString file = QString::fromStdString(project);
    QElapsedTimer clock;
    double cpu0 = processorSeconds();
    clock.start();
    state.projects().save(file);
    pumpUntil([&] { return state.document().audioBusy().isIdle() && state.runningFlows() == 0; });
    row("save project (32-bit float audio)", clock.nsecsElapsed() / 1e9, processorSeconds() - cpu0);
    reportError(state);

    openProject(state, file, "just saved");
    eightCuts(state);
    dropFromCache(project);
    openProject(state, file, "out of the cache");
    AppLogger::flush();
    return 0;
}

// The engine alone opening the project's audio as a WAV file of its own (in the page cache).
int engineOnly(const std::string& path) {
    QBHost host;
    const double cpu0 = processorSeconds();
    const double t = bench::timeSeconds([&] { (void)host.openURL(path); });
    row("engine open of the project's audio (own process)", t, processorSeconds() - cpu0);
    return 0;
}

// The audio block of a project file as a WAV file of its own, for the engine-only reference.
void extractAudio(const std::string& project, const std::string& wav) {
    QFile file(QString::fromStdString(project));
    file.open(QIODevice::ReadOnly);
    auto decoded = ProjectFile::decode(file.readAll());
    QFile out(QString::fromStdString(wav));
    out.open(QIODevice::WriteOnly);
    out.write(decoded.value().audio);
}

// The reference a save is held to: the same bytes written by cp and synced to the disk.
void copyWithSync(const std::string& project, const std::string& copy) {
    const std::string command = "cp '" + project + "' '" + copy + "' && sync '" + copy + "'";
    const double t = bench::timeSeconds([&] { (void)std::system(command.c_str()); });
    row("cp of the project file + sync (the save's reference)", t, 0.0);
    std::remove(copy.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--engine") return engineOnly(argv[2]);
    if (argc > 3 && std::string(argv[1]) == "--state")
        return throughState(argc, argv, argv[2], argv[3]);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    const std::string project = dir.file("mix.mdproj");
    testaudio::writeWav(wav, testaudio::noise(0.2, frames, 2), rate, testaudio::WavFormat::Pcm16);
    std::printf("%.0f min of 44.1 kHz stereo\n", minutes);
    std::printf("%-52s %9s %9s %10s\n", "operation", "wall s", "cpu s", "peak MiB");
    std::fflush(stdout);
    const std::string self = argv[0];
    const int status = std::system((self + " --state '" + wav + "' '" + project + "'").c_str());
    copyWithSync(project, dir.file("copy.mdproj"));
    const std::string audio = dir.file("project-audio.wav");
    extractAudio(project, audio);
    std::system((self + " --engine '" + audio + "'").c_str());
    std::printf(
        "targets: save <= 1.5x the cp + sync; open (audio shown) <= the engine's open + 1 s\n");
    return status;
}
