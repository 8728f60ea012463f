// Export speed and memory on one hour of 44.1 kHz stereo held in memory: the WAV writer at 24
// bits, the sample-rate converter to 48 kHz (alone and inside a WAV export), and the MP3
// writer at 320 kbps beside the `lame` command-line encoder on the same WAV file, and at VBR V0
// (alone and under a ceiling, which reads the file back) beside ffmpeg's LAME at V0. Every export
// syncs its file to the disk before the rename; the share of that sync is measured on its own by
// writing as many bytes as the 24-bit export without syncing, then syncing them.
//
// Usage: export_bench [minutes]   (default 60)
#include "bench_support.h"
#include "files/mp3_writer.h"
#include "files/wav_writer.h"
#include "model/resample.h"
#include "support/test_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;

// A music-like signal: a few drifting tones over quiet noise, different on each side, so the
// MP3 encoder sees ordinary material rather than silence or pure noise.
void makeAudio(AudioGraph& g, size_t frames) {
    g.sampleRate = kRate;
    g.channels.resize(2);
    for (auto& channel : g.channels) channel.resize(frames);
    uint32_t lcg = 12345;
    for (size_t c = 0; c < 2; ++c) {
        float* out = g.channels[c].data();
        const double base = c == 0 ? 110.0 : 164.8;
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / kRate;
            lcg = lcg * 1664525u + 1013904223u;
            const double noise = (double(lcg >> 8) / double(1 << 24) - 0.5) * 0.05;
            out[i] = float(0.3 * std::sin(2 * M_PI * base * t) +
                           0.15 * std::sin(2 * M_PI * base * 3.01 * t + 0.5 * std::sin(t)) +
                           0.05 * std::sin(2 * M_PI * 2500.0 * t) + noise);
        }
    }
}

void row(const char* operation, double minutes, double seconds) {
    std::printf("%-34s %7.1f min %8.2f s %8.1fx %9.0f MiB\n", operation, minutes, seconds,
                minutes * 60.0 / seconds, bench::peakMemoryMiB());
    std::fflush(stdout);
}

// Writes `bytes` to a new file at `path` through the page cache, without syncing; returns the
// open descriptor.
int writeUnsynced(const std::string& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> block(1 << 20, 'x');
    for (uint64_t done = 0; fd >= 0 && done < bytes;) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), bytes - done));
        if (::write(fd, block.data(), n) != ssize_t(n)) break;
        done += n;
    }
    return fd;
}

void check(bool ok, const std::string& error) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", error.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const size_t frames = size_t(minutes * 60.0 * kRate);
    testaudio::TempDir dir;

    std::printf("%u cores; audio in memory: %.0f MiB of float samples\n",
                std::thread::hardware_concurrency(), double(frames) * 2 * 4 / 1048576.0);
    std::printf("%-34s %11s %10s %9s %13s\n", "operation", "input", "time", "realtime",
                "peak memory");
    AudioGraph audio;
    row("generate signal (44.1 kHz stereo)", minutes,
        bench::timeSeconds([&] { makeAudio(audio, frames); }));

    const auto wav = dir.file("hour.wav");
    row("WAV 24-bit export", minutes, bench::timeSeconds([&] {
            const auto written = wav::writeWAV24(audio, wav);
            check(written.has_value(), written.message());
        }));
    const uint64_t wavBytes = std::filesystem::file_size(wav);
    int fd = -1;
    row("same bytes written, no sync", minutes,
        bench::timeSeconds([&] { fd = writeUnsynced(dir.file("unsynced.raw"), wavBytes); }));
    row("fsync of those bytes", minutes,
        bench::timeSeconds([&] { check(::fsync(fd) == 0, "fsync"); }));
    ::close(fd);
    row("WAV 16-bit export", minutes, bench::timeSeconds([&] {
            const auto written = wav::writeWAV(audio, dir.file("hour16.wav"), wav::BitDepth::Int16,
                                               wav::ChannelMode::Source, {}, 0, 0, 0, nullptr);
            check(written.has_value(), written.message());
        }));
    row("WAV float export", minutes, bench::timeSeconds([&] {
            const auto written = wav::writeWAV(audio, dir.file("hourf.wav"), wav::BitDepth::Float32,
                                               wav::ChannelMode::Source, {}, 0, 0, 0, nullptr);
            check(written.has_value(), written.message());
        }));

    row("MP3 CBR 320 export", minutes, bench::timeSeconds([&] {
            const auto written =
                mp3::writeMP3(audio, dir.file("hour.mp3"), wav::ChannelMode::Source,
                              mp3::BitRateMode::Constant, 320, 0, {}, 0, 0, 0, nullptr);
            check(written.has_value(), written.message());
        }));
    row("lame CLI -b 320 on the 24-bit WAV", minutes, bench::timeSeconds([&] {
            check(testaudio::run("lame --silent -b 320 '" + wav + "' '" + dir.file("cli.mp3") +
                                 "'") == 0,
                  "lame command");
        }));

    // The export dialog's default: VBR V0, against ffmpeg driving the same LAME at V0 (its
    // algorithm quality left at LAME's default, as ours is set to).
    row("MP3 VBR V0 export", minutes, bench::timeSeconds([&] {
            const auto written =
                mp3::writeMP3(audio, dir.file("hourv0.mp3"), wav::ChannelMode::Source,
                              mp3::BitRateMode::Variable, 0, 0, {}, 0, 0, 0, nullptr);
            check(written.has_value(), written.message());
        }));
    row("MP3 V0 under a -0.3 dBTP ceiling", minutes, bench::timeSeconds([&] {
            const auto written =
                mp3::writeMP3(audio, dir.file("hourv0c.mp3"), wav::ChannelMode::Source,
                              mp3::BitRateMode::Variable, 0, 0, {}, 0, 0, 0, nullptr, -0.3);
            check(written.has_value(), written.message());
        }));
    row("ffmpeg libmp3lame -q:a 0, 24-bit", minutes, bench::timeSeconds([&] {
            check(testaudio::run("ffmpeg -v error -y -i '" + wav + "' -c:a libmp3lame -q:a 0 '" +
                                 dir.file("ffmpeg.mp3") + "'") == 0,
                  "ffmpeg command");
        }));

    PlanarChannels converted;
    row("resamplePCM 44.1 -> 48 kHz", minutes, bench::timeSeconds([&] {
            auto resampled = resamplePCM(audio.channels, kRate, 48000);
            check(resampled.has_value() && !resampled->empty(), resampled.message());
            if (resampled) converted = std::move(*resampled);
        }));
    converted = {};
    converted.shrink_to_fit();
    // The export converts as it writes: its peak should stay near the audio already held.
    const double residentBefore = bench::residentMemoryMiB();
    bench::resetPeakMemory();
    row("WAV 24-bit export at 48 kHz", minutes, bench::timeSeconds([&] {
            const auto written = wav::writeWAV(audio, dir.file("hour48.wav"), wav::BitDepth::Int24,
                                               wav::ChannelMode::Source, {}, 0, 0, 48000, nullptr);
            check(written.has_value(), written.message());
        }));
    std::printf("  export at 48 kHz: peak %.0f MiB with %.0f MiB resident before (+%.0f MiB)\n",
                bench::peakMemorySinceResetMiB(), residentBefore,
                bench::peakMemorySinceResetMiB() - residentBefore);
    return 0;
}
