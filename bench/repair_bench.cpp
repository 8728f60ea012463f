// Transition repair on one hour of 44.1 kHz stereo: matching a three-minute re-recording (2 %
// faster and 20 cents sharp) without and with pitch matching through the bridge, while a second
// thread keeps reading the mix and records how long its reads wait.
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kBlockSeconds = 120.0;
constexpr int kFillerKinds = 6;
constexpr int kBlocks = 28; // filler blocks; the target block sits in the middle
constexpr double kTargetSeconds = 240.0;
constexpr double kRecordFrom = 15.0;
constexpr double kRecordTo = 200.0;
constexpr int kBuildThreads = 3;

struct ReadStats {
    double maxWait = 0.0;
    long reads = 0;
};

// Reads the frame count over and over until told to stop; the longest single read is how long
// the mix was blocked for readers.
void reader(QBHost& host, std::atomic<bool>& stop, ReadStats& stats) {
    while (!stop.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        (void)host.totalFrames();
        const double wait =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stats.maxWait = std::max(stats.maxWait, wait);
        ++stats.reads;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

int main() {
    testaudio::TempDir dir;
    const std::string mixPath = dir.file("mix.wav");
    const std::string recPath = dir.file("recording.wav");
    const repairfixture::Mix target = repairfixture::makeMix(kRate, kTargetSeconds, 110.0, 120.0);
    double recordingSeconds = 0.0;
    const double build = bench::timeSeconds([&] {
        std::vector<PlanarChannels> fillers(kFillerKinds);
        PlanarChannels targetAudio, recording;
        // Rendered by kBuildThreads workers: the machine is shared.
        std::vector<std::function<void()>> jobs;
        for (int k = 0; k < kFillerKinds; ++k)
            jobs.push_back([&, k] {
                fillers[k] = repairfixture::renderMix(repairfixture::makeMix(
                    kRate, kBlockSeconds, 50.0, 60.0, 1000 + 37 * static_cast<uint32_t>(k)));
            });
        jobs.push_back([&] { targetAudio = repairfixture::renderMix(target); });
        jobs.push_back([&] {
            recording = repairfixture::renderRecording(target, kRecordFrom, kRecordTo, 1.02, 20.0,
                                                       113.0, 117.0);
        });
        std::atomic<size_t> next{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < kBuildThreads; ++w)
            threads.emplace_back([&] {
                for (size_t j; (j = next++) < jobs.size();) jobs[j]();
            });
        for (auto& t : threads) t.join();
        PlanarChannels mix(2);
        for (int b = 0; b <= kBlocks; ++b) {
            const PlanarChannels& part = b == kBlocks / 2 ? targetAudio : fillers[b % kFillerKinds];
            for (int c = 0; c < 2; ++c) mix[c].insert(mix[c].end(), part[c].begin(), part[c].end());
        }
        testaudio::writeWav(mixPath, mix, kRate, testaudio::WavFormat::Pcm16);
        testaudio::writeWav(recPath, recording, kRate, testaudio::WavFormat::Float);
        recordingSeconds = static_cast<double>(recording[0].size()) / kRate;
    });
    std::printf("built fixtures in %.1f s\n", build);

    QBHost host;
    double mixSeconds = 0.0;
    const double open = bench::timeSeconds([&] {
        const auto info = host.openURL(mixPath);
        mixSeconds = info ? info->durationSeconds : 0.0;
    });
    std::printf("opened the mix in %.1f s\n\n", open);
    std::printf("%-34s %-22s %9s %9s %10s %14s %10s\n", "operation", "input", "time s", "cpu s",
                "realtime x", "max read wait", "peak MiB");
    for (const bool pitch : {false, true}) {
        for (int round = 0; round < 2; ++round) {
            std::atomic<bool> stop{false};
            ReadStats stats;
            std::thread t([&] { reader(host, stop, stats); });
            QBError error;
            std::optional<nlohmann::json> result;
            // The match runs on this thread: its processor time is this thread's.
            const double cpu0 = threadCpuSeconds();
            const double seconds = bench::timeSeconds(
                [&] { result = host.matchTransitionURL(recPath, true, pitch, &error); });
            const double cpu = threadCpuSeconds() - cpu0;
            stop = true;
            t.join();
            char input[64], name[64];
            std::snprintf(input, sizeof input, "%.0f s rec, %.0f s mix", recordingSeconds,
                          mixSeconds);
            std::snprintf(name, sizeof name, "match, tempo%s%s", pitch ? " + pitch" : "",
                          round == 0 ? " (features)" : "");
            std::printf("%-34s %-22s %9.2f %9.2f %10.1f %11.1f ms %10.0f\n", name, input, seconds,
                        cpu, recordingSeconds / seconds, stats.maxWait * 1000.0,
                        bench::peakMemoryMiB());
            if (!result) {
                std::printf("  failed: %s\n", error.message.c_str());
            } else {
                const auto& r = *result;
                // Where the recording truly sits: it starts at kRecordFrom of the target block
                // and ran 1.02 times faster than the mix before tempo matching.
                const double origin = (kBlocks / 2) * kBlockSeconds + kRecordFrom;
                const double scale = 1.02 / r["appliedSpeed"].get<double>();
                const double startError =
                    r["mixStart"].get<double>() - (origin + r["clipStart"].get<double>() * scale);
                const double endError =
                    r["mixEnd"].get<double>() - (origin + r["clipEnd"].get<double>() * scale);
                std::printf("  joins at %.2f s and %.2f s of the mix, off by %.1f ms and %.1f ms; "
                            "speed %.5f; pitch %.1f / %.1f cents%s\n",
                            r["mixStart"].get<double>(), r["mixEnd"].get<double>(),
                            startError * 1000.0, endError * 1000.0,
                            r["measuredSpeed"].get<double>(), r["measuredPitchStart"].get<double>(),
                            r["measuredPitchEnd"].get<double>(),
                            r["endFollowed"].get<bool>() ? "; end followed" : "");
            }
        }
    }
    std::printf("\ncores usable: %u (the match itself runs on one)\n",
                std::thread::hardware_concurrency());
    return 0;
}
