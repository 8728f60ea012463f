#pragma once

#include "tools/tool_params.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

namespace quillbarrow::tools {

// Counts processed samples of one kernel run and reports counter ÷ total each time the counter
// passes a multiple of kReportStep, so the callback never dominates the run time.
//
// Any thread may advance the counter (kernels split their channels over threads); only the
// thread that made the counter calls the progress function, so callers see every report on the
// thread that called the tool.
class ProgressCounter {
  public:
    static constexpr uint64_t kReportStep = 65536; // samples between reports

    ProgressCounter(ProgressFn progress, uint64_t total)
        : progress_(std::move(progress)), total_(total), owner_(std::this_thread::get_id()) {}

    void advance(uint64_t samples) {
        const uint64_t now = count_.fetch_add(samples, std::memory_order_relaxed) + samples;
        if (!progress_ || total_ == 0 || std::this_thread::get_id() != owner_) return;
        const uint64_t step = now / kReportStep;
        if (step <= lastStep_) return;
        lastStep_ = step;
        progress_(std::min(1.0, static_cast<double>(now) / static_cast<double>(total_)));
    }

  private:
    const ProgressFn progress_;
    const uint64_t total_;
    const std::thread::id owner_;
    std::atomic<uint64_t> count_{0};
    uint64_t lastStep_ = 0;
};

} // namespace quillbarrow::tools
