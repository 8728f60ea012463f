/*
 * Makes test audio for the bench programs, reads this process's memory use from the kernel, and
 * finds tempos in chart files and beat lists. The functions keep no state of their own; the one
 * thing shared between calls is the kernel's high-water mark. A bench therefore calls
 * resetPeakMemory() before a phase and peakMemorySinceResetMiB() after it, and the reading covers
 * everything that ran in between.
 */
#include "bench_support.h"

#include "support/test_audio.h"

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace bench {

namespace {

// Uniform noise in [−0.5, 0.5).
float xorshift(uint32_t& state) {
    // The state must not be zero: shifts and XORs would keep it there and the noise would be a
    // constant −0.5.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) / 4294967296.0f - 0.5f;
}

} // namespace

quillbarrow::AudioGraph makeStereoTestAudio(double seconds, uint32_t rate, const TestSignal& s) {
    quillbarrow::AudioGraph g;
    g.sampleRate = rate;
    const size_t frames = static_cast<size_t>(seconds * rate);
    g.channels.resize(2);
    for (auto& ch : g.channels) ch.resize(frames);
    // hardware_concurrency() may return 0 when the count is unknown, so at least one worker runs.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            // Neighbouring slices share their bound, so no frame is skipped or written twice: 10
            // frames on 4 workers split at 0, 2, 5, 7 and 10. The threads can then write without a
            // lock.
            const size_t begin = frames * w / workers, end = frames * (w + 1) / workers;
            // Seeds depend on the worker's index, so the noise differs between machines with
            // different core counts, while the tones, computed from the frame index, run on
            // unbroken across slices.
            uint32_t left = 0x9e3779b9u ^ (w * 2654435761u), right = left ^ 0x5bd1e995u;
            const double step1 = 2.0 * std::numbers::pi * 110.0 / rate;
            const double step2 = 2.0 * std::numbers::pi * 3000.0 / rate;
            for (size_t i = begin; i < end; ++i) {
                const float nl = xorshift(left), nr = xorshift(right);
                const double t1 = std::fmod(step1 * static_cast<double>(i), 2 * std::numbers::pi);
                const double t2 = std::fmod(step2 * static_cast<double>(i), 2 * std::numbers::pi);
                // At 48 kHz this raises the first 4800 of every 480000 frames by a factor of 2.5.
                const float burst = s.bursts && (i % (10 * rate)) < rate / 10 ? 2.5f : 1.0f;
                const float tone = s.tone110 * static_cast<float>(std::sin(t1)) +
                                   s.tone3k * static_cast<float>(std::sin(t2));
                g.channels[0][i] = burst * (tone + s.noise * nl);
                g.channels[1][i] = burst * (tone + s.noise * nr);
            }
        });
    for (auto& t : threads) t.join();
    return g;
}

double peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

