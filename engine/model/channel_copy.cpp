#include "model/channel_copy.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace quillbarrow {

namespace {

void copyOne(const Channel& src, Channel& dst) {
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
    std::vector<std::exception_ptr> failures(src.size());
    auto copyAt = [&](size_t c) {
        try {
            copyOne(src[c], dst[c]);
        } catch (...) {
            failures[c] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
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
    for (auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

} // namespace quillbarrow
