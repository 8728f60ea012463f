// QBHost: lifecycle, opening files, the frame count and checkpoints.
#include "bridge/qb_host.h"

#include "files/decode.h"
#include "files/file_url.h"
#include "model/freed_memory.h"

#include <system_error>
#include <thread>

using namespace quillbarrow;

QBHost::QBHost() {
    returnLargeFreedBlocks();
}
QBHost::~QBHost() {
    // A player still holding the view reads nothing once the samples are gone.
    view_->close();
    if (retiring_.joinable()) retiring_.join();
}

void QBHost::retireCheckpoints() {
    std::shared_ptr<void> held = checkpoints_.takeAll();
    if (retiring_.joinable()) retiring_.join();
    try {
        retiring_ = std::thread([held = std::move(held)]() mutable { held.reset(); });
    } catch (const std::system_error&) {
        // Without a thread the open frees them itself.
    }
}

QBResult<QBAudioInfo> QBHost::openURL(const std::string& url, int64_t wavStartByte) {
    const auto path = filePathFromURL(url);
    if (!path || wavStartByte < 0) {
        return hostFailure(kQBInvalidArgument,
                           path ? "the WAV's start byte is negative" : "URL must be a file URL");
    }
    ChangeGuard guard(*this);
    const Expected<uint64_t> replaced =
        decode::loadIntoGraph(graph_, *path, static_cast<uint64_t>(wavStartByte));
    if (!replaced) {
        return hostFailure(kQBDecodeFailed, "failed to decode audio: " + replaced.error().message);
    }
    retireCheckpoints();
    checkpointPeaks_.clear();
    repairs_.clear();
    peakCache_.rebuild(graph_);
    releaseFreedMemory(); // the decode's working arrays, on its threads
    return QBAudioInfo{static_cast<int64_t>(graph_.sampleRate),
                       static_cast<int64_t>(graph_.channels.size()), graph_.durationSeconds(),
                       static_cast<int64_t>(*replaced)};
}

int64_t QBHost::totalFrames() const {
    // Taken shared: an unlocked read while a change moves new channels in would read freed memory.
    SharedGuard guard(lock_);
    return static_cast<int64_t>(graph_.frameCount());
}

std::shared_ptr<QBCancellationToken> QBHost::newCancellationToken() const {
    return std::make_shared<QBCancellationToken>();
}

QBResult<int64_t> QBHost::takeCheckpoint() {
    // Copying the audio only reads it (the store and the kept peaks have their own locks): a
    // checkpoint waiting to hold the engine alone would hold every later read behind the long
    // reads before it, for seconds after an hour is opened.
    SharedGuard guard(lock_);
    if (noAudio()) return hostFailure(kQBInvalidArgument, "no audio loaded");
    const int64_t id = checkpoints_.checkpoint(graph_);
    keepPeaksFor(id);
    return id;
}

void QBHost::releaseCheckpoint(int64_t checkpointID) {
    ExclusiveGuard guard(lock_);
    checkpoints_.drop(checkpointID);
    std::lock_guard kept(checkpointPeaksMutex_);
    checkpointPeaks_.erase(checkpointID);
}

void QBHost::keepPeaksFor(int64_t checkpointID) {
    std::lock_guard kept(checkpointPeaksMutex_);
    checkpointPeaks_[checkpointID] = peakCache_;
    std::erase_if(checkpointPeaks_,
                  [&](const auto& kept) { return !checkpoints_.has(kept.first); });
}

QBResult<void> QBHost::rollbackTo(int64_t checkpointID) {
    const QBResult<QBFrameSplice> rolled = rollbackSplicing(checkpointID);
    if (!rolled) return rolled.error();
    return {};
}

QBResult<QBFrameSplice> QBHost::rollbackSplicing(int64_t checkpointID) {
    ChangeGuard guard(*this);
    if (!checkpoints_.has(checkpointID)) {
        return hostFailure(kQBUnknownCheckpoint,
                           "unknown checkpoint id: " + std::to_string(checkpointID));
    }
    const int64_t revision = graph_.revision;
    const Expected<checkpoint::FrameSplice> restored = checkpoints_.restore(graph_, checkpointID);
    if (!restored) {
        // A restore that could not put the audio back has moved its revision: the peaks follow.
        if (graph_.revision != revision) peakCache_.rebuild(graph_);
        return hostFailure(kQBInvalidArgument, "checkpoint " + std::to_string(checkpointID) +
                                                   " not restored: " + restored.error().message);
    }
    const checkpoint::FrameSplice changed = *restored;
    // The same samples back (a rollback to the audio as it stands) leave the peaks as they are;
    // others come back with the checkpoint's samples.
    if (auto kept = checkpointPeaks_.find(checkpointID); kept != checkpointPeaks_.end())
        peakCache_ = kept->second;
    else if (changed.removed != 0 || changed.inserted != 0)
        peakCache_.rebuild(graph_);
    return QBFrameSplice{static_cast<int64_t>(changed.from), static_cast<int64_t>(changed.removed),
                         static_cast<int64_t>(changed.inserted)};
}
