/*
 * Turns the memory bounds the system reports into a frame limit for one file, and words the
 * refusal for a file beyond it. A SampleBudget takes the injected limits, or works out the byte
 * limit from sysconf, /proc, RLIMIT_AS and the cgroup files, and fixes its frame count at
 * construction. Later changes in free memory or in the injected limits do not reach a budget that
 * already exists.
 */
#include "files/decode_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace quillbarrow::decode {

namespace {

// Guards injectedLimits. currentLimits() also holds it while it reads the system's bounds, so
// setDecodeLimits() waits for those reads.
std::mutex limitsMutex;
std::optional<DecodeLimits> injectedLimits;

uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return uint64_t{8} << 30; // unknown: assume a small machine
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// The number after `key` on its line of a /proc file ("MemAvailable:  123 kB", "VmSize: …"),
// in bytes; none when the line is missing.
std::optional<uint64_t> procFieldBytes(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The keys passed in end with the colon, so a longer field name with the same start does
        // not match.
        if (line.rfind(key, 0) != 0) continue;
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str() + key.size(), " %llu", &kib) != 1) return std::nullopt;
        return static_cast<uint64_t>(kib) * 1024;
    }
    return std::nullopt;
}

// A cgroup v2 file's number; none for "max", a missing file or anything else.
std::optional<uint64_t> groupNumber(const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text.empty() || text == "max") return std::nullopt;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The extraction above stops at whitespace, so the file's newline is already gone and any
    // character left over means the text is not a plain number.
    if (!end || *end != '\0') return std::nullopt;
    return static_cast<uint64_t>(value);
}

// The least room left under memory.max in this process's control group and the groups above it
// (cgroup v2, "0::/path" in /proc/self/cgroup).
std::optional<uint64_t> controlGroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    // The path is appended to /sys/fs/cgroup, and ".." could lead out of that tree; no group bound
    // is reported then.
    if (path.empty() || path.find("..") != std::string::npos) return std::nullopt;
    std::optional<uint64_t> room;
    for (;;) {
        const std::string folder = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
        if (auto limit = groupNumber(folder + "/memory.max")) {
            // An unreadable usage counts as zero, which leaves the whole limit as room.
            const uint64_t used = groupNumber(folder + "/memory.current").value_or(0);
            // Usage can stand above the limit; the unsigned difference would then wrap to a huge
            // room.
            const uint64_t left = *limit > used ? *limit - used : 0;
            room = room ? std::min(*room, left) : left;
        }
        // The root is read before the walk ends: "/a/b" visits /a/b, /a and then /.
        if (path == "/" || path.empty()) break;
        const size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return room;
}

DecodeLimits currentLimits() {
    std::lock_guard lock(limitsMutex);
    DecodeLimits limits = injectedLimits.value_or(DecodeLimits{});
    // Injected limits that set only maxSeconds still get the byte limit computed from memory.
    if (limits.maxSampleBytes == 0)
        limits.maxSampleBytes = sampleBytesAllowed(currentMemoryBounds());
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

MemoryBounds currentMemoryBounds() {
    MemoryBounds bounds;
    bounds.physical = physicalMemoryBytes();
    bounds.available = procFieldBytes("/proc/meminfo", "MemAvailable:");
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        bounds.addressSpaceLimit = static_cast<uint64_t>(limit.rlim_cur);
        bounds.addressSpaceUsed = procFieldBytes("/proc/self/status", "VmSize:").value_or(0);
    }
    bounds.groupRoom = controlGroupRoom();
    return bounds;
}

uint64_t sampleBytesAllowed(const MemoryBounds& bounds) {
    uint64_t usable = bounds.physical;
    if (bounds.addressSpaceLimit)
        usable = std::min(usable, *bounds.addressSpaceLimit > bounds.addressSpaceUsed
                                      ? *bounds.addressSpaceLimit - bounds.addressSpaceUsed
                                      : 0);
    if (bounds.groupRoom) usable = std::min(usable, *bounds.groupRoom);
    // The share applies to what the process may hold, not to the available memory, which is a
    // plain cap afterwards: 16 GiB physical, 6 GiB group room and 2 GiB available give 3 GiB, then
    // 2 GiB.
    auto allowed = static_cast<uint64_t>(static_cast<double>(usable) * kDecodedMemoryShare);
    if (bounds.available) allowed = std::min(allowed, *bounds.available);
    return allowed;
}

void setDecodeLimits(std::optional<DecodeLimits> limits) {
    std::lock_guard lock(limitsMutex);
    injectedLimits = limits;
}

// Rate and channels are raised to at least 1 because both serve as divisors, here and in
// problem().
SampleBudget::SampleBudget(uint32_t sampleRate, size_t channels)
    : sampleRate_(std::max<uint32_t>(sampleRate, 1)), channels_(std::max<size_t>(channels, 1)) {
    const DecodeLimits limits = currentLimits();
    const double byDuration = std::floor(limits.maxSeconds * sampleRate_);
    const double byMemory =
        std::floor(static_cast<double>(limits.maxSampleBytes) / (sizeof(float) * channels_));
    // With 1 GiB for stereo at 48000 Hz, memory allows 134217728 frames and twelve hours
    // 2073600000, so memory decides: about 46 min 36 s.
    maxFrames_ = static_cast<uint64_t>(std::max(0.0, std::min(byDuration, byMemory)));
}

// Exactly maxFrames_ frames still fit. decodeEither() recognises the refusal by its opening words
// and then skips the fallback reader.
std::optional<std::string> SampleBudget::problem(uint64_t frames) const {
    if (frames <= maxFrames_) return std::nullopt;
    return std::string(kBudgetRefusalStart) + ": at most " +
           durationText(static_cast<double>(maxFrames_) / sampleRate_) + " of " +
           std::to_string(channels_) + "-channel audio at " + std::to_string(sampleRate_) +
           " Hz fits";
}

} // namespace quillbarrow::decode
