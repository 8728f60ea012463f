#include "studio/time_stretch.h"

#include "analysis/chunked_work.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

namespace quillbarrow::studio {
namespace {

// Input seconds per chunk of the stretch grid.
constexpr double kChunkSeconds = 8.0;
// Input context stretched either side of a chunk and thrown away, in seconds: the stretcher's
// analysis settles within it.
constexpr double kMarginSeconds = 0.5;
// Output seconds over which one chunk hands over to the next.
constexpr double kCrossfadeSeconds = 0.03;
// At most this many frames go into one process() call (larger calls lose output in R3).
constexpr size_t kProcessBlockFrames = 16384;
// Factors this close to 1 leave the audio unchanged.
constexpr double kUnityTolerance = 1e-6;
// The stretcher works at these sample rates only.
constexpr uint32_t kMinStretchRate = 8000;
constexpr uint32_t kMaxStretchRate = 192000;

using RubberBand::RubberBandStretcher;

// The grid for one stretch: where each input chunk starts and where its output begins.
struct Grid {
    int64_t inputFrames = 0;
    int64_t outputFrames = 0;
    double factor = 1.0;
    int64_t chunk = 0;  // input frames per chunk
    int64_t margin = 0; // input frames of context before a chunk (and after, beyond the fade)
    int64_t fade = 0;   // output frames of each crossfade
    int64_t chunks = 0;

    int64_t outputStart(int64_t k) const {
        return k >= chunks ? outputFrames : std::llround(double(k * chunk) / factor);
    }
    int64_t inputStart(int64_t k) const { return std::max<int64_t>(0, k * chunk - margin); }
    int64_t inputEnd(int64_t k) const {
        const auto fadeInput = static_cast<int64_t>(std::ceil(double(fade) * factor));
        return std::min(inputFrames, (k + 1) * chunk + margin + fadeInput);
    }
};

Grid makeGrid(int64_t frames, uint32_t rate, double factor) {
    Grid g;
    g.inputFrames = frames;
    g.outputFrames = stretchedFrames(frames, factor);
    g.factor = factor;
    g.chunk = std::llround(kChunkSeconds * rate);
    g.margin = std::llround(kMarginSeconds * rate);
    g.fade = std::max<int64_t>(1, std::llround(kCrossfadeSeconds * rate));
    g.chunks = (frames + g.chunk - 1) / g.chunk;
    return g;
}

// Stretches input frames [first, end) of every channel in one offline pass.
PlanarChannels stretchSpan(const PlanarChannels& in, uint32_t rate, double factor, int64_t first,
                           int64_t end) {
    const size_t channels = in.size();
    const auto frames = size_t(end - first);
    RubberBandStretcher stretcher(rate, channels,
                                  RubberBandStretcher::OptionProcessOffline |
                                      RubberBandStretcher::OptionEngineFiner,
                                  1.0 / factor);
    stretcher.setExpectedInputDuration(frames);
    stretcher.setMaxProcessSize(kProcessBlockFrames);

    std::vector<const float*> inputs(channels);
    auto feed = [&](size_t offset) {
        for (size_t c = 0; c < channels; ++c) inputs[c] = in[c].data() + first + offset;
    };
    for (size_t done = 0; done < frames; done += kProcessBlockFrames) {
        const size_t n = std::min(kProcessBlockFrames, frames - done);
        feed(done);
        stretcher.study(inputs.data(), n, done + n >= frames);
    }

    PlanarChannels out(channels);
    for (auto& ch : out) ch.reserve(size_t(std::llround(double(frames) / factor)) + 16);
    std::vector<std::vector<float>> scratch(channels);
    std::vector<float*> outputs(channels);
    auto drain = [&] {
        int available;
        while ((available = stretcher.available()) > 0) {
            for (size_t c = 0; c < channels; ++c) {
                scratch[c].resize(size_t(available));
                outputs[c] = scratch[c].data();
            }
            const size_t got = stretcher.retrieve(outputs.data(), size_t(available));
            for (size_t c = 0; c < channels; ++c)
                out[c].insert(out[c].end(), scratch[c].begin(), scratch[c].begin() + long(got));
        }
        return available;
    };
    for (size_t done = 0; done < frames; done += kProcessBlockFrames) {
        const size_t n = std::min(kProcessBlockFrames, frames - done);
        feed(done);
        stretcher.process(inputs.data(), n, done + n >= frames);
        drain();
    }
    while (drain() != -1) {
    }
    return out;
}

// Equal-power crossfade weights of the incoming and the outgoing chunk at output frame `o` of a
// fade starting at `start`.
double fadeInWeight(int64_t o, int64_t start, int64_t fade) {
    return std::sin(0.5 * std::numbers::pi * (double(o - start) + 0.5) / double(fade));
}
double fadeOutWeight(int64_t o, int64_t start, int64_t fade) {
    return std::cos(0.5 * std::numbers::pi * (double(o - start) + 0.5) / double(fade));
}

// Renders output frames [lo, hi) of the grid's stretch into `window`.
void renderWindow(const PlanarChannels& in, uint32_t rate, const Grid& g, int64_t lo, int64_t hi,
                  PlanarChannels& window) {
    const size_t channels = in.size();
    window.assign(channels, Channel(size_t(hi - lo), 0.0f));
    // Chunks whose output, crossfade tail included, meets the window.
    std::vector<int64_t> needed;
    for (int64_t k = 0; k < g.chunks; ++k) {
        const int64_t start = g.outputStart(k);
        const int64_t reach = std::min(g.outputFrames, g.outputStart(k + 1) + g.fade);
        if (start < hi && reach > lo) needed.push_back(k);
    }
    // Each chunk writes its own core (faded in after the first chunk); its fade-out over the
    // next chunk's start is kept aside and added once all chunks are done.
    std::vector<PlanarChannels> tails(needed.size());
    analysis::runChunks(needed.size(), [&](size_t item) {
        const int64_t k = needed[item];
        const int64_t first = g.inputStart(k);
        const PlanarChannels y = stretchSpan(in, rate, g.factor, first, g.inputEnd(k));
        const int64_t shift = std::llround(double(first) / g.factor);
        auto at = [&](size_t c, int64_t o) {
            const int64_t j = o - shift;
            return j >= 0 && j < int64_t(y[c].size()) ? y[c][size_t(j)] : 0.0f;
        };
        const int64_t start = g.outputStart(k), next = g.outputStart(k + 1);
        for (int64_t o = std::max(start, lo); o < std::min(next, hi); ++o) {
            const double w = k > 0 && o < start + g.fade ? fadeInWeight(o, start, g.fade) : 1.0;
            for (size_t c = 0; c < channels; ++c)
                window[c][size_t(o - lo)] = static_cast<float>(at(c, o) * w);
        }
        if (k + 1 >= g.chunks) return;
        const int64_t tailEnd = std::min({next + g.fade, g.outputFrames, hi});
        const int64_t tailStart = std::max(next, lo);
        if (tailEnd <= tailStart) return;
        auto& tail = tails[item];
        tail.assign(channels, Channel(size_t(tailEnd - tailStart), 0.0f));
        for (int64_t o = tailStart; o < tailEnd; ++o) {
            const double w = fadeOutWeight(o, next, g.fade);
            for (size_t c = 0; c < channels; ++c)
                tail[c][size_t(o - tailStart)] = static_cast<float>(at(c, o) * w);
        }
    });
    for (size_t item = 0; item < needed.size(); ++item) {
        if (tails[item].empty()) continue;
        const int64_t tailStart = std::max(g.outputStart(needed[item] + 1), lo);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < tails[item][c].size(); ++i)
                window[c][size_t(tailStart - lo) + i] += tails[item][c][i];
    }
}

bool usableInput(const PlanarChannels& channels, double factor) {
    return !channels.empty() && !channels.front().empty() && factor > 0.0 && std::isfinite(factor);
}

} // namespace

