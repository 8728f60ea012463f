// QBHost: transition repair — matching a re-recorded transition, the store of repairs, and
// splicing, previewing and listening to a replacement.
#include "bridge/qb_host.h"

#include "analysis/band_features.h"
#include "files/file_url.h"
#include "model/pcm_block.h"
#include "repair/anchor_search.h"
#include "repair/recording_prep.h"
#include "repair/replacement_splice.h"
#include "repair/transition_match.h"

#include <stdexcept>

using namespace quillbarrow;

namespace {

// The preview shows this many seconds on each side of the join.
constexpr int64_t kPreviewContextSeconds = 3;

const char* const kNoMix = "Open the full mix first.";
const char* const kStaleApply = "The mix changed. Match the replacement again before applying.";
const char* const kStalePreview = "The mix changed. Match the replacement again before previewing.";
const char* const kStaleListen = "The mix changed. Match again before listening.";
const char* const kOutsideWindow = "Matching window is outside the recording.";

} // namespace

const Repair* QBHost::currentRepair(int64_t repairID) const {
    const auto it = repairs_.find(repairID);
    if (it == repairs_.end() || it->second.revision != graph_.revision) return nullptr;
    return &it->second;
}

QBResult<QBTransitionMatch> QBHost::matchTransitionURL(const std::string& url, bool tempoMatch,
                                                       bool pitchMatch,
                                                       const QBMatchOptions& options) {
    auto fail = [&](const std::string& message) -> QBResult<QBTransitionMatch> {
        return hostFailure(kQBInvalidArgument, message);
    };

    uint32_t mixRate = 0;
    size_t mixChannels = 0;
    {
        SharedGuard guard(lock_);
        if (noAudio()) return fail(kNoMix);
        mixRate = graph_.sampleRate;
        mixChannels = graph_.channels.size();
    }

    // Decoding and preparing the recording touch nothing of the host, so they run unlocked and
    // readers and edits of the mix go on meanwhile.
    const auto path = filePathFromURL(url);
    if (!path) return fail("URL must be a file URL");
    AudioGraph decoded;
    if (auto loaded = decoded.loadFromFile(*path); !loaded) return fail(loaded.error().message);
    const repair::MatchParams params = repair::usableMatchParams(options);

    repair::TransitionMatch match;
    int64_t revision = 0;
    try {
        PlanarChannels prepared =
            repair::prepareRecording(decoded.channels, decoded.sampleRate, mixRate, mixChannels);

        // The search reads the mix; shared access keeps it unchanged without blocking readers.
        SharedGuard guard(lock_);
        if (noAudio()) return fail(kNoMix);
        if (graph_.sampleRate != mixRate || graph_.channels.size() != mixChannels) {
            // Another file was opened meanwhile: prepare for the mix as it is now.
            prepared = repair::prepareRecording(decoded.channels, decoded.sampleRate,
                                                graph_.sampleRate, graph_.channels.size());
        }
        revision = graph_.revision;
        {
            // Concurrent matches share the lock; the cache is refreshed by one of them. While
            // the shared lock is held the revision cannot move, so the cache stays valid after
            // the mutex is released.
            std::lock_guard<std::mutex> featuresGuard(mixFeaturesMutex_);
            if (mixFeaturesRevision_ != static_cast<uint64_t>(revision)) {
                mixFeatures_ = threeBandFeaturesShared(graph_.channels, graph_.sampleRate);
                mixFeaturesRevision_ = static_cast<uint64_t>(revision);
            }
        }
        match = repair::matchPreparedRecording(graph_.channels, graph_.sampleRate, mixFeatures_,
                                               std::move(prepared), params, tempoMatch, pitchMatch);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    ExclusiveGuard guard(lock_);
    // Stamped with the revision it was matched against: an edit that slipped in since leaves it
    // stale, as if the match had finished just before that edit.
    const int64_t id = nextRepairID_++;
    repairs_[id] = Repair{std::move(match.recording), {}, revision};
    QBTransitionMatch found;
    static_cast<repair::MatchReport&>(found) = std::move(match.report);
    found.repairID = id;
    return found;
}

void QBHost::retainRepairs(const std::vector<int64_t>& repairIDs) {
    ExclusiveGuard guard(lock_);
    for (const int64_t id : repairIDs) {
        const auto it = repairs_.find(id);
        if (it != repairs_.end()) it->second.revision = graph_.revision;
    }
}

void QBHost::discardRepair(int64_t repairID) {
    ExclusiveGuard guard(lock_);
    repairs_.erase(repairID);
}

QBResult<void> QBHost::replaceTransitionFrom(int64_t from, int64_t to, int64_t clipStart,
                                             int64_t clipEnd, int64_t fadeFrames, double gainDb,
                                             int64_t repairID) {
    ChangeGuard guard(*this);
    const Repair* repair = currentRepair(repairID);
    if (!repair) return hostFailure(kQBInvalidArgument, kStaleApply);
    const uint64_t framesBefore = graph_.frameCount();
    try {
        repair::spliceReplacementInPlace(graph_.channels, *repair, from, to, clipStart, clipEnd,
                                         fadeFrames, repair::gainFromDb(gainDb));
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
    ++graph_.revision;
    // Mix frames [from, to) gave way to the replacement, fades included; the rest only moved. The
    // checkpoint store keeps just those frames, so the undo and redo write back only them.
    const auto start = static_cast<uint64_t>(from), removed = static_cast<uint64_t>(to - from);
    const uint64_t inserted = graph_.frameCount() - (framesBefore - removed);
    checkpoints_.noteSplice(graph_, start, removed, graph_.copyRange(start, start + inserted));
    graph_.keepMonoBefore(start);
    peakCache_.rebuild(graph_);
    repairs_.erase(repairID);
    return {};
}

QBResult<QBData> QBHost::previewTransitionFrom(int64_t from, int64_t to, int64_t clipStart,
                                               int64_t clipEnd, int64_t fadeFrames, double gainDb,
                                               bool ending, int64_t repairID) {
    SharedGuard guard(lock_);
    const Repair* repair = currentRepair(repairID);
    if (!repair) {
        return hostFailure(kQBInvalidArgument, kStalePreview);
    }
    try {
        const PlanarChannels preview = repair::renderSplicePreview(
            graph_.channels, *repair, from, to, clipStart, clipEnd, fadeFrames,
            repair::gainFromDb(gainDb), ending,
            kPreviewContextSeconds * static_cast<int64_t>(graph_.sampleRate));
        return interleavedPcmBlock(preview, graph_.sampleRate, 0,
                                   preview.empty() ? 0 : preview.front().size());
    } catch (const std::exception& e) {
        return hostFailure(kQBInvalidArgument, e.what());
    }
}

QBResult<QBData> QBHost::transitionWindowFrom(int64_t from, int64_t to, int64_t repairID,
                                              double gainDb) {
    SharedGuard guard(lock_);
    const PlanarChannels* source = &graph_.channels;
    float gain = 1.0f;
    if (repairID >= 0) {
        const Repair* repair = currentRepair(repairID);
        if (!repair) {
            return hostFailure(kQBInvalidArgument, kStaleListen);
        }
        source = &repair->channels;
        gain = repair::gainFromDb(gainDb);
        // The same bounds as the splice: a window must not hand out infinities or NaNs.
        if (!repair::validLevelGain(gain)) {
            return hostFailure(kQBInvalidArgument, "Invalid level-match gain.");
        }
    }
    const int64_t length = source->empty() ? 0 : static_cast<int64_t>(source->front().size());
    if (!(from >= 0 && from < to && to <= length)) {
        return hostFailure(kQBInvalidArgument, kOutsideWindow);
    }
    if (gain == 1.0f) return interleavedPcmBlock(*source, graph_.sampleRate, from, to);
    PlanarChannels scaled(source->size());
    for (size_t c = 0; c < source->size(); ++c) {
        const Channel& s = (*source)[c];
        scaled[c].resize(static_cast<size_t>(to - from));
        for (int64_t i = from; i < to; ++i) scaled[c][i - from] = s[i] * gain;
    }
    return interleavedPcmBlock(scaled, graph_.sampleRate, 0, static_cast<uint64_t>(to - from));
}
