#pragma once

#include "model/audio_graph.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillbarrow {

// Planar channels parked in a file of their own, so that memory holds only the audio in use.
//
// The file is anonymous from the start: it is made in the user's private temporary folder
// (private_temp_folder.h) with mode 0600 and no name, so no other process can open it, and the
// kernel frees its blocks when the object is destroyed or the process ends in any way, a kill
// included. Samples go through the disk without the page cache where the file system allows it:
// a long mix then costs neither resident memory nor cache pressure, and the transfer runs on a
// few threads at the disk's own speed.
//
// The object is immutable once written; read() may run on several threads at once.
class SpillFile {
  public:
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // A new file holding `channels`; fails if the folder is refused or the file cannot be made
    // or written whole (a full disk).
    static Expected<std::unique_ptr<SpillFile>> write(const PlanarChannels& channels);

    // The channels as written, in fresh arrays moved into `out` only once every sample is
    // read, so a failure leaves `out` as it was.
    Expected<void> read(PlanarChannels& out) const;

    // Samples [first, first + count) of every channel c into out[c] (a null out[c] skips the
    // channel). Fails for a range past a channel's end or a failed read; out[c] may then hold
    // part of the range.
    Expected<void> readFrames(uint64_t first, uint64_t count, float* const* out) const;

    size_t channelCount() const { return lengths_.size(); }

    // Bytes of samples held (without padding).
    uint64_t sampleBytes() const;

  private:
    SpillFile(int fd, std::vector<uint64_t> lengths);

    int fd_ = -1;
    std::vector<uint64_t> lengths_; // samples per channel
    std::vector<uint64_t> offsets_; // byte offset of each channel, block aligned
};

} // namespace quillbarrow
