/*
 * Cuts a requested range of frames out of a tempo-matched deck by one of three routes: a plain
 * copy at unity speed, the time stretcher under key lock, or resampling. Ranges are given in
 * output frames and clamped to the output length, so the resampling route maps them back to input
 * frames, converts that stretch with some context and picks the wanted frames out of the result.
 * Problems come back as error values.
 */
#include "studio/tempo_match.h"

#include "model/resample.h"
#include "studio/time_stretch.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <span>

namespace quillbarrow::studio {
namespace {

// Speeds this close to 1 leave the deck unchanged.
constexpr double kUnityTolerance = 1e-6;
// Input context resampled either side of the wanted frames, in seconds: well beyond the reach
// of the converter's filter.
constexpr double kResampleMarginSeconds = 0.25;

// Tested before keylock both when counting frames and when making them, so the two take the same
// route.
bool unchanged(const TempoMatch& match) {
    return std::fabs(match.speed - 1.0) < kUnityTolerance;
}

// The rate a varispeed deck is resampled to; 0 when it does not fit.
uint32_t varispeedRate(uint32_t rate, double speed) {
    // At 48000 Hz and speed 1.25 this gives 38400: a second of input becomes 38400 frames, which
    // last 0.8 s when played at 48000.
    const double target = std::round(double(rate) / speed);
    return target >= 1.0 && target <= 4294967295.0 ? static_cast<uint32_t>(target) : 0;
}

DeckWindow copyWindow(const PlanarChannels& deck, int64_t from, int64_t to) {
    DeckWindow w;
    w.totalFrames = static_cast<int64_t>(deck.front().size());
    w.firstFrame = std::clamp<int64_t>(from, 0, w.totalFrames);
    // The lower bound is firstFrame, so a range that ends before it starts, or lies past the deck,
    // gives empty channels rather than a negative length.
    const int64_t end = std::clamp<int64_t>(to, w.firstFrame, w.totalFrames);
    for (const auto& ch : deck)
        w.channels.emplace_back(ch.begin() + w.firstFrame, ch.begin() + end);
    return w;
}

Expected<DeckWindow> varispeedWindow(const PlanarChannels& deck, uint32_t rate, uint32_t target,
                                     FrameRange wanted) {
    const auto frames = static_cast<int64_t>(deck.front().size());
    DeckWindow w;
    // Must stay the same formula as in tempoMatchedFrames, or the window's total would disagree
    // with the announced length.
    w.totalFrames = std::llround(double(frames) * target / rate);
    w.firstFrame = std::clamp<int64_t>(wanted.from, 0, w.totalFrames);
    const int64_t end = std::clamp<int64_t>(wanted.to, w.firstFrame, w.totalFrames);
    // Nothing to convert, but the window still has one empty channel per deck channel.
    if (end == w.firstFrame) {
        w.channels.assign(deck.size(), Channel{});
        return w;
    }
    // Input frame s maps to output frame s × target ÷ rate, a whole frame when s is a multiple
    // of rate ÷ gcd: starting there keeps every output sample where the whole deck has it.
    const int64_t step = rate / std::gcd(rate, target);
    const int64_t margin = std::llround(kResampleMarginSeconds * rate);
    const double inFrom = double(w.firstFrame) * rate / target - double(margin);
    int64_t s0 = inFrom <= 0.0 ? 0 : static_cast<int64_t>(inFrom) / step * step;
    // Holds the start to a multiple of step that lies within the deck.
    s0 = std::min(s0, frames / step * step);
    const int64_t s1 = std::min<int64_t>(
        frames, static_cast<int64_t>(std::ceil(double(end) * rate / target)) + margin);
    std::vector<std::span<const float>> views;
    for (const auto& ch : deck) views.emplace_back(ch.data() + s0, size_t(s1 - s0));
    Expected<PlanarChannels> resampled = resampleViews(views, rate, target);
    if (!resampled) return failure(resampled.error());
    PlanarChannels converted = std::move(*resampled);
    if (converted.empty()) return failure(ErrorCode::invalidArgument, "");
    // Output frame of the whole deck at which the converted piece begins. For 48000 to 38400 the
    // gcd is 9600, so 5 input frames make 4 output frames; a window from output frame 38400 starts
    // at input 48000 − 12000 = 36000, giving offset 28800 and j = 9600.
    const int64_t offset = s0 / step * (target / std::gcd(rate, target));
    for (auto& ch : converted) {
        Channel part(size_t(end - w.firstFrame), 0.0f);
        for (int64_t o = w.firstFrame; o < end; ++o) {
            const int64_t j = o - offset;
            // Frames the converter did not deliver stay silent, so the window keeps its full
            // length.
            if (j >= 0 && j < int64_t(ch.size())) part[size_t(o - w.firstFrame)] = ch[size_t(j)];
        }
        w.channels.push_back(std::move(part));
    }
    return w;
}

} // namespace

int64_t tempoMatchedFrames(int64_t frames, uint32_t rate, const TempoMatch& match) {
    if (unchanged(match)) return frames;
    if (match.keylock) return stretchedFrames(frames, match.speed);
    const uint32_t target = varispeedRate(rate, match.speed);
    return std::llround(double(frames) * target / rate);
}

Expected<DeckWindow> tempoMatchWindow(const PlanarChannels& deck, uint32_t rate,
                                      const TempoMatch& match, FrameRange wanted) {
    auto fail = [](std::string message) -> Expected<DeckWindow> {
        return failure(ErrorCode::invalidArgument, std::move(message));
    };
    if (deck.empty() || deck.front().empty()) return fail("the deck has no audio");
    if (!(match.speed > 0.0) || !std::isfinite(match.speed))
        return fail("the speed must be a positive number");
    try {
        if (unchanged(match)) return copyWindow(deck, wanted.from, wanted.to);
        if (match.keylock)
            return timeStretchWindow(deck, rate, match.speed, wanted.from, wanted.to, match.engine);
        const uint32_t target = varispeedRate(rate, match.speed);
        if (target == 0) return fail("resamplePCM: empty input or zero rate");
        return varispeedWindow(deck, rate, target, wanted);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

} // namespace quillbarrow::studio
