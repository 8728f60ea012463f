#pragma once

// How much decoded audio one file may bring in. A compressed file is outside input: 44 KB of
// FLAC silence decodes to gigabytes, and an hour of it would bring in the out-of-memory killer.
// So every decoder asks the budget before it grows its channels, and a file that would pass it
// is refused with a message that names the longest duration allowed at the file's channels.

#include <cstdint>
#include <optional>
#include <string>

namespace quillbarrow::decode {

// The longest audio any file may decode to, whatever memory remains.
inline constexpr double kMaxDecodedSeconds = 12.0 * 3600.0;
// The share of physical memory the samples of one decoded file may take: the open audio, its
// checkpoints and the application live beside it while it decodes.
inline constexpr double kDecodedMemoryShare = 0.5;

struct DecodeLimits {
    double maxSeconds = kMaxDecodedSeconds;
    uint64_t maxSampleBytes = 0; // 0: the share of physical memory
};

// Tests make the budget small enough for a small-file bomb; nullopt puts the default back.
// Process-wide, safe on any thread.
void setDecodeLimits(std::optional<DecodeLimits> limits);

// How every refusal of the budget begins.
inline constexpr const char* kBudgetRefusalStart =
    "the file decodes to more audio than can be opened";

// The frames one file of `channels` channels at `sampleRate` may hold.
class SampleBudget {
  public:
    SampleBudget(uint32_t sampleRate, size_t channels);

    uint64_t maxFrames() const { return maxFrames_; }
    // Nothing while `frames` fit; otherwise the refusal the user reads.
    std::optional<std::string> problem(uint64_t frames) const;

  private:
    uint32_t sampleRate_;
    size_t channels_;
    uint64_t maxFrames_;
};

} // namespace quillbarrow::decode
