#include "model/peak_cache.h"

#include "model/available_cores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace quillbarrow::waveform {

namespace {

constexpr uint64_t kFinestFramesPerBucket = 256;
constexpr uint64_t kLevelFactor = 4;        // each level merges this many buckets of the one below
constexpr size_t kMaxCoarsestBuckets = 256; // no level above one of at most this many buckets

// Finest-level buckets per task of the rebuild's peak pass (about 4 M frames each).
constexpr size_t kBucketsPerTask = 16384;
constexpr unsigned kMaxRebuildWorkers = 4;

// Merges buckets [first, last) of a level: smallest min, largest max, mean of the band values
// (summed in double).
PeakBucket merge(const std::vector<PeakBucket>& level, size_t first, size_t last) {
    PeakBucket out = level[first];
    double low = 0.0, mid = 0.0, high = 0.0;
    for (size_t j = first; j < last; ++j) {
        const PeakBucket& b = level[j];
        out.min = std::min(out.min, b.min);
        out.max = std::max(out.max, b.max);
        low += b.low;
        mid += b.mid;
        high += b.high;
    }
    const double n = static_cast<double>(last - first);
    out.low = static_cast<float>(low / n);
    out.mid = static_cast<float>(mid / n);
    out.high = static_cast<float>(high / n);
    return out;
}

// Fills the min and max of the finest level, tasks of fixed size shared among a few workers.
void finestPeaks(const PlanarChannels& channels, uint64_t totalFrames,
                 std::vector<PeakBucket>& buckets) {
    const size_t tasks = (buckets.size() + kBucketsPerTask - 1) / kBucketsPerTask;
    std::atomic<size_t> nextTask{0};
    auto work = [&] {
        for (size_t t = nextTask++; t < tasks; t = nextTask++) {
            const size_t end = std::min(buckets.size(), (t + 1) * kBucketsPerTask);
            for (size_t i = t * kBucketsPerTask; i < end; ++i) {
                const uint64_t first = i * kFinestFramesPerBucket;
                peakOfFrames(channels, first, std::min(totalFrames, first + kFinestFramesPerBucket),
                             &buckets[i]);
            }
        }
    };
    const size_t workers = std::min<size_t>({tasks, availableCores(), kMaxRebuildWorkers});
    std::vector<std::thread> threads;
    try {
        for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than hoped: the calling thread takes the rest.
    }
    work();
    for (auto& t : threads) t.join();
}

} // namespace

void PeakCache::clear() {
    levels_.reset();
    totalFrames_ = 0;
}

const std::vector<PeakLevel>& PeakCache::levels() const {
    static const std::vector<PeakLevel> none;
    return levels_ ? *levels_ : none;
}

void PeakCache::rebuild(const AudioGraph& audio) {
    clear();
    if (audio.channels.empty() || audio.channels.front().empty()) return;
    const uint64_t frames = audio.channels.front().size();

    PeakLevel finest;
    finest.framesPerBucket = kFinestFramesPerBucket;
    finest.buckets.resize((frames + kFinestFramesPerBucket - 1) / kFinestFramesPerBucket);
    const uint32_t count = static_cast<uint32_t>(finest.buckets.size());

    // The band levels run one recursive filter over the whole mono buffer: start them first, on
    // their own thread, and take the peaks meanwhile.
    std::vector<BandLevels> bands;
    std::exception_ptr bandFailure; // passed on once the thread has been joined
    auto bandWork = [&] {
        try {
            bands = bandEnergies(audio, 0, frames, count);
        } catch (...) {
            bandFailure = std::current_exception();
        }
    };
    std::thread bandThread;
    try {
        bandThread = std::thread(bandWork);
    } catch (const std::system_error&) {
        bandWork(); // no thread to spare: one after the other
    }
    finestPeaks(audio.channels, frames, finest.buckets);
    if (bandThread.joinable()) bandThread.join();
    if (bandFailure) std::rethrow_exception(bandFailure);
    for (size_t i = 0; i < finest.buckets.size(); ++i) {
        finest.buckets[i].low = bands[i].low;
        finest.buckets[i].mid = bands[i].mid;
        finest.buckets[i].high = bands[i].high;
    }
    auto levels = std::make_shared<std::vector<PeakLevel>>();
    levels->push_back(std::move(finest));

    while (levels->back().buckets.size() > kMaxCoarsestBuckets) {
        const PeakLevel& below = levels->back();
        const size_t n = below.buckets.size();
        PeakLevel next;
        next.framesPerBucket = below.framesPerBucket * kLevelFactor;
        next.buckets.resize((n + kLevelFactor - 1) / kLevelFactor);
        for (size_t i = 0; i < next.buckets.size(); ++i)
            next.buckets[i] = merge(below.buckets, i * kLevelFactor,
                                    std::min(n, i * kLevelFactor + kLevelFactor));
        levels->push_back(std::move(next));
    }
    levels_ = std::move(levels);
    totalFrames_ = frames;
}

std::vector<PeakBucket> PeakCache::query(uint64_t from, uint64_t to, uint32_t buckets) const {
    if (to <= from || buckets == 0 || empty() || from >= totalFrames_) return {};
    const std::vector<PeakLevel>& levels = *levels_;
    const double start = static_cast<double>(from);
    const double end = static_cast<double>(std::min(to, totalFrames_));
    const double perBucket = (end - start) / buckets;
    if (perBucket < static_cast<double>(kFinestFramesPerBucket)) return {};

    size_t chosen = 0;
    while (chosen + 1 < levels.size() &&
           static_cast<double>(levels[chosen + 1].framesPerBucket) <= perBucket)
        ++chosen;
    const PeakLevel& level = levels[chosen];
    const double L = static_cast<double>(level.framesPerBucket);
    const size_t n = level.buckets.size();

    std::vector<PeakBucket> out(buckets);
    for (uint32_t i = 0; i < buckets; ++i) {
        const double s = start + perBucket * i;
        const double e = start + perBucket * (i + 1.0);
        size_t first = static_cast<size_t>(s / L);
        size_t last = static_cast<size_t>(std::ceil(e / L));
        if (first >= n) first = n - 1;
        last = std::min(last, n);
        if (last <= first) last = first + 1;
        out[i] = merge(level.buckets, first, last);
    }
    return out;
}

} // namespace quillbarrow::waveform
