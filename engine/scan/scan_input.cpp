#include "scan/scan_input.h"

#include "analysis/chunked_work.h"
#include "analysis/tempo_estimation.h"
#include "scan/scan_timeline.h"

#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>

namespace quillbarrow::scan {
namespace {

constexpr uintptr_t kPage = 4096;
constexpr size_t kCheckBlock = size_t{1} << 20; // samples per unit of the damage check

// Has the kernel map every whole page of the buffer writable now, in one call: much cheaper
// than a fault per page on the first write. The buffer is asked for in huge pages as well: an
// hour is forty thousand small pages, and under a hypervisor the first write to each small page
// costs far more than the copy itself. Older kernels refuse either request and the copy faults as
// usual.
void populate(void* data, size_t bytes) {
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kPage - 1);
    if (end <= begin) return;
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#endif
}

bool anyDamaged(std::span<const float> mono) {
    std::atomic<bool> damaged{false};
    analysis::runChunks((mono.size() + kCheckBlock - 1) / kCheckBlock, [&](size_t block) {
        const auto part = mono.subspan(block * kCheckBlock,
                                       std::min(kCheckBlock, mono.size() - block * kCheckBlock));
        bool found = false;
        for (float x : part) found |= !std::isfinite(x);
        if (found) damaged.store(true, std::memory_order_relaxed);
    });
    return damaged.load();
}

std::vector<double> tempos(std::span<const float> mono, double windowSeconds) {
    TimelineSpan span("segment tempos");
    std::vector<double> out;
    for (const auto& segment : tempo::estimateSegments(mono, windowSeconds))
        out.push_back(segment.bpm);
    return out;
}

} // namespace

std::vector<float> scanInputCopy(std::span<const float> mono) {
    TimelineSpan span("input copy");
    std::vector<float> copy;
    copy.reserve(mono.size());
    populate(copy.data(), mono.size() * sizeof(float));
    copy.insert(copy.end(), mono.begin(), mono.end());
    analysis::zeroDamagedSamples(copy);
    return copy;
}

ScanInput prepareScanInput(std::span<const float> mono, double windowSeconds) {
    ScanInput input;
    if (anyDamaged(mono)) {
        input.mono = scanInputCopy(mono);
        input.segmentTempos = tempos(input.mono, windowSeconds);
        return input;
    }
    // Clean: the copy equals the original sample for sample, so the tempos of either are the
    // same. The copy is one serial pass; the tempo estimate shares out its windows.
    std::exception_ptr copyFailure;
    std::thread copier([&] {
        try {
            input.mono = scanInputCopy(mono);
        } catch (...) {
            copyFailure = std::current_exception();
        }
    });
    try {
        input.segmentTempos = tempos(mono, windowSeconds);
    } catch (...) {
        copier.join();
        throw;
    }
    copier.join();
    if (copyFailure) std::rethrow_exception(copyFailure);
    return input;
}

SharedScanInput prepareSharedScanInput(std::shared_ptr<const PlanarChannels> mono,
                                       double windowSeconds) {
    SharedScanInput input;
    if (!mono || mono->size() != 1) throw std::invalid_argument("The mix check reads one channel.");
    if (anyDamaged(mono->front()))
        mono = std::make_shared<const PlanarChannels>(PlanarChannels{scanInputCopy(mono->front())});
    input.segmentTempos = tempos(mono->front(), windowSeconds);
    input.channels = std::move(mono);
    return input;
}

} // namespace quillbarrow::scan
