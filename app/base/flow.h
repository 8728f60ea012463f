#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <utility>

namespace morrowdale {

// How the application writes its async flows. A flow is a QCoro::Task<> started on the GUI thread
// by an operation of an object that lives as long as the process (a feature, the
// agent's publisher). It awaits bridge futures with `co_await` and resumes on the GUI thread:
//
//     QCoro::Task<> AudioRefresh::refreshPeaks() {
//         const uint64_t mine = peaksRequests_.next();
//         auto request = bridge_.waveformPeaks(65536);
//         auto peaks = co_await request;
//         if (!peaksRequests_.isCurrent(mine)) co_return; // a newer request or the audio changed
//         if (!peaks) { showError("Waveform failed: ", peaks.error()); co_return; }
//         setWaveform(std::move(peaks).value());
//     }
//
// One staleness check after every co_await: the revision of the audio or the identifier of the
// newest request. Nothing cancels engine work; a stale result is dropped when it arrives. An
// operation starts a flow with `start(flow())` and returns at once. Write flows as member
// functions: a capturing lambda that is a coroutine dies with its closure object while the flow
// is still suspended.
//
// GCC 12 miscompiles some coroutine forms (heap corruption seen here): await a named future or
// task (`auto f = bridge.x(); auto r = co_await f;`), never a temporary task, never inside `?:`,
// and never into a structured binding.

// A GUI-thread counter of requests: `next()` starts a request and makes every earlier one stale.
class RequestGeneration {
  public:
    uint64_t next() { return ++current_; }
    uint64_t current() const { return current_; }
    bool isCurrent(uint64_t generation) const { return generation == current_; }
    // Makes every started request stale without starting a new one.
    void invalidate() { ++current_; }

  private:
    uint64_t current_ = 0;
};

// Lets a flow run to its end on its own; its frame is freed when it finishes.
inline void start(QCoro::Task<>&& flow) {
    QCoro::Task<> detached = std::move(flow);
}

} // namespace morrowdale
