// The processing tools on one hour of 44.1 kHz stereo built in memory (noise under two tones):
// each kernel through the dispatcher, then the whole bridge call (measure, apply, measure,
// checkpoint, peak rebuild) on the same hour opened from a WAV file; last, the three delivery
// targets of the loudness normalisation on an hour of loud club music, each master's loudness
// and true peak read by libebur128.
#include "bench_support.h"
#include "bridge/qb_host.h"
#include "model/audio_graph.h"
#include "model/checkpoint_store.h"
#include "model/metrics.h"
#include "model/peak_cache.h"
#include "support/host_error.h"
#include "support/loud_master.h"
#include "support/test_audio.h"
#include "tools/tool_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace quillbarrow;

namespace {

constexpr uint32_t kRate = 44100;
// Length of the test audio in seconds and also the numerator of the realtime figure in row(), so
// the two stay in step. At 44100 Hz it gives 158,760,000 frames per channel.
constexpr double kSeconds = 3600.0;

AudioGraph makeHour() {
    return bench::makeStereoTestAudio(kSeconds, kRate, {0.2f, 0.05f, 0.1f, true});
}

// The speed is kSeconds divided by the measured time, so 0.3 s prints as 12000x. That and the
// fixed input text hold only for operations that process the whole hour. The target is printed as
// text and not compared with the time.
void row(const char* operation, double seconds, const char* target) {
    std::printf("| %-34s | 1 h 44.1 kHz stereo | %7.3f s | %7.0fx | %8.0f MiB | %s |\n", operation,
                seconds, kSeconds / seconds, bench::peakMemoryMiB(), target);
    // Pushes the row out at once, so progress shows during a long run even when stdout is a pipe
    // or a file and would be buffered.
    std::fflush(stdout);
}

// One row of the kernel table: label is what gets printed, id is what the dispatcher receives.
// They differ where one tool is timed with several settings, as apply_fade and apply_limiter are.
struct KernelCase {
    const char* label;
    const char* id;
    tools::ToolParams params;
    const char* target;
};

// Lets the case table write a tool's named values and its optional list of points inline. Points
// keep the order given; leaving them out passes an empty list.
tools::ToolParams params(std::initializer_list<std::pair<const std::string, double>> values,
                         std::vector<std::pair<double, double>> points = {}) {
    tools::ToolParams p;
    p.values = values;
    p.points = std::move(points);
    return p;
}

// An hour of loud club music: one minute of it, over and over.
AudioGraph makeMusicHour() {
    const auto minute = testaudio::loudMusic(60.0, kRate);
    AudioGraph g;
    g.sampleRate = kRate;
    g.channels.assign(2, Channel(static_cast<size_t>(kSeconds * kRate)));
    // Advances by the length of the minute, which must not be zero, and trims the last copy to the
    // space left. With 2,646,000 frames to the minute, 60 copies fill the hour exactly.
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < g.channels[c].size(); i += minute[c].size())
            std::copy_n(minute[c].begin(), std::min(minute[c].size(), g.channels[c].size() - i),
                        g.channels[c].begin() + static_cast<std::ptrdiff_t>(i));
    return g;
}

// libebur128's loudness and true peak of the whole hour; the true peak is read in ten-minute
// pieces side by side (a maximum splits), the loudness in one pass.
testaudio::Ebur128Reading libebur128Reading(const AudioGraph& g) {
    // Rounds the piece length up so that six pieces reach the last frame. The hour's 158,760,000
    // frames give pieces of 26,460,000, ten minutes each.
    const size_t frames = g.frameCount(), pieces = 6, piece = (frames + pieces - 1) / pieces;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<double> peaks(pieces);
    std::vector<std::thread> threads;
    for (size_t p = 0; p < pieces; ++p)
        threads.emplace_back([&, p] {
            const size_t from = p * piece, n = std::min(piece, frames - from);
            std::vector<float> interleaved(n * 2);
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 2; ++c) interleaved[i * 2 + c] = g.channels[c][from + i];
            // Each thread has its own libebur128 state, because a state carries the running
            // filters and peaks of one stream and cannot be fed from several threads at once.
            ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_TRUE_PEAK);
            ebur128_add_frames_float(st, interleaved.data(), n);
            double peak = 0.0;
            for (unsigned c = 0; c < 2; ++c) {
                double v = 0.0;
                ebur128_true_peak(st, c, &v);
                peak = std::max(peak, v);
            }
            ebur128_destroy(&st);
            peaks[p] = peak;
        });
    // The threads hold references to the locals here and to g, so they must all end before peaks
    // is read or the function returns.
    for (auto& t : threads) t.join();
    testaudio::Ebur128Reading r;
    // Integrated loudness is gated relative to the level of the whole programme, so readings of
    // separate pieces could not simply be combined as the peaks are. One state has to see all the
    // frames.
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
    // Interleaving in blocks of 65536 frames avoids a second full copy of the hour. The last of
    // the 2423 blocks holds the remaining 31,808 frames.
    std::vector<float> block(2 * 65536);
    for (size_t from = 0; from < frames; from += 65536) {
        const size_t n = std::min<size_t>(65536, frames - from);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 0; c < 2; ++c) block[i * 2 + c] = g.channels[c][from + i];
        ebur128_add_frames_float(st, block.data(), n);
    }
    ebur128_loudness_global(st, &r.lufs);
    ebur128_destroy(&st);
    // Turns the highest linear peak of the pieces into decibels: 1.0 reads as 0 dBTP, 0.5 as about
    // -6.02 dBTP.
    r.truePeakDb = 20.0 * std::log10(*std::max_element(peaks.begin(), peaks.end()));
    return r;
}

