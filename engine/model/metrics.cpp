#include "model/metrics.h"

#include "model/available_cores.h"
#include "model/fft.h"
#include "model/integrated_loudness.h"
#include "model/thread_team.h"
#include "model/true_peak.h"

#include <syslog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <numbers>
#include <vector>

// The loudness pass is the slowest; it splits itself over every core (integrated_loudness.h),
// then the other passes run in fixed-size tasks on the same cores. Each task keeps its own
// partial sums and the partials are combined in task order afterwards, so the result does not
// depend on how many threads took part. Long sums accumulate in double: a single-precision running
// sum over an hour of audio is far off.

namespace quillbarrow::metrics {

namespace {

constexpr float kClipLevel = 0.999999f;   // magnitude counted as clipped
constexpr double kAmplitudeFloor = 1e-12; // below: −120 dBFS
constexpr double kEnergyFloor = 1e-20;    // band energy below: −120 dB
constexpr double kSilentDb = -120.0;

constexpr size_t kBandFrameSize = 2048;          // samples per FFT frame, non-overlapping
constexpr size_t kBandBins = kBandFrameSize / 2; // power entries 0 … 1023 (Nyquist unused)
constexpr double kHighBandTopHz = 20000.0;
struct BandEdges {
    double loHz, hiHz;
};
// sub, bass, low-mid, mid, high-mid, high (the top of the high band is min(rate / 2, 20 kHz)).
constexpr std::array<BandEdges, 6> kBands{
    {{20, 60}, {60, 250}, {250, 500}, {500, 2000}, {2000, 6000}, {6000, kHighBandTopHz}}};

constexpr size_t kLevelTaskFrames = 1 << 18; // samples of one channel per level task
constexpr size_t kCorrelationTaskFrames = 1 << 18;
constexpr size_t kBandTaskFrames = 128; // FFT frames per band task
// Threads for each pass, the calling thread included.
constexpr unsigned kMaxThreads = 8;

// Independent accumulators per loop, so the sums do not form one long dependency chain.
constexpr size_t kLanes = 8;

using Clock = std::chrono::steady_clock;

struct LevelPartial {
    float peak = 0.0f;
    float truePeak = 0.0f;
    double sumSquares = 0.0;
    int64_t clipped = 0;
};

struct CorrelationPartial {
    double s0 = 0.0, s1 = 0.0, s00 = 0.0, s11 = 0.0, s01 = 0.0;
};

LevelPartial levelsOf(const float* x, size_t n) {
    float peak[kLanes] = {};
    double squares[kLanes] = {};
    int32_t clipped[kLanes] = {};
    size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (size_t j = 0; j < kLanes; ++j) {
            const float a = std::fabs(x[i + j]);
            peak[j] = a > peak[j] ? a : peak[j];
            squares[j] += static_cast<double>(x[i + j]) * x[i + j];
            clipped[j] += a >= kClipLevel ? 1 : 0;
        }
    }
    LevelPartial p;
    for (; i < n; ++i) {
        const float a = std::fabs(x[i]);
        p.peak = std::max(p.peak, a);
        p.sumSquares += static_cast<double>(x[i]) * x[i];
        p.clipped += a >= kClipLevel ? 1 : 0;
    }
    for (size_t j = 0; j < kLanes; ++j) {
        p.peak = std::max(p.peak, peak[j]);
        p.sumSquares += squares[j];
        p.clipped += clipped[j];
    }
    return p;
}

CorrelationPartial correlationSumsOf(const float* a, const float* b, size_t n) {
    constexpr size_t kPairLanes = 4;
    double s0[kPairLanes] = {}, s1[kPairLanes] = {}, s00[kPairLanes] = {}, s11[kPairLanes] = {},
           s01[kPairLanes] = {};
    size_t i = 0;
    for (; i + kPairLanes <= n; i += kPairLanes) {
        for (size_t j = 0; j < kPairLanes; ++j) {
            const double x = a[i + j], y = b[i + j];
            s0[j] += x;
            s1[j] += y;
            s00[j] += x * x;
            s11[j] += y * y;
            s01[j] += x * y;
        }
    }
    CorrelationPartial p;
    for (; i < n; ++i) {
        const double x = a[i], y = b[i];
        p.s0 += x;
        p.s1 += y;
        p.s00 += x * x;
        p.s11 += y * y;
        p.s01 += x * y;
    }
    for (size_t j = 0; j < kPairLanes; ++j) {
        p.s0 += s0[j];
        p.s1 += s1[j];
        p.s00 += s00[j];
        p.s11 += s11[j];
        p.s01 += s01[j];
    }
    return p;
}

std::vector<float> hannWindow() {
    std::vector<float> w(kBandFrameSize);
    for (size_t i = 0; i < kBandFrameSize; ++i)
        w[i] = static_cast<float>(0.5 *
                                  (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                  static_cast<double>(kBandFrameSize - 1))));
    return w;
}

