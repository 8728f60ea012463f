// The playback engine on a two-hour 44.1 kHz stereo mix: loading it, starting to play from the
// middle (no sample copied: peak memory stays put), mirroring a 10 s cut from the middle in place,
// and the audio callback's worst time against its buffer period over a minute of playback on the
// silent sink's schedule (the GUI thread publishing the playhead meanwhile).
//
// Usage: app_playback_bench [seconds of playback for the callback figure]   (default 60)
#include "bench_support.h"

#include "playback/playback_engine.h"
#include "support/test_audio.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

using morrowdale::PlaybackEngine;
using morrowdale::PreparedPlayback;

namespace {

void row(const char* op, const char* input, double seconds, const std::string& note = {}) {
    std::printf("%-44s %-18s %10.2f %10.0f  %s\n", op, input, seconds * 1000.0,
                bench::peakMemoryMiB(), note.c_str());
}

std::string morePeak(double before) {
    char text[64];
    std::snprintf(text, sizeof text, "peak memory +%.1f MiB", bench::peakMemoryMiB() - before);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double playSeconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    constexpr double kRate = 44100.0;
    const auto frames = static_cast<int64_t>(2 * 3600 * kRate);
    const char* size = "2 h stereo 44.1k";

    std::printf("%-44s %-18s %10s %10s  %s\n", "operation", "input", "time ms", "peak MiB", "");
    // One second of two tones, repeated: the fill is set-up, not a figure.
    std::optional<PreparedPlayback> audio;
    row("allocate and fill the buffer (set-up)", size, bench::timeSeconds([&] {
            audio.emplace(PreparedPlayback::allocate(2, frames, kRate).value());
            const auto second = static_cast<int64_t>(kRate);
            for (int c = 0; c < 2; ++c) {
                float* ch = audio->channel(c);
                const double step = 2.0 * M_PI * (c == 0 ? 220.0 : 330.0) / kRate;
                for (int64_t i = 0; i < second; ++i)
                    ch[i] = 0.25f * static_cast<float>(std::sin(step * static_cast<double>(i)));
                for (int64_t i = second; i < frames; i += second)
                    std::copy(ch, ch + std::min(second, frames - i), ch + i);
            }
        }));

    PlaybackEngine engine(PlaybackEngine::OutputChoice::silent);
    row("load", size, bench::timeSeconds([&] { engine.load(std::move(*audio)); }));

    const int64_t middle = frames / 2;
    for (const char* pass : {"play from the middle (first)", "play from the middle (again)"}) {
        const double peakBefore = bench::peakMemoryMiB();
        const double t = bench::timeSeconds([&] { engine.play(middle); });
        row(pass, size, t, morePeak(peakBefore));
        engine.pause();
    }

    engine.seek(middle + static_cast<int64_t>(kRate)); // a playhead after the cut
    const double peakBefore = bench::peakMemoryMiB();
    const double removeTime = bench::timeSeconds(
        [&] { engine.removeFrames(middle, middle + static_cast<int64_t>(10 * kRate)); });
    row("removeFrames 10 s from the middle", size, removeTime, morePeak(peakBefore));

    // What opening and starting a PortAudio stream adds to a play, on ALSA's null device (a
    // machine without sound has no other); the cost does not depend on the buffer's length.
    {
        testaudio::TempDir home;
        std::FILE* rc = std::fopen(home.file(".asoundrc").c_str(), "w");
        std::fputs("pcm.!default { type null }\n", rc);
        std::fclose(rc);
        const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", home.path().c_str(), 1);
        PlaybackEngine device;
        device.load(
            PreparedPlayback::allocate(2, static_cast<int64_t>(600 * kRate), kRate).value());
        for (const char* pass :
             {"play through PortAudio (first)", "play through PortAudio (again)"}) {
            const double t =
                bench::timeSeconds([&] { device.play(300 * static_cast<int64_t>(kRate)); });
            row(pass, "10 min, null device", t, "stream opened and started");
            device.pause();
        }
        setenv("HOME", savedHome.c_str(), 1);
    }

    engine.play(middle);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < playSeconds * 1000.0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    engine.pause();
    const auto stats = engine.callbackStats();
    char note[160];
    std::snprintf(note, sizeof note, "%lld callbacks; buffer period %.2f ms; worst = %.2f %% of it",
                  static_cast<long long>(stats.callbacks), stats.periodSeconds * 1000.0,
                  100.0 * stats.worstSeconds / stats.periodSeconds);
    char input[32];
    std::snprintf(input, sizeof input, "%.0f s of playback", playSeconds);
    row("audio callback, worst", input, stats.worstSeconds, note);
    return 0;
}
