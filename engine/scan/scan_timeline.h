#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// An optional record of what ran on which thread during a scan, for the benchmark that looks
// for serial stretches and idle workers. Nothing is recorded unless a timeline has been
// installed with setScanTimeline; then every TimelineSpan adds one span when it ends. Threads
// are numbered in the order they first record a span. Recording takes a mutex, so spans mark
// units of work (a block, a stretch, a stage), never single samples.
namespace quillbarrow::scan {

struct TimelineEntry {
    std::string name;
    size_t thread = 0;
    double start = 0.0; // seconds since the timeline was installed
    double end = 0.0;
};

class ScanTimeline {
  public:
    using Clock = std::chrono::steady_clock;

    ScanTimeline() : origin_(Clock::now()) {}
    void add(const char* name, Clock::time_point start, Clock::time_point end);
    std::vector<TimelineEntry> entries() const;

  private:
    mutable std::mutex mutex_;
    Clock::time_point origin_;
    std::vector<TimelineEntry> entries_;
};

// Installs the timeline that spans go to (nullptr: none). Not for use while a scan runs.
void setScanTimeline(ScanTimeline* timeline);

// Records the time from its construction to its end as one span named `name` (a literal).
class TimelineSpan {
  public:
    explicit TimelineSpan(const char* name);
    ~TimelineSpan();
    TimelineSpan(const TimelineSpan&) = delete;
    TimelineSpan& operator=(const TimelineSpan&) = delete;

  private:
    const char* name_;
    ScanTimeline* timeline_;
    ScanTimeline::Clock::time_point start_;
};

} // namespace quillbarrow::scan
