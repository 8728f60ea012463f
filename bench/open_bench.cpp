// Opening one hour of audio and the core edits on it: open (WAV 16-bit, FLAC, MP3) cold and
// warm beside FFmpeg's own decoding of the same file, the mono analysis buffer, cut and paste in
// the middle, checkpoint and rollback, and peak memory while the hour is open.
//
// Usage: open_bench [minutes]   (default 60)
//        open_bench --first-open [minutes] [runs]: only the first open in a fresh process, as
//        whole processes timed against FFmpeg's (to f32le and to its null muxer), interleaved,
//        the best of `runs` (default 3) in wall and in processor seconds (user + system)
//        open_bench --first-open-files WAV FLAC MP3 [runs]: the same on files of your own (an
//        hour of real music, say)
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "model/pcm_block.h"
#include "support/test_audio.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void row(const char* op, const std::string& input, double seconds, double audioSeconds) {
    std::printf("%-52s %-16s %9.3f %10.0f %10.0f\n", op, input.c_str(), seconds,
                audioSeconds / seconds, bench::peakMemoryMiB());
}

double ffmpegDecode(const std::string& path) {
    const std::string cmd = "ffmpeg -v quiet -i '" + path + "' -f f32le -y /dev/null";
    return bench::timeSeconds([&] {
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "ffmpeg failed on %s\n", path.c_str());
    });
}

} // namespace

// Run in a fresh process so the generation of the test file does not count: open one file,
// print the peak memory beside the decoded audio's size.
int memoryOnly(const std::string& path) {
    QBHost host;
    if (!host.openURL(path)) return 1;
    const double decodedMiB = static_cast<double>(host.totalFrames()) * 2 * 4 / 1048576.0;
    const double monoMiB = static_cast<double>(host.totalFrames()) / 4.0 * 4 / 1048576.0;
    std::printf("%-52s %-16s peak %.0f MiB = %.2f x (decoded %.0f MiB + mono %.0f MiB)\n",
                "memory with the hour open", "", bench::peakMemoryMiB(),
                bench::peakMemoryMiB() / (decodedMiB + monoMiB), decodedMiB, monoMiB);
    return 0;
}

// The whole first-open process: open one file and end.
int openOnly(const std::string& path) {
    QBHost host;
    return host.openURL(path) ? 0 : 1;
}

// Processor seconds (user + system) of the waited-for child processes so far.
double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage() {
    double load[1] = {0.0};
    return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

// Runs a whole process; keeps the best wall and processor time of its runs.
void timeProcess(const std::string& cmd, Timing& best) {
    const double cpuBefore = childCpuSeconds();
    const double wall = bench::timeSeconds([&] { testaudio::run(cmd); });
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, childCpuSeconds() - cpuBefore);
}

// Each file opened by a fresh process of this program and decoded by FFmpeg in turn, `runs` times.
void compareFirstOpens(const char* self,
                       const std::vector<std::pair<std::string, std::string>>& files,
                       const std::string& input, int runs) {
    std::printf("first open in a fresh process, %s, best of %d, whole processes interleaved; "
                "load average %.1f\n",
                input.c_str(), runs, loadAverage());
    std::printf("%-10s | %-24s | %-24s | %-24s | %s\n", "format", "open: wall s, cpu s",
                "ffmpeg f32le: wall, cpu", "ffmpeg null: wall, cpu",
                "open / f32le (wall, cpu); targets <= 1.0, <= 1.5");
    for (const auto& [name, path] : files) {
        Timing ours, f32le, null;
        const std::string cmd = "'" + std::string(self) + "' --open-only '" + path + "'";
        for (int r = 0; r < runs; ++r) {
            timeProcess(cmd, ours);
            timeProcess("ffmpeg -v error -i '" + path + "' -f f32le -y /dev/null", f32le);
            timeProcess("ffmpeg -v error -i '" + path + "' -f null -", null);
        }
        std::printf("%-10s | %10.3f %12.3f | %10.3f %12.3f | %10.3f %12.3f | %.2f, %.2f\n",
                    name.c_str(), ours.wall, ours.cpu, f32le.wall, f32le.cpu, null.wall, null.cpu,
                    ours.wall / f32le.wall, ours.cpu / f32le.cpu);
        std::fflush(stdout);
    }
    std::printf("load average at the end %.1f\n", loadAverage());
}

