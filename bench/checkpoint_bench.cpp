// Undo memory on a long mix: a two-hour 48 kHz stereo mix (or as many minutes as the first
// argument says) opened from a float WAV, eight whole-audio tool applications (each takes a
// checkpoint of its result), then rollbacks to the oldest and the newest checkpoint. Peak
// resident memory is given for the tool and rollback phase alone, and as a multiple of the audio.
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "support/host_error.h"
#include "support/test_audio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 48000;
// Divisor of the peak/audio column; main() sets it from the generated mix before the first row is
// printed.
double gAudioMiB = 1.0;
std::string gInput;

void row(const char* operation, double seconds, double peakMiB, const char* target) {
    std::printf("| %-30s | %-20s | %7.3f s | %8.0f MiB | %5.2fx audio | %s |\n", operation,
                gInput.c_str(), seconds, peakMiB, peakMiB / gAudioMiB, target);
    // Flushed row by row, so finished results show during a long run even when the output is
    // piped.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 120.0;
    const double seconds = minutes * 60.0;
    gInput = std::to_string(static_cast<int>(minutes)) + " min 48 kHz stereo";
    std::printf("checkpoint bench: %u hardware threads\n\n", std::thread::hardware_concurrency());

    testaudio::TempDir dir;
    const std::string path = dir.file("mix.wav");
    {
        // The tones and noise add up to at most 0.3, so the bursts reach 0.75 and stay below full
        // scale.
        AudioGraph mix = bench::makeStereoTestAudio(seconds, kRate, {0.2f, 0.05f, 0.1f, true});
        testaudio::writeWav(path, mix.channels, kRate, testaudio::WavFormat::Float);
        // Two channels of 4-byte floats: 120 minutes are 345.6 million frames, about 2637 MiB.
        gAudioMiB = static_cast<double>(mix.frameCount()) * 2 * sizeof(float) / (1 << 20);
    }
    std::printf("audio: %.0f MiB of samples\n\n", gAudioMiB);
    std::printf("| %-30s | %-20s | %-9s | %-12s | %-11s | %s |\n", "operation", "input", "time",
                "peak memory", "peak/audio", "target");
    std::printf("|--------------------------------|----------------------|-----------|"
                "--------------|-------------|--------|\n");

    QBHost host;
    QBError error;
    // Lowers the mark left by generating and writing the mix, so the open row shows the cost of
    // opening alone.
    bench::resetPeakMemory();
    const double openTime = bench::timeSeconds([&] { keepError(host.openURL(path), error); });
    row("open (float WAV)", openTime, bench::peakMemorySinceResetMiB(), "-");
    std::filesystem::remove(path);
    if (host.totalFrames() == 0) {
        std::printf("open failed: %s\n", error.message.c_str());
        return 1;
    }

    // From here the mark is not reset again. Each later row shows the peak of everything since
    // this point, so the rollback rows include the eight tool runs, and the summary compares that
    // same figure with its target.
    bench::resetPeakMemory();
    const QBToolCall gain{"trim_gain", {{"db", -0.1}}, std::nullopt};
    int64_t oldest = 0, newest = 0;
    double slowest = 0.0, total = 0.0;
    // Each round works on the result of the one before, so the gain adds up to −0.8 dB and every
    // checkpoint is taken of different samples.
    for (int i = 0; i < 8; ++i) {
        std::optional<QBToolResult> result;
        double toolEnd = 0.0;
        const auto start = std::chrono::steady_clock::now();
        auto progress = [&](double f) {
            // The split is taken when the callback reports exactly 0.85; the time up to then is
            // printed as the tool's share. If applyTool() never reports that value, toolEnd stays
            // 0.
            if (f == 0.85)
                toolEnd =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        const double t = bench::timeSeconds(
            [&] { result = valueOf(keepError(host.applyTool(&gain, 0, 0, progress), error)); });
        std::printf("  applyTool %d: %.3f s, of which the tool (and the first reading) %.3f s\n",
                    i + 1, t, toolEnd);
        if (!result) {
            std::printf("applyTool failed: %s\n", error.message.c_str());
            return 1;
        }
        // The oldest checkpoint is the result of the first application, not the audio as opened,
        // so going back to it undoes seven of the eight.
        if (i == 0) oldest = result->newCheckpointID;
        newest = result->newCheckpointID;
        slowest = std::max(slowest, t);
        total += t;
    }
    row("8 x applyTool trim_gain (mean)", total / 8, bench::peakMemorySinceResetMiB(), "-");
    row("slowest applyTool", slowest, bench::peakMemorySinceResetMiB(), "-");
    bool ok = true;
    const double toOldest =
        bench::timeSeconds([&] { ok = keepError(host.rollbackTo(oldest), error).has_value(); });
    if (!ok) std::printf("rollback failed: %s\n", error.message.c_str());
    row("rollback to the oldest", toOldest, bench::peakMemorySinceResetMiB(), "<= 2 s");
    // Goes forward again from the oldest state, so it depends on the first rollback having kept
    // the later checkpoints.
    const double toNewest =
        bench::timeSeconds([&] { ok = keepError(host.rollbackTo(newest), error).has_value(); });
    // A failed rollback is reported here, but its row is still printed and the exit status stays
    // 0, so read the output for this message before using the times.
    if (!ok) std::printf("rollback failed: %s\n", error.message.c_str());
    row("rollback to the newest", toNewest, bench::peakMemorySinceResetMiB(), "<= 2 s");
    std::printf("\npeak of tools, checkpoints and rollbacks: %.0f MiB = %.2fx the audio "
                "(target <= 2.5x); resident now %.0f MiB\n",
                bench::peakMemorySinceResetMiB(), bench::peakMemorySinceResetMiB() / gAudioMiB,
                bench::residentMemoryMiB());
    return 0;
}
