// QBHost: lifecycle, opening files, the frame count and checkpoints.
#include "bridge/qb_host.h"

#include "files/decode.h"
#include "files/file_url.h"

#include <system_error>
#include <thread>

using namespace quillbarrow;

QBHost::QBHost() = default;
QBHost::~QBHost() = default;

std::optional<QBAudioInfo> QBHost::openURL(const std::string& url, QBError* error,
                                           int64_t wavStartByte) {
    const auto path = filePathFromURL(url);
    if (!path || wavStartByte < 0) {
        failWith(error, kQBInvalidArgument,
                 path ? "the WAV's start byte is negative" : "URL must be a file URL");
        return std::nullopt;
    }
    ExclusiveGuard guard(lock_);
    std::string message;
    uint64_t replaced = 0;
    if (!decode::loadIntoGraph(graph_, *path, &message, &replaced,
                               static_cast<uint64_t>(wavStartByte))) {
        failWith(error, kQBDecodeFailed, "failed to decode audio: " + message);
        return std::nullopt;
    }
    {
        // Freeing eight snapshots of a long mix takes about as long as the peaks: side by side.
        struct Joined {
            std::thread thread;
            ~Joined() {
                if (thread.joinable()) thread.join();
            }
        } dropping;
        try {
            dropping.thread = std::thread([this] { checkpoints_.clear(); });
        } catch (const std::system_error&) {
            checkpoints_.clear();
        }
        repairs_.clear();
        peakCache_.rebuild(graph_);
    }
    return QBAudioInfo{static_cast<int64_t>(graph_.sampleRate),
                       static_cast<int64_t>(graph_.channels.size()), graph_.durationSeconds(),
                       static_cast<int64_t>(replaced)};
}

int64_t QBHost::totalFrames() const {
    // Taken shared: an unlocked read while a change moves new channels in would read freed memory.
    SharedGuard guard(lock_);
    return static_cast<int64_t>(graph_.frameCount());
}

std::shared_ptr<QBCancellationToken> QBHost::newCancellationToken() const {
    return std::make_shared<QBCancellationToken>();
}

int64_t QBHost::takeCheckpoint() {
    ExclusiveGuard guard(lock_);
    if (noAudio()) return 0;
    return checkpoints_.checkpoint(graph_);
}

bool QBHost::rollbackTo(int64_t checkpointID, QBError* error) {
    ExclusiveGuard guard(lock_);
    if (!checkpoints_.has(checkpointID))
        return failWith(error, kQBUnknownCheckpoint,
                        "unknown checkpoint id: " + std::to_string(checkpointID));
    std::string message;
    if (!checkpoints_.restore(graph_, checkpointID, &message))
        return failWith(error, kQBInvalidArgument,
                        "checkpoint " + std::to_string(checkpointID) + " not restored: " + message);
    peakCache_.rebuild(graph_);
    return true;
}
