#pragma once

#include "scan/clash/clash_hits.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The rises above 2200 Hz the added-drums reading folds, read hop by hop. Over a three-hour mix
// they are 43 MB, and the reading looks at a minute and a half of them at a time: a stream holds
// what is still to be read and hands back the rest. Not shared between threads.
namespace quillbarrow::scan {

// The rise of the log energy above 2200 Hz over `riseHops` hops (clamped at 0), one hop of `hop`
// samples of `mono` after another from the start, as highBandRises gives them.
class HighBandRiser {
  public:
    HighBandRiser(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops);
    // The rise of the next hop; only as many hops as `mono` holds whole.
    float next();

  private:
    std::span<const float> mono_;
    size_t hop_;
    double c_;
    double low_ = 0.0;
    size_t at_ = 0; // the next hop
    LogEnergyRiser riser_;
};

// The rise of the log energy above 2200 Hz over `riseHops` hops (clamped at 0): one value per
// hop of `hop` samples of `mono`, as the clash onset envelope is laid out. Empty when the audio
// holds fewer than 3 × riseHops hops, or with no rate, hop or rise hops.
std::vector<float> highBandRises(std::span<const float> mono, uint32_t rate, int32_t hop,
                                 int32_t riseHops);

// highBandRises of a whole mix laid out at their places, read as far as asked. The values the
// reader lets go of take no memory any more: reading them again gives zeros, so the reader keeps
// whatever it may come back to.
class HighBandRiseStream {
  public:
    HighBandRiseStream(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops);
    ~HighBandRiseStream();
    HighBandRiseStream(const HighBandRiseStream&) = delete;
    HighBandRiseStream& operator=(const HighBandRiseStream&) = delete;

    // Every value's place, as long as highBandRises would be; only those read and kept hold them.
    std::span<const float> values() const { return {data_, size_}; }
    // Reads the values up to `end` (at most the length).
    void readTo(size_t end);
    // The values in [first, end) are not read again: the memory pages wholly inside go back.
    void letGo(size_t first, size_t end);

  private:
    HighBandRiser riser_;
    float* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0; // bytes
    size_t read_ = 0;
};

} // namespace quillbarrow::scan
