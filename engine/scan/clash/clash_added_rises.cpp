#include "scan/clash/clash_added_rises.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace quillbarrow::scan {
namespace {

constexpr double kHighHz = 2200.0;

size_t pageBytes() {
    static const size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return bytes;
}

// How many rises the audio gives: none for fewer than three rise windows of hops.
size_t riseCount(std::span<const float> mono, uint32_t rate, int32_t hop, int32_t riseHops) {
    if (rate == 0 || hop < 1 || riseHops < 1) return 0;
    const size_t hops = mono.size() / static_cast<size_t>(hop);
    return hops < 3 * static_cast<size_t>(riseHops) ? 0 : hops;
}

} // namespace

HighBandRiser::HighBandRiser(std::span<const float> mono, uint32_t rate, int32_t hop,
                             int32_t riseHops)
    : mono_(mono), hop_(static_cast<size_t>(std::max<int32_t>(hop, 1))),
      c_(rate == 0 ? 0.0 : 1.0 - std::exp(-2.0 * std::numbers::pi * kHighHz / rate)),
      riser_(static_cast<size_t>(std::max<int32_t>(riseHops, 1)), hop_) {}

float HighBandRiser::next() {
    const size_t k = at_++;
    double sum = 0.0;
    for (size_t i = k * hop_; i < (k + 1) * hop_ && i < mono_.size(); ++i) {
        const double x = std::isfinite(mono_[i]) ? mono_[i] : 0.0;
        low_ += c_ * (x - low_);
        sum += (x - low_) * (x - low_);
    }
    // Only rises: a hit, not the tail dying away after it.
    return std::max(0.0f, riser_.next(sum));
}

std::vector<float> highBandRises(std::span<const float> mono, uint32_t rate, int32_t hop,
                                 int32_t riseHops) {
    std::vector<float> rises(riseCount(mono, rate, hop, riseHops));
    // Each hop's energy goes straight into its rise: the sums of a whole mix are never held.
    HighBandRiser riser(mono, rate, hop, riseHops);
    for (float& r : rises) r = riser.next();
    return rises;
}

HighBandRiseStream::HighBandRiseStream(std::span<const float> mono, uint32_t rate, int32_t hop,
                                       int32_t riseHops)
    : riser_(mono, rate, hop, riseHops), size_(riseCount(mono, rate, hop, riseHops)) {
    if (size_ == 0) return;
    // Pages of an anonymous mapping take memory once written and can be handed back one by one,
    // which a vector's cannot.
    mapped_ = (size_ * sizeof(float) + pageBytes() - 1) / pageBytes() * pageBytes();
    void* at = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<float*>(at);
}

HighBandRiseStream::~HighBandRiseStream() {
    if (data_) munmap(data_, mapped_);
}

void HighBandRiseStream::readTo(size_t end) {
    for (end = std::min(end, size_); read_ < end; ++read_) data_[read_] = riser_.next();
}

void HighBandRiseStream::letGo(size_t first, size_t end) {
    end = std::min(end, size_);
    if (end <= first) return;
    const size_t page = pageBytes();
    const size_t from = (first * sizeof(float) + page - 1) / page * page;
    const size_t to = end * sizeof(float) / page * page;
    if (to > from) madvise(reinterpret_cast<char*>(data_) + from, to - from, MADV_DONTNEED);
}

} // namespace quillbarrow::scan