// Adds the power spectra of FFT frames [firstFrame, lastFrame) of the channel mean into power.
void bandPowerOf(const PlanarChannels& channels, const std::vector<float>& window,
                 size_t firstFrame, size_t lastFrame, double* power) {
    fft::RealFft fft(kBandFrameSize);
    std::vector<float> frame(kBandFrameSize);
    std::vector<float> spectrum(kBandBins + 1);
    const float scale = 1.0f / static_cast<float>(channels.size());
    for (size_t f = firstFrame; f < lastFrame; ++f) {
        const size_t offset = f * kBandFrameSize;
        const float* first = channels[0].data() + offset;
        std::copy(first, first + kBandFrameSize, frame.begin());
        for (size_t c = 1; c < channels.size(); ++c) {
            const float* x = channels[c].data() + offset;
            for (size_t i = 0; i < kBandFrameSize; ++i) frame[i] += x[i];
        }
        if (channels.size() > 1)
            for (size_t i = 0; i < kBandFrameSize; ++i) frame[i] *= scale;
        for (size_t i = 0; i < kBandFrameSize; ++i) frame[i] *= window[i];
        fft.power(frame.data(), spectrum.data());
        for (size_t k = 0; k < kBandBins; ++k) power[k] += spectrum[k];
    }
}

// A damaged sample (NaN or infinity) makes a reading meaningless; it then reads as unmeasurable
// rather than leaving the engine as a number no caller can use.
double toDb(double amplitude) {
    return amplitude >= kAmplitudeFloor && std::isfinite(amplitude) ? 20.0 * std::log10(amplitude)
                                                                    : kSilentDb;
}

// Level of one band from the summed power of `frames` FFT frames.
double bandLevel(const std::vector<double>& power, size_t frames, double binHz, BandEdges band) {
    const double lo = std::clamp(std::floor(band.loHz / binHz), 0.0, double(kBandBins - 1));
    const double hi = std::max(0.0, std::ceil(band.hiHz / binHz));
    double sum = 0.0;
    for (size_t k = static_cast<size_t>(lo); k <= std::min<double>(hi, kBandBins - 1); ++k)
        sum += power[k];
    const double energy =
        sum / static_cast<double>(frames) / (double(kBandFrameSize) * double(kBandFrameSize));
    return energy >= kEnergyFloor && std::isfinite(energy) ? 10.0 * std::log10(energy) : kSilentDb;
}

long long elapsedMs(Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() /
                                  1000000);
}

void logTiming(Clock::duration loudness, Clock::duration levels, Clock::duration stereo,
               Clock::duration bands, Clock::duration total) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    syslog(LOG_INFO,
           "[%s] [quillbarrow] metrics: LUFS=%lldms peak/RMS=%lldms stereo=%lldms bands=%lldms "
           "total=%lldms",
           stamp, elapsedMs(loudness), elapsedMs(levels), elapsedMs(stereo), elapsedMs(bands),
           elapsedMs(total));
}

} // namespace

