// QBHost: the beat-aligned fixes (crossfaded cut, repeat insert, edge trim), their previews and
// the loop-cut refinement.
#include "qb_host.h"

#include "repair/crossfade_cut.h"
#include "repair/edge_trim.h"
#include "repair/loop_refine.h"
#include "repair/preview_block.h"
#include "repair/repeat_insert.h"

#include <exception>
#include <limits>
#include <stdexcept>

using namespace quillbarrow;

namespace {
// Shared by the edit, preview and refinement paths, so each reports missing audio with the same
// text.
constexpr const char* kNoAudio = "No audio loaded.";
constexpr const char* kInvalidLoopRange = "Invalid loop range.";
// Search band around the nominal loop removal, as a fraction of it.
constexpr double kLoopSearchTolerance = 0.03;
} // namespace

// The edit runs in place on the live channels under the exclusive lock, which is held until the
// peaks are rebuilt. The audio check comes after the lock, so its answer still holds when the edit
// starts. A std::exception from the edit becomes an invalid-argument error carrying its message;
// other thrown types pass on to the caller.
template <typename Edit> bool QBHost::runFixEdit(QBError* error, Edit&& edit) {
    ExclusiveGuard guard(lock_);
    if (noAudio()) return failWith(error, kQBInvalidArgument, kNoAudio);
    try {
        edit(graph_.channels);
    } catch (const std::exception& e) {
        return failWith(error, kQBInvalidArgument, e.what());
    }
    // An edit that throws returns before this point, so it neither advances the revision nor
    // rebuilds the peaks.
    ++graph_.revision;
    peakCache_.rebuild(graph_);
    return true;
}

// Previews take the shared lock and leave the revision and peaks alone. The rendered block is
// packed with the graph's sample rate while the lock is still held.
template <typename Render>
std::optional<QBData> QBHost::runFixPreview(QBError* error, Render&& render) {
    SharedGuard guard(lock_);
    try {
        // Thrown rather than returned, so missing audio leaves through the same handler as a
        // failed render.
        if (noAudio()) throw std::runtime_error(kNoAudio);
        return repair::packPreviewBlock(render(graph_.channels), graph_.sampleRate);
    } catch (const std::exception& e) {
        failWith(error, kQBInvalidArgument, e.what());
        return std::nullopt;
    }
}

// The frame arguments are signed and go on unchecked; this layer relies on the repair function to
// throw for a range it refuses.
bool QBHost::cutWithCrossfadeFrom(int64_t from, int64_t to, int64_t fadeFrames, QBError* error) {
    return runFixEdit(error, [&](PlanarChannels& channels) {
        repair::cutWithCrossfade(channels, from, to, fadeFrames);
    });
}

std::optional<QBData> QBHost::previewCutFrom(int64_t from, int64_t to, int64_t fadeFrames,
                                             int64_t contextFrames, QBError* error) {
    // The lambda takes the channels as const, unlike the one for the edit, so rendering cannot
    // alter the loaded audio through them.
    return runFixPreview(error, [&](const PlanarChannels& channels) {
        return repair::renderCutPreview(channels, from, to, fadeFrames, contextFrames);
    });
}

bool QBHost::insertRepeatAt(int64_t at, int64_t sourceStart, int64_t frames, int64_t fadeFrames,
                            QBError* error) {
    return runFixEdit(error, [&](PlanarChannels& channels) {
        repair::insertRepeat(channels, at, sourceStart, frames, fadeFrames);
    });
}

std::optional<QBData> QBHost::previewInsertAt(int64_t at, int64_t sourceStart, int64_t frames,
                                              int64_t fadeFrames, int64_t contextFrames,
                                              QBError* error) {
    return runFixPreview(error, [&](const PlanarChannels& channels) {
        return repair::renderInsertPreview(channels, at, sourceStart, frames, fadeFrames,
                                           contextFrames);
    });
}

bool QBHost::trimEdgeFrom(int64_t from, int64_t to, int64_t edgeFadeFrames, QBError* error) {
    return runFixEdit(error, [&](PlanarChannels& channels) {
        repair::trimEdge(channels, from, to, edgeFadeFrames);
    });
}

std::optional<QBData> QBHost::previewTrimFrom(int64_t from, int64_t to, int64_t edgeFadeFrames,
                                              int64_t contextFrames, QBError* error) {
    return runFixPreview(error, [&](const PlanarChannels& channels) {
        return repair::renderTrimPreview(channels, from, to, edgeFadeFrames, contextFrames);
    });
}

// Only measures: the result is returned as JSON and no audio is cut, so the shared lock is enough.
std::optional<nlohmann::json> QBHost::refineLoopCutAt(double at, double period, int64_t repeats,
                                                      QBError* error) {
    SharedGuard guard(lock_);
    if (noAudio()) {
        failWith(error, kQBInvalidArgument, kNoAudio);
        return std::nullopt;
    }
    // A repeat count that does not fit in 32 bits would silently become another count.
    if (repeats < std::numeric_limits<int32_t>::min() ||
        repeats > std::numeric_limits<int32_t>::max()) {
        // For example, 4294967298 (2^32 + 2) would narrow to 2 in the cast below.
        failWith(error, kQBInvalidArgument, kInvalidLoopRange);
        return std::nullopt;
    }
    try {
        const repair::LoopCutRefinement r =
            repair::refineLoopCut(graph_.channels, graph_.sampleRate, static_cast<int32_t>(repeats),
                                  at, period, kLoopSearchTolerance);
        return nlohmann::json{
            {"removeFrames", r.removeFrames}, {"correlation", r.correlation}, {"exact", r.exact}};
    } catch (const std::exception& e) {
        // Failures of the refinement itself keep their own message, unlike the fixed text for a
        // count out of range.
        failWith(error, kQBInvalidArgument, e.what());
        return std::nullopt;
    }
}
