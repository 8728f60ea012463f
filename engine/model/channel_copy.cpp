/*
 * Copies channel sets and allocates large ones, spreading the work over threads so that fresh
 * pages are first touched in parallel. allocateChannels takes its capacity and mapped pages from
 * reserveMapped, then sets the lengths. Running out of memory leaves copyChannels and
 * reserveMapped as an exception, which allocateChannels turns into false.
 */
#include "model/channel_copy.h"

#include "model/available_cores.h"
#include "model/thread_team.h"

#include <exception>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbarrow {

namespace {

void copyOne(const Channel& src, Channel& dst) {
    // The new array is reserved before the swap, so if that throws, dst still holds its old
    // samples. The old array is freed as this block ends, before the copy.
    if (dst.capacity() < src.size()) {
        Channel fresh;
        fresh.reserve(src.size());
        dst.swap(fresh);
    }
    dst.assign(src.begin(), src.end());
}

} // namespace

void copyChannels(const PlanarChannels& src, PlanarChannels& dst) {
    dst.resize(src.size());
    // One slot per channel lets the threads record failures without a lock; an exception that left
    // a thread's function would end the program.
    std::vector<std::exception_ptr> failures(src.size());
    auto copyAt = [&](size_t c) {
        try {
            copyOne(src[c], dst[c]);
        } catch (...) {
            failures[c] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // Channel 0 is the calling thread's own. If the thread for channel 3 of 6 cannot start, the
    // caller copies 3, 4 and 5, then 0.
    size_t c = 1;
    for (; c < src.size(); ++c) {
        try {
            threads.emplace_back(copyAt, c);
        } catch (const std::system_error&) {
            break; // the calling thread copies what no thread took
        }
    }
    for (size_t rest = c; rest < src.size(); ++rest) copyAt(rest);
    if (!src.empty()) copyAt(0);
    for (auto& t : threads) t.join();
    // Rethrown after the joins, since the threads use these locals by reference; of several
    // failures, the lowest channel's is thrown.
    for (auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void reserveMapped(const std::vector<uint64_t>& lengths, uint64_t room, PlanarChannels& out) {
    constexpr uintptr_t kPage = 4096;
    out.assign(lengths.size(), {});
    try {
        for (size_t c = 0; c < lengths.size(); ++c) out[c].reserve(lengths[c] + room);
    } catch (...) {
        // An oversized length makes reserve throw std::length_error, which also leaves here as
        // std::bad_alloc.
        out.clear();
        throw std::bad_alloc();
    }
    std::vector<std::pair<char*, size_t>> spans; // page-aligned stretches of 64 MiB at most
    constexpr size_t kSpan = size_t{64} << 20;
    for (size_t c = 0; c < out.size(); ++c) {
        const Channel& ch = out[c];
        // madvise needs a page-aligned start, so the start is rounded up and the end down: data at
        // 4112 begins at 8192. Partial pages at the edges are mapped by later writes.
        const auto begin = (reinterpret_cast<uintptr_t>(ch.data()) + kPage - 1) & ~(kPage - 1);
        const auto end = (reinterpret_cast<uintptr_t>(ch.data() + lengths[c])) & ~(kPage - 1);
        for (uintptr_t at = begin; at + kPage <= end; at += kSpan)
            spans.emplace_back(reinterpret_cast<char*>(at), std::min<size_t>(kSpan, end - at));
    }
    // Older kernels lack MADV_POPULATE_WRITE; the caller's first writes then map the pages.
    runParallel(spans.size(), std::min(8u, availableCores()),
                [&](size_t i) { ::madvise(spans[i].first, spans[i].second, MADV_POPULATE_WRITE); });
}

bool allocateChannels(const std::vector<uint64_t>& lengths, PlanarChannels& out, uint64_t room) {
    try {
        reserveMapped(lengths, room, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The capacity is already there, so resize zeroes the samples in the mapped pages without
    // moving the array.
    runParallel(lengths.size(), lengths.size(), [&](size_t c) { out[c].resize(lengths[c]); });
    return true;
}

} // namespace quillbarrow
