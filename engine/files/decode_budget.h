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
// The share of the memory this process may still use that the samples of one decoded file may
// take: the open audio, its checkpoints and the application live beside it while it decodes.
inline constexpr double kDecodedMemoryShare = 0.5;

struct DecodeLimits {
    double maxSeconds = kMaxDecodedSeconds;
    uint64_t maxSampleBytes = 0; // 0: the share of the memory the process may use
};

// What bounds the memory of this process: the machine's memory, what the system could hand out
// now without swapping (MemAvailable), the address-space limit (RLIMIT_AS) with what the process
// has mapped already, and the memory limit of its control group and of every group above it with
// what they use. Nothing for a bound that is not set or cannot be read.
struct MemoryBounds {
    uint64_t physical = 0;
    std::optional<uint64_t> available;
    std::optional<uint64_t> addressSpaceLimit;
    uint64_t addressSpaceUsed = 0;
    std::optional<uint64_t> groupRoom; // the least room left under any group's memory.max
};

// The bounds as the system states them now.
MemoryBounds currentMemoryBounds();
// The bytes of samples one decoded file may take under `bounds`: the share above of the most
// this process may hold (the machine's memory, the address-space room, the control groups'
// room), and never more than the system has available now.
uint64_t sampleBytesAllowed(const MemoryBounds& bounds);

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
