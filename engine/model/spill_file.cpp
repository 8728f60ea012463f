#include "model/spill_file.h"

#include "model/available_cores.h"
#include "model/channel_copy.h"
#include "model/private_temp_folder.h"
#include "model/thread_team.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace quillbarrow {

namespace {

// Direct transfers need buffers, offsets and lengths on the device's block size; 4096 covers
// every common one. Each thread moves 8 MiB at a time through an aligned buffer of its own.
constexpr uint64_t kAlign = 4096;
constexpr uint64_t kBlockBytes = uint64_t{8} << 20;
constexpr unsigned kMaxThreads = 4;

uint64_t roundUp(uint64_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

std::string systemError(const char* what, int code) {
    return std::string(what) + " (" + std::strerror(code) + ")";
}

// An anonymous file in the private folder: O_TMPFILE where the file system has it, otherwise a
// unique name removed at once. Then direct transfers, where the file system allows them.
Expected<int> openAnonymousFile() {
    const Expected<int> folder = openPrivateTempFolder();
    if (!folder) return folder;
    const int dir = *folder;
    int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string path = privateTempFolderPath() + "/checkpoint-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC); // mode 0600
        if (fd >= 0) ::unlink(path.c_str());
    }
    const int code = errno;
    ::close(dir);
    if (fd < 0)
        return failure(ErrorCode::invalidArgument,
                       systemError("cannot create a checkpoint file", code));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_DIRECT);
    return fd;
}

// One piece of a channel: `bytes` sample bytes at `fileOffset`, from sample `first`.
struct Piece {
    size_t channel = 0;
    uint64_t first = 0;
    uint64_t bytes = 0;
    uint64_t fileOffset = 0;
};

std::vector<Piece> pieces(const std::vector<uint64_t>& lengths,
                          const std::vector<uint64_t>& offsets) {
    std::vector<Piece> out;
    for (size_t c = 0; c < lengths.size(); ++c)
        for (uint64_t at = 0; at < lengths[c] * sizeof(float); at += kBlockBytes)
            out.push_back({c, at / sizeof(float),
                           std::min(kBlockBytes, lengths[c] * sizeof(float) - at),
                           offsets[c] + at});
    return out;
}

bool transferAll(int fd, char* buffer, uint64_t bytes, uint64_t offset, bool writing) {
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = writing ? ::pwrite(fd, buffer + done, bytes - done, offset + done)
                                  : ::pread(fd, buffer + done, bytes - done, offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = writing ? ENOSPC : EIO; // a short file where there must be data
            return false;
        }
        done += static_cast<uint64_t>(n);
    }
    return true;
}

// Runs `move(piece, buffer)` over every piece on a few threads, each with an aligned buffer of
// its own; the first failure's errno, or 0.
template <typename Move> int forEachPiece(const std::vector<Piece>& all, Move&& move) {
    std::atomic<size_t> next{0};
    std::atomic<int> failure{0};
    auto worker = [&] {
        char* buffer = static_cast<char*>(std::aligned_alloc(kAlign, kBlockBytes));
        if (!buffer) {
            failure = ENOMEM;
            return;
        }
        for (size_t i = next++; i < all.size() && failure == 0; i = next++)
            if (!move(all[i], buffer)) failure = errno ? errno : EIO;
        std::free(buffer);
    };
    runOnThreads(std::min<size_t>({kMaxThreads, availableCores(), all.size()}), worker);
    return failure;
}

} // namespace

