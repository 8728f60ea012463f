#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// An echo-out repeats a deck's last beat as exactly as a loop left running, but each repeat is
// fainter than the one before: a delay's feedback decays, a loop's cycles keep their level.
namespace quillbarrow::scan {

// Whether the levels of the `cycles` cycles of `cycle` samples from `start` fall along a line at
// least kEchoStepDb a cycle. False where fewer than kEchoCycles cycles lie inside the audio.
bool cyclesDecay(std::span<const float> samples, size_t start, size_t cycle, int32_t cycles);

} // namespace quillbarrow::scan
