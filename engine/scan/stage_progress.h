#pragma once

#include "scan/scan_types.h"

#include <array>
#include <mutex>

// Progress of one scan, by stage. Each stage reports its own fraction through a StageReporter;
// the overall fraction is the weighted sum of the six (capped at 0.999 until the scan is done)
// and the name handed on is that of the least advanced unfinished stage. Reports come from any
// of the scan's threads; they are serialised by one mutex, held while the callback runs, so
// callback calls never overlap.
namespace quillbarrow::scan {

class StageProgress {
  public:
    explicit StageProgress(const ScanCallback& callback) : callback_(callback) {}
    StageProgress(const StageProgress&) = delete;
    StageProgress& operator=(const StageProgress&) = delete;

    // Records fraction x of `stage` and calls the callback.
    void report(int stage, double fraction);
    // A reporter bound to one stage.
    StageReporter reporter(int stage);

  private:
    std::mutex mutex_;
    std::array<double, kStageCount> fractions_{};
    const ScanCallback& callback_;
};

} // namespace quillbarrow::scan