Metrics compute(const AudioGraph& audio) {
    Metrics m;
    if (audio.channels.empty() || audio.channels.front().empty()) return m;
    const auto t0 = Clock::now();
    const PlanarChannels& channels = audio.channels;
    const size_t channelCount = channels.size();
    const size_t frames = channels.front().size();

    // The task list: level blocks of every channel, correlation blocks, band frame groups.
    const size_t levelBlocks = (frames + kLevelTaskFrames - 1) / kLevelTaskFrames;
    const size_t levelTasks = levelBlocks * channelCount;
    const size_t pairFrames = channelCount >= 2 ? std::min(frames, channels[1].size()) : 0;
    const size_t correlationTasks =
        (pairFrames + kCorrelationTaskFrames - 1) / kCorrelationTaskFrames;
    const size_t fftFrames = audio.sampleRate > 0 ? frames / kBandFrameSize : 0;
    const size_t bandTasks = (fftFrames + kBandTaskFrames - 1) / kBandTaskFrames;
    const size_t taskCount = levelTasks + correlationTasks + bandTasks;

    std::vector<LevelPartial> levelParts(levelTasks);
    std::vector<CorrelationPartial> correlationParts(correlationTasks);
    std::vector<double> bandParts(bandTasks * kBandBins, 0.0);
    const std::vector<float> window = bandTasks > 0 ? hannWindow() : std::vector<float>{};
    const TruePeakDetector truePeakDetector(audio.sampleRate > 0 ? audio.sampleRate : 48000);
    std::atomic<Clock::rep> levelTime{0}, stereoTime{0}, bandTime{0};

    std::atomic<bool> bandsFailed{false};
    std::atomic<size_t> nextTask{0};
    auto work = [&] {
        for (size_t t = nextTask++; t < taskCount; t = nextTask++) {
            const auto start = Clock::now();
            if (t < levelTasks) {
                const size_t c = t / levelBlocks, b = t % levelBlocks;
                const size_t first = b * kLevelTaskFrames;
                const size_t n = std::min(kLevelTaskFrames, channels[c].size() - first);
                levelParts[t] = levelsOf(channels[c].data() + first, n);
                levelParts[t].truePeak =
                    truePeakDetector.peak(channels[c].data(), channels[c].size(), first, n);
                levelTime += (Clock::now() - start).count();
            } else if (t < levelTasks + correlationTasks) {
                const size_t b = t - levelTasks;
                const size_t first = b * kCorrelationTaskFrames;
                const size_t n = std::min(kCorrelationTaskFrames, pairFrames - first);
                correlationParts[b] =
                    correlationSumsOf(channels[0].data() + first, channels[1].data() + first, n);
                stereoTime += (Clock::now() - start).count();
            } else {
                const size_t b = t - levelTasks - correlationTasks;
                try {
                    bandPowerOf(channels, window, b * kBandTaskFrames,
                                std::min(fftFrames, (b + 1) * kBandTaskFrames),
                                bandParts.data() + b * kBandBins);
                } catch (...) {
                    bandsFailed = true; // no FFT or no memory for it: the bands stay unmeasured
                }
                bandTime += (Clock::now() - start).count();
            }
        }
    };

    const unsigned threads = std::min(availableCores(), kMaxThreads);
    m.lufsIntegrated = integratedLoudness(channels, audio.sampleRate, threads);
    const auto t1 = Clock::now();

    runOnThreads(std::min<size_t>(taskCount, threads), work);

    // Peak, RMS and clipping over every channel.
    float peak = 0.0f, truePeak = 0.0f;
    double sumSquares = 0.0;
    for (const LevelPartial& p : levelParts) {
        peak = std::max(peak, p.peak);
        truePeak = std::max(truePeak, p.truePeak);
        sumSquares += p.sumSquares;
        m.clippingCount += p.clipped;
    }
    const double samples = static_cast<double>(frames) * static_cast<double>(channelCount);
    const double rms = std::sqrt(sumSquares / std::max(samples, 1.0));
    m.peakDbfs = toDb(peak);
    m.truePeakDbtp = toDb(std::max(peak, truePeak));
    m.rmsDbfs = toDb(rms);
    const double crest = rms > kAmplitudeFloor ? peak / rms : 0.0;
    m.crestFactor = std::isfinite(crest) ? crest : 0.0;

    // Pearson correlation of the first two channels.
    if (pairFrames > 0) {
        CorrelationPartial s;
        for (const CorrelationPartial& p : correlationParts) {
            s.s0 += p.s0;
            s.s1 += p.s1;
            s.s00 += p.s00;
            s.s11 += p.s11;
            s.s01 += p.s01;
        }
        const double n = static_cast<double>(pairFrames);
        const double m0 = s.s0 / n, m1 = s.s1 / n;
        const double d = std::sqrt(std::max(0.0, (s.s00 - n * m0 * m0) * (s.s11 - n * m1 * m1)));
        if (d >= kAmplitudeFloor) {
            const double r = (s.s01 - n * m0 * m1) / d;
            m.stereoCorrelation = std::isfinite(r) ? std::clamp(r, -1.0, 1.0) : 0.0;
        }
    }

    // Six band levels from the summed power spectrum.
    if (fftFrames > 0 && !bandsFailed) {
        std::vector<double> power(kBandBins, 0.0);
        for (size_t b = 0; b < bandTasks; ++b)
            for (size_t k = 0; k < kBandBins; ++k) power[k] += bandParts[b * kBandBins + k];
        const double binHz = static_cast<double>(audio.sampleRate) / kBandFrameSize;
        const double nyquist = audio.sampleRate / 2.0;
        double* fields[] = {&m.subDbfs, &m.bassDbfs,    &m.lowMidDbfs,
                            &m.midDbfs, &m.highMidDbfs, &m.highDbfs};
        for (size_t i = 0; i < kBands.size(); ++i) {
            BandEdges band = kBands[i];
            if (i + 1 == kBands.size()) band.hiHz = std::min(nyquist, kHighBandTopHz);
            *fields[i] = bandLevel(power, fftFrames, binHz, band);
        }
    }

    const auto t4 = Clock::now();
    logTiming(t1 - t0, Clock::duration(levelTime.load()), Clock::duration(stereoTime.load()),
              Clock::duration(bandTime.load()), t4 - t0);
    return m;
}

} // namespace quillbarrow::metrics