// Every target, or only the one named.
void musicHourTargets(const std::string& only) {
    struct Target {
        const char* name;
        double lufs, ceilingDb;
    };
    std::printf("\nloudness normalisation on an hour of loud club music (%s)\n",
                "libebur128 reads the input and each master");
    const AudioGraph source = makeMusicHour();
    // Read once, outside the timed part, and handed to each target as __pre_lufs, so the times
    // below do not include this measurement.
    const auto input = libebur128Reading(source);
    std::printf("  input: %.2f LUFS, %.2f dBTP\n", input.lufs, input.truePeakDb);
    for (const Target& t :
         {Target{"streaming", -14, -1}, Target{"broadcast", -23, -1}, Target{"club", -8, -0.3}}) {
        // A name that matches no target skips them all, leaving just the heading and the input
        // line.
        if (!only.empty() && only != t.name) continue;
        // The tool changes the audio in place, so each target starts from a fresh copy of the
        // source rather than from the previous master. The copy is made before the clocks start.
        AudioGraph hour;
        hour.sampleRate = source.sampleRate;
        hour.channels = source.channels;
        std::string error;
        bool ok = false;
        // Processor time beside the wall time: on a busy machine the wall time mostly measures
        // the other work, the processor time what the normalisation itself costs.
        const std::clock_t cpuStart = std::clock();
        const double seconds = bench::timeSeconds([&] {
            const auto applied = tools::applyTool(hour, "apply_loudness_normalize",
                                                  params({{"target_lufs", t.lufs},
                                                          {"true_peak_db", t.ceilingDb},
                                                          {"__pre_lufs", input.lufs}}),
                                                  {}, {});
            // The result lives only inside the timed lambda, so its outcome and message are kept
            // for the line printed afterwards.
            ok = applied.has_value();
            error = applied.message();
        });
        // On POSIX systems std::clock adds up the processor time of all the process's threads, so
        // this can exceed the wall time: eight threads busy for one second read as about 8 s.
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        const auto master = libebur128Reading(hour);
        std::printf("  %-9s %6.1f LUFS / %4.1f dBTP: %7.3f s (processor %7.1f s), master %.2f "
                    "LUFS, %.2f dBTP%s%s\n",
                    t.name, t.lufs, t.ceilingDb, seconds, cpu, master.lufs, master.truePeakDb,
                    ok ? "" : ", refused: ", ok ? "" : error.c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    // `tools_bench targets [streaming|broadcast|club]`: only the delivery targets (or one) on the
    // hour of club music.
    if (argc > 1 && std::string(argv[1]) == "targets") {
        musicHourTargets(argc > 2 ? argv[2] : "");
        return 0;
    }
    std::printf("tools bench: %u hardware threads\n\n", std::thread::hardware_concurrency());
    std::printf("| %-34s | %-19s | %-9s | %-8s | %-12s | %s |\n", "operation", "input", "time",
                "realtime", "peak memory", "target");
    // Each dash run is its column's width plus the two spaces around the cell: 34 + 2 = 36, 19 + 2
    // = 21, and so on. Changing a width in the heading or in row() means changing it here too.
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(21, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str(),
                std::string(14, '-').c_str(), std::string(8, '-').c_str());
    {
        // One buffer serves all the kernel cases in list order, so a tool works on what the
        // earlier ones left and reordering the list changes the inputs. The enclosing block frees
        // it before the bridge part begins.
        AudioGraph hour = makeHour();
        // The gain envelope places its points by frame: 0, 79,380,000 and 158,760,000 for this
        // hour.
        const double frames = static_cast<double>(hour.frameCount());
        const std::vector<KernelCase> cases = {
            {"trim_gain", "trim_gain", params({{"db", -0.1}}), "<= 0.3 s"},
            {"apply_fade (5 s)", "apply_fade", params({}), "<= 0.3 s"},
            {"apply_fade (whole hour)", "apply_fade", params({{"duration_ms", kSeconds * 1000}}),
             "<= 0.3 s"},
            {"apply_stereo_width", "apply_stereo_width", params({{"width_pct", 80}}), "<= 0.3 s"},
            {"apply_high_pass", "apply_high_pass", params({}), "<= 1 s"},
            {"apply_eq_cut", "apply_eq_cut", params({}), "<= 1 s"},
            {"filter_curve_eq (5 points)", "filter_curve_eq",
             params({}, {{60, 2}, {250, -1}, {1000, -2}, {4000, 1}, {12000, 2}}), "<= 1 s"},
            {"apply_compressor", "apply_compressor", params({}), "<= 1.5 s"},
            {"apply_limiter (peak)", "apply_limiter", params({{"input_gain_db", 6}}), "<= 1.5 s"},
            {"apply_loudness_normalize", "apply_loudness_normalize", params({{"__pre_lufs", -20}}),
             "<= 1.5 s"},
            {"apply_limiter (soft, mode 1)", "apply_limiter", params({{"mode", 1}}), "<= 1 s"},
            {"apply_exciter", "apply_exciter", params({}), "<= 1 s"},
            {"apply_gain_envelope", "apply_gain_envelope",
             params({}, {{0, 0}, {frames / 2, -3}, {frames, 0}}), "-"},
            {"trim_silence (nothing silent)", "trim_silence", params({}), "-"},
        };
        for (const auto& c : cases) {
            std::string error;
            bool ok = false;
            const double t = bench::timeSeconds([&] {
                const auto applied = tools::applyTool(hour, c.id, c.params, {}, {});
                ok = applied.has_value();
                error = applied.message();
            });
            // A failed tool is reported but does not stop the run, and its row still follows with
            // the time it took.
            if (!ok) std::printf("%s failed: %s\n", c.label, error.c_str());
            row(c.label, t, c.target);
        }
    }

    // The whole bridge call on the same kind of hour, opened from a float WAV.
    testaudio::TempDir dir;
    const std::string path = dir.file("hour.wav");
    {
        // Built in its own block so that this copy is freed before the host opens the file.
        AudioGraph hour = makeHour();
        testaudio::writeWav(path, hour.channels, kRate, testaudio::WavFormat::Float);
    }
    QBHost host;
    QBError error;
    if (!keepError(host.openURL(path), error)) {
        std::printf("open failed: %s\n", error.message.c_str());
        return 1;
    }
    std::filesystem::remove(path);
    {
        // The steps around the tool, on their own, on the audio just opened.
        AudioGraph copy;
        copy.sampleRate = kRate;
        copy.channels.resize(2);
        for (int c = 0; c < 2; ++c) {
            // copyPCMChannel writes through a bare pointer, so the channel must already have room
            // for totalFrames() samples.
            copy.channels[c].resize(static_cast<size_t>(host.totalFrames()));
            host.copyPCMChannel(c, copy.channels[c].data(), host.totalFrames());
        }
        row("metrics::compute", bench::timeSeconds([&] { metrics::compute(copy); }), "-");
        checkpoint::Store store;
        row("checkpoint copy", bench::timeSeconds([&] { store.checkpoint(copy); }), "-");
        waveform::PeakCache cache;
        row("peak cache rebuild", bench::timeSeconds([&] { cache.rebuild(copy); }), "-");
    }
    const QBToolCall loudness{"apply_loudness_normalize", {{"target_lufs", -14.0}}, std::nullopt};
    const QBToolCall gain{"trim_gain", {{"db", -1.0}}, std::nullopt};
    const QBToolCall compressor{"apply_compressor", nlohmann::json::object(), std::nullopt};
    struct BridgeCase {
        // The cases point at the calls declared above, which therefore have to outlive the loop.
        const char* label;
        const QBToolCall* call;
    };
    // The order matters: all three run on the same open host, and the labels count on the first
    // call having to measure its metrics and the later ones finding them cached.
    const BridgeCase bridgeCases[] = {
        {"applyTool loudness (measured before)", &loudness},
        {"applyTool trim_gain (cached before)", &gain},
        {"applyTool compressor (cached before)", &compressor},
    };
    std::vector<std::string> phases;
    for (const auto& c : bridgeCases) {
        // The progress steps mark the phases: the tool ends at 0.85, the measuring after it at
        // 0.95, the checkpoint at 0.98 and the peak rebuild at 1.0.
        const auto start = std::chrono::steady_clock::now();
        // Stays 0 unless the 0.85 step is reported, in which case the whole time would appear as
        // the second figure. With a total of 4.0 s and the tool ending at 2.5 s, the line shows
        // 2.5 and 1.5.
        double toolEnd = 0.0;
        auto progress = [&](double f) {
            if (f == 0.85)
                toolEnd =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        bool ok = false;
        const double t = bench::timeSeconds(
            [&] { ok = keepError(host.applyTool(c.call, 0, 0, progress), error).has_value(); });
        if (!ok) std::printf("%s failed: %s\n", c.label, error.message.c_str());
        row(c.label, t, "<= 4.5 s");
        char line[200];
        std::snprintf(line, sizeof line,
                      "  %s: metrics before and the tool %.3f s; measure, checkpoint, peaks %.3f s",
                      c.label, toolEnd, t - toolEnd);
        // Held back until the loop ends so that the table rows are not broken up by the phase
        // lines.
        phases.push_back(line);
    }
    for (const auto& p : phases) std::printf("%s\n", p.c_str());
    musicHourTargets("");
    return 0;
}
