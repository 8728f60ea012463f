#include "studio/time_stretch.h"

#include "analysis/chunked_work.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace quillbarrow::studio {
namespace {

// Input context stretched either side of the frames a window needs and thrown away, in seconds:
// the stretcher's analysis settles within it.
constexpr double kMarginSeconds = 0.5;
// At most this many frames go into one process() call (larger calls lose output in the finer
// engine).
constexpr size_t kProcessBlockFrames = 16384;
// Factors this close to 1 leave the audio unchanged.
constexpr double kUnityTolerance = 1e-6;
// The stretcher works at these sample rates only.
constexpr uint32_t kMinStretchRate = 8000;
constexpr uint32_t kMaxStretchRate = 192000;

using RubberBand::RubberBandStretcher;

RubberBandStretcher::Options engineOptions(StretchEngine engine) {
    using S = RubberBandStretcher;
    switch (engine) {
    case StretchEngine::Finer:
        return S::OptionProcessOffline | S::OptionEngineFiner;
    case StretchEngine::Crisp:
        break;
    }
    // Phases reset at transients only above the range of musical fundamentals, so bass and pads
    // run on through a kick; each bin's phase moves on its own, which keeps a kick's attack as
    // sharp as the source's instead of smearing it over the window.
    return S::OptionProcessOffline | S::OptionEngineFaster | S::OptionTransientsMixed |
           S::OptionPhaseIndependent;
}

// The stretcher's diagnostics (buffer growth at extreme ratios and the like) are not the user's
// business: they go nowhere rather than to the process's standard error.
struct SilentLogger : RubberBandStretcher::Logger {
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

// Stretches input frames [first, end) of one channel in one offline pass and keeps pass output
// frames [keepFrom, keepFrom + out.size()) in `out` (those the pass does not reach stay as they
// are). The stretcher's output goes straight into `out`, through one block-sized buffer for the
// frames around its edges.
void stretchSpan(const Channel& in, uint32_t rate, double factor, StretchEngine engine,
                 int64_t first, int64_t end, int64_t keepFrom, std::span<float> out) {
    const auto frames = size_t(end - first);
    RubberBandStretcher stretcher(rate, 1, std::make_shared<SilentLogger>(), engineOptions(engine),
                                  1.0 / factor);
    stretcher.setExpectedInputDuration(frames);
    stretcher.setMaxProcessSize(kProcessBlockFrames);

    for (size_t done = 0; done < frames; done += kProcessBlockFrames) {
        const size_t n = std::min(kProcessBlockFrames, frames - done);
        const float* input = in.data() + first + done;
        stretcher.study(&input, n, done + n >= frames);
    }
    const int64_t keepEnd = keepFrom + int64_t(out.size());
    Channel scratch(kProcessBlockFrames);
    int64_t position = 0; // pass output frames retrieved so far
    auto drain = [&] {
        int available;
        while ((available = stretcher.available()) > 0) {
            const auto n = std::min<size_t>(size_t(available), kProcessBlockFrames);
            // Wholly inside the kept frames: retrieve in place, otherwise through the buffer.
            const bool inside = position >= keepFrom && position + int64_t(n) <= keepEnd;
            float* target = inside ? out.data() + (position - keepFrom) : scratch.data();
            const auto got = int64_t(stretcher.retrieve(&target, n));
            if (!inside)
                for (int64_t j = std::max(position, keepFrom);
                     j < std::min(position + got, keepEnd); ++j)
                    out[size_t(j - keepFrom)] = scratch[size_t(j - position)];
            position += got;
        }
        return available;
    };
    for (size_t done = 0; done < frames; done += kProcessBlockFrames) {
        const size_t n = std::min(kProcessBlockFrames, frames - done);
        const float* input = in.data() + first + done;
        stretcher.process(&input, n, done + n >= frames);
        drain();
    }
    while (drain() != -1) {
    }
}

// Stretches output frames [lo, hi) of a deck of `frames` input frames into `window`.
void renderWindow(const PlanarChannels& in, uint32_t rate, double factor, StretchEngine engine,
                  int64_t lo, int64_t hi, PlanarChannels& window) {
    const auto frames = static_cast<int64_t>(in.front().size());
    const auto margin = std::llround(kMarginSeconds * rate);
    const int64_t first =
        std::clamp<int64_t>(std::llround(double(lo) * factor) - margin, 0, frames);
    const int64_t end =
        std::clamp<int64_t>(std::llround(double(hi) * factor) + margin, first, frames);
    // Output frame j of the pass lies at first ÷ ρ + j of the whole stretch.
    const int64_t shift = std::llround(double(first) / factor);
    window.assign(in.size(), Channel(size_t(hi - lo), 0.0f));
    analysis::runChunks(in.size(), [&](size_t c) {
        stretchSpan(in[c], rate, factor, engine, first, end, lo - shift, window[c]);
    });
}

// Beyond these ratios the stretcher has nothing sensible to give (and the output length of a
// tiny factor would be absurd).
constexpr double kMinFactor = 1.0 / 64.0;
constexpr double kMaxFactor = 64.0;

bool usableInput(const PlanarChannels& channels, double factor) {
    return !channels.empty() && !channels.front().empty() && std::isfinite(factor) &&
           factor >= kMinFactor && factor <= kMaxFactor;
}

} // namespace

int64_t stretchedFrames(int64_t frames, double factor) {
    return std::llround(double(frames) / factor);
}

Expected<DeckWindow> timeStretchWindow(const PlanarChannels& channels, uint32_t sampleRate,
                                       double factor, int64_t from, int64_t to,
                                       StretchEngine engine) {
    auto fail = [](std::string message) {
        return failure(ErrorCode::invalidArgument, std::move(message));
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

    window.totalFrames = stretchedFrames(frames, factor);
    window.firstFrame = std::clamp<int64_t>(from, 0, window.totalFrames);
    const int64_t end = std::clamp<int64_t>(to, window.firstFrame, window.totalFrames);
    try {
        renderWindow(channels, sampleRate, factor, engine, window.firstFrame, end, window.channels);
    } catch (const std::bad_alloc&) {
        return fail("time stretch render: out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("time stretch render: ") + e.what());
    }
    return window;
}

Expected<PlanarChannels> timeStretch(const PlanarChannels& channels, uint32_t sampleRate,
                                     double factor, StretchEngine engine) {
    if (!usableInput(channels, factor))
        return failure(ErrorCode::invalidArgument, "time stretch engine: nothing to stretch");
    Expected<DeckWindow> window =
        timeStretchWindow(channels, sampleRate, factor, 0,
                          stretchedFrames(int64_t(channels.front().size()), factor), engine);
    if (!window) return window.error();
    return std::move(window->channels);
}

} // namespace quillbarrow::studio
