#pragma once

#include "support/test_audio.h"
#include "support/transition_mix.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The hour a re-recorded transition is matched against, as the repair benches build it: blocks of
// generated two-track mixes with the target mix in the middle, and a take of the target's
// transition. Rendered on a few workers (the machine is shared) and written as WAV files, the mix
// as 16-bit PCM and the take as float, for the host or the application to open.
namespace repairhour {

constexpr uint32_t kRate = 44100;
constexpr double kFillerSeconds = 120.0;
constexpr int kFillerKinds = 6;
constexpr int kBuildThreads = 3;

// The take: the stretch of the target it records, its speed and pitch, the part of the target's
// fade it keeps, and its level.
struct Take {
    double from = 0.0, to = 0.0;
    double speed = 1.0, cents = 0.0;
    double keepFrom = 0.0, keepTo = 0.0;
    float gain = 1.0f;
};

// Runs the jobs on `threads` workers.
inline void runJobs(const std::vector<std::function<void()>>& jobs, int threads = kBuildThreads) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&] {
            for (size_t j; (j = next++) < jobs.size();) jobs[j]();
        });
    for (auto& t : workers) t.join();
}

// Writes `blocks` blocks (the target at blocks / 2, fillers elsewhere) to `mixPath` and the take
// to `takePath`; returns the take's length in seconds.
inline double writeHour(int blocks, const repairfixture::Mix& target, const Take& take,
                        const std::string& mixPath, const std::string& takePath) {
    using quillbarrow::PlanarChannels;
    std::vector<PlanarChannels> fillers(kFillerKinds);
    PlanarChannels targetAudio, recording;
    std::vector<std::function<void()>> jobs;
    for (int k = 0; k < kFillerKinds; ++k)
        jobs.push_back([&, k] {
            fillers[k] = repairfixture::renderMix(repairfixture::makeMix(
                kRate, kFillerSeconds, 50.0, 60.0, 1000 + 37 * static_cast<uint32_t>(k)));
        });
    jobs.push_back([&] { targetAudio = repairfixture::renderMix(target); });
    jobs.push_back([&] {
        recording = repairfixture::renderRecording(target, take.from, take.to, take.speed,
                                                   take.cents, take.keepFrom, take.keepTo);
        for (auto& c : recording)
            for (float& v : c) v *= take.gain;
    });
    runJobs(jobs);
    PlanarChannels mix(2);
    for (int b = 0; b < blocks; ++b) {
        const PlanarChannels& part = b == blocks / 2 ? targetAudio : fillers[b % kFillerKinds];
        for (int c = 0; c < 2; ++c) mix[c].insert(mix[c].end(), part[c].begin(), part[c].end());
    }
    testaudio::writeWav(mixPath, mix, kRate, testaudio::WavFormat::Pcm16);
    testaudio::writeWav(takePath, recording, kRate, testaudio::WavFormat::Float);
    return static_cast<double>(recording[0].size()) / kRate;
}

} // namespace repairhour
