#pragma once

#include "model/expected.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillbarrow::tools {

// The parameters of one tool call: named numbers (an absent name takes the tool's default) and,
// for the two breakpoint tools, (position, gain dB) pairs sorted by position.
struct ToolParams {
    std::map<std::string, double> values;
    std::vector<std::pair<double, double>> points;

    double get(const std::string& name, double fallback) const {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
    bool has(const std::string& name) const { return values.count(name) != 0; }
};

// Frames [startFrame, endFrame) of the audio; both 0 means the whole audio.
struct ProcessRange {
    uint64_t startFrame = 0;
    uint64_t endFrame = 0;
};

// Receives the fraction 0…1 of a tool's work; may be empty.
using ProgressFn = std::function<void(double)>;

// What a numeric parameter must be before a kernel may touch a sample.
enum class ParamKind {
    Number,    // finite
    Time,      // finite and not negative
    Frequency, // finite and strictly between 0 and half the sample rate
    Positive,  // finite and above 0 (a filter's q)
    Decibels,  // finite, and its linear factor a finite non-zero single-precision number
};

struct ParamRule {
    const char* name;
    double fallback;
    ParamKind kind;
};

// Names the engine itself adds to a call (the loudness measured before it, …) start with this;
// callers' names never do.
inline constexpr std::string_view kInternalParamPrefix = "__";

// Refuses a value whose name no rule has (naming it and the names the tool takes), then checks
// every rule against the value the kernel will use (the caller's or the default). On the first
// failure fails (toolFailed) with "<tool>: …".
Expected<void> checkParams(std::string_view tool, const ToolParams& params, uint32_t sampleRate,
                           std::initializer_list<ParamRule> rules);

// True when a truncated parameter value equals `wanted` (NaN and infinities equal nothing).
bool truncatesTo(double value, double wanted);

// A tool's refusal, for `return fail(…)`.
inline Unexpected fail(std::string message) {
    return failure(ErrorCode::toolFailed, std::move(message));
}

} // namespace quillbarrow::tools