// One hour (or `minutes`) as 16-bit WAV, FLAC and MP3, compared as above.
int firstOpen(const char* self, double minutes, int runs) {
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav"), flac = dir.file("mix.flac"),
                      mp3 = dir.file("mix.mp3");
    {
        auto audio = testaudio::noise(0.25, frames, 2);
        const auto tone = testaudio::sine(110.0, 0.4, rate, frames, 1);
        for (auto& ch : audio)
            for (size_t i = 0; i < frames; ++i) ch[i] += tone[0][i];
        testaudio::writeWav(wav, audio, rate, testaudio::WavFormat::Pcm16);
    }
    testaudio::run("flac -s -f -o '" + flac + "' '" + wav + "'");
    testaudio::run("lame --quiet -b 192 '" + wav + "' '" + mp3 + "'");
    compareFirstOpens(self, {{"WAV 16-bit", wav}, {"FLAC", flac}, {"MP3 192k", mp3}},
                      std::to_string(static_cast<int>(minutes)) + " min 44.1 kHz stereo", runs);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--memory") return memoryOnly(argv[2]);
    if (argc > 2 && std::string(argv[1]) == "--open-only") return openOnly(argv[2]);
    if (argc > 4 && std::string(argv[1]) == "--first-open-files") {
        compareFirstOpens(argv[0], {{"WAV", argv[2]}, {"FLAC", argv[3]}, {"MP3", argv[4]}},
                          "the files given", argc > 5 ? std::atoi(argv[5]) : 3);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--first-open")
        return firstOpen(argv[0], argc > 2 ? std::atof(argv[2]) : 60.0,
                         argc > 3 ? std::atoi(argv[3]) : 3);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const size_t frames = static_cast<size_t>(minutes * 60.0 * rate);
    const double audioSeconds = static_cast<double>(frames) / rate;
    const std::string size = std::to_string(static_cast<int>(minutes)) + " min stereo";

    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    {
        auto audio = testaudio::noise(0.25, frames, 2);
        const auto tone = testaudio::sine(110.0, 0.4, rate, frames, 1);
        for (auto& ch : audio)
            for (size_t i = 0; i < frames; ++i) ch[i] += tone[0][i];
        testaudio::writeWav(wav, audio, rate, testaudio::WavFormat::Pcm16);
    }
    const std::string flac = dir.file("mix.flac");
    const std::string mp3 = dir.file("mix.mp3");
    testaudio::run("flac -s -f -o '" + flac + "' '" + wav + "'");
    testaudio::run("lame --quiet -b 192 '" + wav + "' '" + mp3 + "'");

    std::printf("%-52s %-16s %9s %10s %10s\n", "operation", "input", "time s", "x realtime",
                "peak MiB");
    QBHost host;
    for (const auto& [name, path] :
         {std::pair{"WAV 16-bit", wav}, std::pair{"FLAC", flac}, std::pair{"MP3 192k", mp3}}) {
        const double cold = bench::timeSeconds([&] { host.openURL(path); });
        const double warm = bench::timeSeconds([&] { host.openURL(path); });
        const double ff = ffmpegDecode(path);
        row((std::string("open ") + name + " (first)").c_str(), size, cold, audioSeconds);
        row((std::string("open ") + name + " (again)").c_str(), size, warm, audioSeconds);
        row((std::string("ffmpeg -f f32le ") + name).c_str(), size, ff, audioSeconds);
        std::printf("%-52s %-16s %9.2f\n", "  open (again) / ffmpeg", "", warm / ff);
    }

    std::fflush(stdout);
    testaudio::run("'" + std::string(argv[0]) + "' --memory '" + wav + "'");
    host.openURL(wav);
    const int64_t mid = host.totalFrames() / 2;
    auto clip = host.copyFramesFrom(mid, mid + rate * 10);
    row("cut 10 s in the middle", size,
        bench::timeSeconds([&] { host.cutFramesFrom(mid, mid + rate * 10); }), audioSeconds);
    row("paste 10 s in the middle", size,
        bench::timeSeconds([&] { host.pasteFramesAt(mid, &*clip); }), audioSeconds);
    int64_t id = 0;
    row("checkpoint (first)", size, bench::timeSeconds([&] { id = host.takeCheckpoint().value(); }),
        audioSeconds);
    row("checkpoint (again)", size, bench::timeSeconds([&] { host.takeCheckpoint().value(); }),
        audioSeconds);
    for (int i = 0; i < 6; ++i) host.takeCheckpoint().value(); // fill the store: 8 kept
    row("checkpoint (store full: reuses the oldest's memory)", size,
        bench::timeSeconds([&] { host.takeCheckpoint().value(); }), audioSeconds);
    row("rollback", size, bench::timeSeconds([&] { host.rollbackTo(id + 7); }), audioSeconds);
    row("rollback (again)", size, bench::timeSeconds([&] { host.rollbackTo(id + 7); }),
        audioSeconds);
}
