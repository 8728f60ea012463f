#include "files/decode_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

std::mutex limitsMutex;
std::optional<DecodeLimits> injectedLimits;

uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t{8} << 30; // unknown: assume a small machine
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

DecodeLimits currentLimits() {
    std::lock_guard lock(limitsMutex);
    DecodeLimits limits = injectedLimits.value_or(DecodeLimits{});
    if (limits.maxSampleBytes == 0)
        limits.maxSampleBytes =
            static_cast<uint64_t>(static_cast<double>(physicalMemoryBytes()) * kDecodedMemoryShare);
    return limits;
}

// "2 h 05 min", "12 min 30 s" or "4.5 s": the longest audio allowed, in the user's units.
std::string durationText(double seconds) {
    char text[64];
    const auto whole = static_cast<uint64_t>(seconds);
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu h %02llu min",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole % 3600 / 60));
    else if (whole >= 60)
        std::snprintf(text, sizeof text, "%llu min %02llu s",
                      static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

void setDecodeLimits(std::optional<DecodeLimits> limits) {
    std::lock_guard lock(limitsMutex);
    injectedLimits = limits;
}

SampleBudget::SampleBudget(uint32_t sampleRate, size_t channels)
    : sampleRate_(std::max<uint32_t>(sampleRate, 1)), channels_(std::max<size_t>(channels, 1)) {
    const DecodeLimits limits = currentLimits();
    const double byDuration = std::floor(limits.maxSeconds * sampleRate_);
    const double byMemory =
        std::floor(static_cast<double>(limits.maxSampleBytes) / (sizeof(float) * channels_));
    maxFrames_ = static_cast<uint64_t>(std::max(0.0, std::min(byDuration, byMemory)));
}

std::optional<std::string> SampleBudget::problem(uint64_t frames) const {
    if (frames <= maxFrames_) return std::nullopt;
    return std::string(kBudgetRefusalStart) + ": at most " +
           durationText(static_cast<double>(maxFrames_) / sampleRate_) + " of " +
           std::to_string(channels_) + "-channel audio at " + std::to_string(sampleRate_) +
           " Hz fits";
}

} // namespace quillbarrow::decode