int64_t stretchedFrames(int64_t frames, double factor) {
    return std::llround(double(frames) / factor);
}

std::optional<DeckWindow> timeStretchWindow(const PlanarChannels& channels, uint32_t sampleRate,
                                            double factor, int64_t from, int64_t to,
                                            std::string* error) {
    auto fail = [&](const std::string& message) -> std::optional<DeckWindow> {
        if (error) *error = message;
        return std::nullopt;
    };
    if (!usableInput(channels, factor)) return fail("time stretch engine: nothing to stretch");
    const auto frames = static_cast<int64_t>(channels.front().size());
    for (const auto& ch : channels)
        if (static_cast<int64_t>(ch.size()) != frames)
            return fail("time stretch engine: channels of unequal length");
    DeckWindow window;
    if (std::fabs(factor - 1.0) < kUnityTolerance) {
        window.totalFrames = frames;
        window.firstFrame = std::clamp<int64_t>(from, 0, frames);
        const int64_t end = std::clamp<int64_t>(to, window.firstFrame, frames);
        for (const auto& ch : channels)
            window.channels.emplace_back(ch.begin() + window.firstFrame, ch.begin() + end);
        return window;
    }
    if (sampleRate < kMinStretchRate || sampleRate > kMaxStretchRate)
        return fail("time stretch engine: sample rate " + std::to_string(sampleRate) +
                    " Hz is outside 8000 to 192000 Hz");

    const Grid grid = makeGrid(frames, sampleRate, factor);
    window.totalFrames = grid.outputFrames;
    window.firstFrame = std::clamp<int64_t>(from, 0, grid.outputFrames);
    const int64_t end = std::clamp<int64_t>(to, window.firstFrame, grid.outputFrames);
    try {
        renderWindow(channels, sampleRate, grid, window.firstFrame, end, window.channels);
    } catch (const std::bad_alloc&) {
        return fail("time stretch render: out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("time stretch render: ") + e.what());
    }
    return window;
}

PlanarChannels timeStretch(const PlanarChannels& channels, uint32_t sampleRate, std::string* error,
                           double factor) {
    if (!usableInput(channels, factor)) return {};
    auto window =
        timeStretchWindow(channels, sampleRate, factor, 0,
                          stretchedFrames(int64_t(channels.front().size()), factor), error);
    return window ? std::move(window->channels) : PlanarChannels{};
}

} // namespace quillbarrow::studio
