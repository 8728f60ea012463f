/*
 * A span picks up the installed timeline when it is built and adds itself there when it ends,
 * stamped in seconds since that timeline's origin.
 */
#include "scan/scan_timeline.h"

#include <atomic>

namespace quillbarrow::scan {
namespace {

std::atomic<ScanTimeline*> installed{nullptr};
std::atomic<size_t> threadsSeen{0};

size_t threadNumber() {
    // Process-wide and never reset, so a timeline installed later may start above 0.
    thread_local const size_t number = threadsSeen.fetch_add(1);
    return number;
}

double secondsBetween(ScanTimeline::Clock::time_point a, ScanTimeline::Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

void ScanTimeline::add(const char* name, Clock::time_point start, Clock::time_point end) {
    const size_t thread = threadNumber();
    std::lock_guard lock(mutex_);
    entries_.push_back(
        {name, thread, secondsBetween(origin_, start), secondsBetween(origin_, end)});
}

std::vector<TimelineEntry> ScanTimeline::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void setScanTimeline(ScanTimeline* timeline) {
    installed.store(timeline);
}

TimelineSpan::TimelineSpan(const char* name)
    : name_(name), timeline_(installed.load(std::memory_order_relaxed)) {
    if (timeline_) start_ = ScanTimeline::Clock::now();
}

// Uses the pointer read at construction, so a timeline must outlive each span begun under it, even
// after another is installed.
TimelineSpan::~TimelineSpan() {
    if (timeline_) timeline_->add(name_, start_, ScanTimeline::Clock::now());
}

} // namespace quillbarrow::scan