SpillFile::SpillFile(int fd, std::vector<uint64_t> lengths)
    : fd_(fd), lengths_(std::move(lengths)) {
    uint64_t at = 0;
    for (uint64_t n : lengths_) {
        offsets_.push_back(at);
        at += roundUp(n * sizeof(float));
    }
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<std::unique_ptr<SpillFile>> SpillFile::write(const PlanarChannels& channels) {
    const Expected<int> opened = openAnonymousFile();
    if (!opened) return failure(opened.error());
    const int fd = *opened;
    std::vector<uint64_t> lengths;
    for (const auto& ch : channels) lengths.push_back(ch.size());
    std::unique_ptr<SpillFile> file(new SpillFile(fd, std::move(lengths)));

    // Claim the space first: a full disk fails here, before any sample is written.
    uint64_t total = 0;
    for (size_t c = 0; c < channels.size(); ++c) total += roundUp(channels[c].size() * 4);
    if (total > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(total)) != 0 && errno == ENOSPC)
        return failure(ErrorCode::invalidArgument,
                       systemError("cannot write a checkpoint file", ENOSPC));
    const int failed =
        forEachPiece(pieces(file->lengths_, file->offsets_), [&](const Piece& p, char* buffer) {
            std::memcpy(buffer, channels[p.channel].data() + p.first, p.bytes);
            const uint64_t padded = roundUp(p.bytes);
            std::memset(buffer + p.bytes, 0, padded - p.bytes);
            return transferAll(fd, buffer, padded, p.fileOffset, true);
        });
    if (failed != 0)
        return failure(ErrorCode::invalidArgument,
                       systemError("cannot write a checkpoint file", failed));
    return file;
}

Expected<void> SpillFile::read(PlanarChannels& out) const {
    PlanarChannels fresh;
    if (!allocateChannels(lengths_, fresh))
        return failure(ErrorCode::invalidArgument,
                       systemError("cannot read a checkpoint file back", ENOMEM));
    // One pass for the usual channels of one length; channels of unequal length one at a time.
    std::vector<float*> targets;
    for (auto& ch : fresh) targets.push_back(ch.data());
    const bool equal =
        std::all_of(lengths_.begin(), lengths_.end(), [&](uint64_t n) { return n == lengths_[0]; });
    if (equal) {
        if (!lengths_.empty())
            if (auto read = readFrames(0, lengths_[0], targets.data()); !read) return read;
    } else {
        for (size_t c = 0; c < lengths_.size(); ++c) {
            std::vector<float*> one(lengths_.size(), nullptr);
            one[c] = targets[c];
            if (auto read = readFrames(0, lengths_[c], one.data()); !read) return read;
        }
    }
    out.swap(fresh);
    return {};
}

Expected<void> SpillFile::readFrames(uint64_t first, uint64_t count, float* const* out) const {
    if (count == 0) return {};
    // Transfers start on a block boundary of the file (channels start on one, and 1024 samples
    // are one block) and run whole blocks; only the asked-for samples are copied out.
    constexpr uint64_t kBlockSamples = kAlign / sizeof(float);
    std::vector<Piece> all;
    for (size_t c = 0; c < lengths_.size(); ++c) {
        if (!out[c]) continue;
        if (first > lengths_[c] || count > lengths_[c] - first)
            return failure(ErrorCode::invalidArgument, "checkpoint range past the end of its file");
        const uint64_t end = first + count;
        for (uint64_t at = first / kBlockSamples * kBlockSamples; at < end;
             at += kBlockBytes / sizeof(float))
            all.push_back({c, at, std::min(kBlockBytes, (end - at) * sizeof(float)),
                           offsets_[c] + at * sizeof(float)});
    }
    const int failed = forEachPiece(all, [&](const Piece& p, char* buffer) {
        if (!transferAll(fd_, buffer, roundUp(p.bytes), p.fileOffset, false)) return false;
        const uint64_t from = std::max(p.first, first);
        const uint64_t to = p.first + p.bytes / sizeof(float);
        std::memcpy(out[p.channel] + (from - first), buffer + (from - p.first) * sizeof(float),
                    (to - from) * sizeof(float));
        return true;
    });
    if (failed != 0)
        return failure(ErrorCode::invalidArgument,
                       systemError("cannot read a checkpoint file back", failed));
    return {};
}

uint64_t SpillFile::sampleBytes() const {
    uint64_t total = 0;
    for (uint64_t n : lengths_) total += n * sizeof(float);
    return total;
}

} // namespace quillbarrow