namespace {

// A "Vm…:  1234 kB" line of /proc/self/status, in MiB.
double statusMiB(const std::string& key) {
    // The colon in the match keeps a key from matching a longer name, and stod skips the blanks
    // and stops before "kB": 2048 kB gives 2.0. A key that is not found gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

} // namespace

void resetPeakMemory() {
    // The temporary stream is destroyed at the end of the statement, which flushes the write, so
    // the mark is already lowered when the caller goes on.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemorySinceResetMiB() {
    return statusMiB("VmHWM");
}

double residentMemoryMiB() {
    return statusMiB("VmRSS");
}

void writeClickedNoiseWav(const std::string& path, size_t frames, uint32_t rate) {
    auto audio = testaudio::noise(0.2, frames, 2);
    // One click channel is added to both sides, so the beat is identical left and right while the
    // noise is not. At 44.1 kHz a beat is 0.48 s, or 21168 frames.
    const auto beat = testaudio::clicks(125.0, rate, frames, 1);
    for (auto& channel : audio)
        for (size_t i = 0; i < frames; ++i) channel[i] += beat[0][i];
    testaudio::writeWav(path, audio, rate, testaudio::WavFormat::Pcm16);
}

double chartTempo(const std::string& midiPath) {
    const std::vector<uint8_t> bytes = testaudio::fileBytes(midiPath);
    for (size_t i = 0; i + 5 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x51 && bytes[i + 2] == 0x03) {
            // The three bytes are big-endian: 07 A1 20 is 500000 µs per quarter note, hence 120
            // BPM.
            const double us = bytes[i + 3] * 65536.0 + bytes[i + 4] * 256.0 + bytes[i + 5];
            return us > 0 ? 60e6 / us : 0.0;
        }
    return 0.0;
}

bool heldOutRecording(const std::string& track) {
    for (const char* package :
         {"supertux-data/", "freedroidrpg-data/", "openclonk-data/"})
        if (track.starts_with(package)) return true;
    return false;
}

std::optional<std::vector<std::string>> realTrackList(const std::string& dir) {
    std::ifstream list(dir + "/tracks.txt");
    // A missing list gives nullopt, whereas an empty file gives an empty list.
    if (!list) {
        std::fprintf(stderr, "no %s/tracks.txt: run bench/real_music_setup first\n", dir.c_str());
        return std::nullopt;
    }
    std::vector<std::string> tracks;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) tracks.push_back(line);
    return tracks;
}

bool fitGrid(const std::vector<double>& beats, double& bpm, double& first, double& rmsMs) {
    if (beats.size() < 16) return false;
    std::vector<double> gaps;
    for (size_t i = 1; i < beats.size(); ++i) gaps.push_back(beats[i] - beats[i - 1]);
    // The median gap is a first period that a few missed or extra beats cannot pull away. Only 0.2
    // to 2 s (300 down to 30 BPM) is accepted.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    double period = gaps[gaps.size() / 2], origin = beats.front();
    if (!(period > 0.2 && period < 2.0)) return false;
    // With a period of 0.5 s, a gap of 1.01 s counts as two beats, so a missed beat leaves a hole
    // in the numbering. A gap of 0.1 s still counts as one, so numbers strictly increase.
    std::vector<double> numbers(beats.size(), 0.0);
    for (size_t i = 1; i < beats.size(); ++i)
        numbers[i] = numbers[i - 1] + std::max(1.0, std::round((beats[i] - beats[i - 1]) / period));
    // The first pass fits every beat, since the line through the first beat may drift far off;
    // later passes refit on the beats within 60 ms of the previous line.
    for (int pass = 0; pass < 4; ++pass) {
        double sn = 0, st = 0, snn = 0, snt = 0, count = 0, sq = 0;
        const double limit = pass == 0 ? 1e9 : 0.06;
        for (size_t i = 0; i < beats.size(); ++i) {
            const double n = numbers[i], b = beats[i];
            if (std::abs(b - (origin + n * period)) > limit) continue;
            sn += n, st += b, snn += n * n, snt += n * b, count += 1;
        }
        if (count < 16) return false;
        const double d = count * snn - sn * sn;
        if (std::abs(d) < 1e-9) return false;
        period = (count * snt - sn * st) / d;
        origin = (st - period * sn) / count;
        // The new line is judged against all beats, not just those it was fitted to. If fewer than
        // 80 % lie within 60 ms, bpm and first are left as the caller set them.
        double kept = 0;
        for (size_t i = 0; i < beats.size(); ++i) {
            const double r = beats[i] - (origin + numbers[i] * period);
            if (std::abs(r) <= 0.06) sq += r * r, kept += 1;
        }
        // A grid that most beats leave is no grid.
        if (kept < 0.8 * static_cast<double>(beats.size())) {
            rmsMs = 1e3;
            return true;
        }
        rmsMs = std::sqrt(sq / kept) * 1000.0;
    }
    bpm = 60.0 / period;
    // Moves the origin back by whole periods into the first one: 10.3 s at a period of 0.5 s
    // becomes 0.3 s.
    first = origin - std::floor(origin / period) * period;
    return true;
}

} // namespace bench
