// QBHost: the fixes of the mix check (crossfaded cut, repeat insert, edge trim) with their
// previews, the loop-cut refinement, and the splice search and measure.
#include "bridge/qb_host.h"

#include "repair/crossfade_cut.h"
#include "repair/edge_trim.h"
#include "repair/loop_refine.h"
#include "repair/preview_block.h"
#include "repair/repeat_insert.h"
#include "repair/splice_search.h"

#include "analysis/tempo_estimation.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;

namespace {
constexpr const char* kNoAudio = "No audio loaded.";
constexpr const char* kInvalidLoopRange = "Invalid loop range.";
constexpr const char* kInvalidTempo = "Invalid tempo.";
// Search band around the nominal loop removal, as a fraction of it.
constexpr double kLoopSearchTolerance = 0.03;
// How far the splice search looks before and after the selection, seconds.
constexpr double kSpliceSpanBefore = 20.0;
constexpr double kSpliceSpanAfter = 40.0;
// Without a tempo hint the splice search estimates one over the selection and this much on
// either side, when that gives more than kMinTempoSeconds of audio.
constexpr double kTempoContextSeconds = 30.0;
constexpr double kMinTempoSeconds = 20.0;

// A frame number or count the edit has already checked to be non-negative.
uint64_t u64(int64_t frames) {
    return static_cast<uint64_t>(frames);
}

// nearest(seconds × rate), held inside the 64-bit range.
int64_t nearestFrame(double seconds, uint32_t rate) {
    const double x = std::round(seconds * rate);
    if (!(x > -9.2e18)) return std::numeric_limits<int64_t>::min();
    if (!(x < 9.2e18)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(x);
}

QBSpliceCut spliceCut(const repair::SpliceResult& r, uint32_t rate) {
    return QBSpliceCut{r.valid,
                       nearestFrame(r.out, rate),
                       nearestFrame(r.in, rate),
                       r.score,
                       r.bass,
                       r.mids,
                       r.onGrid,
                       r.bpm,
                       r.note};
}

// The tempo over the selection with kTempoContextSeconds either side (0 when none stands out),
// or nothing when that is too little audio to try.
std::optional<double> tempoAroundSelection(const std::vector<float>& mono, double from, double to) {
    const double n = static_cast<double>(mono.size());
    const double a =
        std::min(n, std::floor(std::max(from - kTempoContextSeconds, 0.0) * kAnalysisRate));
    const double b = std::clamp(std::trunc((to + kTempoContextSeconds) * kAnalysisRate), 0.0, n);
    if (!(b > a + kMinTempoSeconds * kAnalysisRate)) return std::nullopt;
    const auto first = static_cast<size_t>(a), last = static_cast<size_t>(b);
    return tempo::estimate(std::span<const float>(mono).subspan(first, last - first)).bpm;
}

// The frames a fix edit may have written, as "old frames [from, from + removed) became new frames
// [from, from + inserted)", for an edit already known to be valid on `n` frames. Each edit writes
// at most `fade` frames either side of its join (the effective fade is never longer), so a
// window of the requested fade around the join holds every changed frame; the rest of the audio
// only moved.
checkpoint::FrameSplice cutSpan(uint64_t n, uint64_t from, uint64_t to, uint64_t fade) {
    const uint64_t head = from - std::min(from, fade);
    const uint64_t tail = to + std::min(fade, n - to);
    return {head, tail - head, tail - head - (to - from)};
}

checkpoint::FrameSplice insertSpan(uint64_t n, uint64_t at, uint64_t frames, uint64_t fade) {
    const uint64_t head = at - std::min(at, fade);
    const uint64_t tail = at + std::min(fade, n - at);
    return {head, tail - head, tail - head + frames};
}

// A start trim rewrites the fade at the new start; an end trim the fade before the new end.
checkpoint::FrameSplice trimSpan(uint64_t n, uint64_t from, uint64_t to, uint64_t fade) {
    if (from == 0) {
        const uint64_t tail = to + std::min(fade, n - to);
        return {0, tail, tail - to};
    }
    const uint64_t head = from - std::min(from, fade);
    return {head, n - head, from - head};
}

} // namespace

template <typename Edit, typename Span>
QBResult<void> QBHost::runFixEdit(Edit&& edit, Span&& span) {
    ChangeGuard guard(*this);
    if (noAudio()) return hostFailure(kQBInvalidArgument, kNoAudio);
    const uint64_t framesBefore = graph_.frameCount();
    try {
        edit(graph_.channels);
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
    ++graph_.revision;
    // The checkpoint store learns which frames the edit wrote, so the undo checkpoint taken
    // before it and the one an undo takes after it share everything else: both the undo and the
    // redo then write back only those frames instead of the whole mix.
    const checkpoint::FrameSplice changed = span(framesBefore);
    graph_.keepMonoBefore(changed.from);
    checkpoints_.noteSplice(graph_, changed.from, changed.removed,
                            graph_.copyRange(changed.from, changed.from + changed.inserted));
    peakCache_.rebuild(graph_);
    return {};
}

template <typename Render> QBResult<QBData> QBHost::runFixPreview(Render&& render) {
    SharedGuard guard(lock_);
    try {
        if (noAudio()) throw std::runtime_error(kNoAudio);
        return repair::packPreviewBlock(render(graph_.channels), graph_.sampleRate);
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<void> QBHost::cutWithCrossfadeFrom(int64_t from, int64_t to, int64_t fadeFrames) {
    return runFixEdit(
        [&](PlanarChannels& channels) { repair::cutWithCrossfade(channels, from, to, fadeFrames); },
        [&](uint64_t n) { return cutSpan(n, u64(from), u64(to), u64(fadeFrames)); });
}

QBResult<QBData> QBHost::previewCutFrom(int64_t from, int64_t to, int64_t fadeFrames,
                                        int64_t contextFrames) {
    return runFixPreview([&](const PlanarChannels& channels) {
        return repair::renderCutPreview(channels, from, to, fadeFrames, contextFrames);
    });
}

QBResult<void> QBHost::insertRepeatAt(int64_t at, int64_t sourceStart, int64_t frames,
                                      int64_t fadeFrames) {
    return runFixEdit(
        [&](PlanarChannels& channels) {
            repair::insertRepeat(channels, at, sourceStart, frames, fadeFrames);
        },
        [&](uint64_t n) { return insertSpan(n, u64(at), u64(frames), u64(fadeFrames)); });
}

QBResult<QBData> QBHost::previewInsertAt(int64_t at, int64_t sourceStart, int64_t frames,
                                         int64_t fadeFrames, int64_t contextFrames) {
    return runFixPreview([&](const PlanarChannels& channels) {
        return repair::renderInsertPreview(channels, at, sourceStart, frames, fadeFrames,
                                           contextFrames);
    });
}

QBResult<void> QBHost::trimEdgeFrom(int64_t from, int64_t to, int64_t edgeFadeFrames) {
    return runFixEdit(
        [&](PlanarChannels& channels) { repair::trimEdge(channels, from, to, edgeFadeFrames); },
        [&](uint64_t n) { return trimSpan(n, u64(from), u64(to), u64(edgeFadeFrames)); });
}

QBResult<QBData> QBHost::previewTrimFrom(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                         int64_t contextFrames) {
    return runFixPreview([&](const PlanarChannels& channels) {
        return repair::renderTrimPreview(channels, from, to, edgeFadeFrames, contextFrames);
    });
}

QBResult<QBLoopCut> QBHost::refineLoopCutAt(double at, double period, int64_t repeats) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    // A repeat count that does not fit in 32 bits would silently become another count.
    if (repeats < std::numeric_limits<int32_t>::min() ||
        repeats > std::numeric_limits<int32_t>::max()) {
        return hostFailure(kQBInvalidArgument, kInvalidLoopRange);
    }
    try {
        return repair::refineLoopCut(graph_.channels, graph_.sampleRate,
                                     static_cast<int32_t>(repeats), at, period,
                                     kLoopSearchTolerance);
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBSpliceCut> QBHost::findSpliceCutFrom(int64_t from, int64_t to, double bpmHint) {
    // The search reads the cached mono buffer in place, under the shared lock: a copy of it
    // would be 160 MB of fresh memory for an hour-long mix, which costs more than the search.
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    if (!std::isfinite(bpmHint)) {
        return hostFailure(kQBInvalidArgument, kInvalidTempo);
    }
    try {
        const PlanarChannels& mono = graph_.monoAnalysisChannels();
        const double rate = graph_.sampleRate;
        const double f = static_cast<double>(from) / rate, t = static_cast<double>(to) / rate;
        const double bpm =
            bpmHint > 0.0 ? bpmHint : tempoAroundSelection(mono.front(), f, t).value_or(bpmHint);
        const repair::SpliceResult r = repair::findSpliceCut(mono, kAnalysisRate, f, t, bpm,
                                                             kSpliceSpanBefore, kSpliceSpanAfter);
        return spliceCut(r, graph_.sampleRate);
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBSpliceCut> QBHost::measureSpliceOut(int64_t out, int64_t in, double bpm) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        return hostFailure(kQBInvalidArgument, kNoAudio);
    }
    if (!std::isfinite(bpm)) {
        return hostFailure(kQBInvalidArgument, kInvalidTempo);
    }
    try {
        const double rate = graph_.sampleRate;
        const repair::SpliceResult r = repair::measureSplice(
            graph_.monoAnalysisBuffer(), kAnalysisRate, static_cast<double>(out) / rate,
            static_cast<double>(in) / rate, bpm);
        return spliceCut(r, graph_.sampleRate);
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}
