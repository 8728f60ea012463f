#pragma once

// The scenes the beat-clash tests build again and again, named once: the scan's analysis rate
// and the hop of its band envelopes, the envelope stretch the judging tests read, and the
// drum-kit mix whose two decks overlap.

#include <cstdint>

namespace clashscene {

// The scan's analysis rate and the hop of its band envelopes.
inline constexpr uint32_t kRate = 11025;
inline constexpr int32_t kHop = 11;
inline constexpr double kU = static_cast<double>(kHop) / kRate; // seconds per envelope value

// The envelope stretch: two minutes at 128 BPM, the clash read over [50, 62) s with its sides
// [30, 46) and [66, 82).
namespace stretch {
inline constexpr double kSeconds = 120.0;
inline constexpr double kBpm = 128.0;
inline constexpr double kFrom = 50.0, kTo = 62.0;
} // namespace stretch

// The drum-kit mix: 100 s at 120 BPM.
namespace kit {
inline constexpr double kSeconds = 100.0;
inline constexpr double kBpm = 120.0;
} // namespace kit

} // namespace clashscene
