/*
 * Checks a tool's named numbers against its rules and builds the refusal text. Names are matched
 * first, then the rules are tested in the order given, and the first failure returns at once.
 * Nothing is changed or clamped, so a kernel reads the same values afterwards through
 * ToolParams::get, with its own fallback.
 */
#include "tools/tool_params.h"

#include <algorithm>
#include <cmath>

namespace quillbarrow::tools {

Expected<void> checkParams(std::string_view tool, const ToolParams& params, uint32_t sampleRate,
                           std::initializer_list<ParamRule> rules) {
    // A misspelt name would otherwise leave its parameter at the default without a word.
    for (const auto& entry : params.values) {
        const std::string& name = entry.first;
        if (name.starts_with(kInternalParamPrefix)) continue;
        const bool known = std::any_of(rules.begin(), rules.end(),
                                       [&](const ParamRule& rule) { return name == rule.name; });
        if (known) continue;
        std::string accepted;
        for (const ParamRule& rule : rules)
            accepted += (accepted.empty() ? "" : ", ") + std::string(rule.name);
        return fail(std::string(tool) + ": unknown parameter '" + name + "' (" +
                    (accepted.empty() ? "it takes none" : "accepted: " + accepted) + ")");
    }
    // Exclusive upper bound for frequencies: at 48000 Hz, 24000 is refused.
    const double nyquist = 0.5 * static_cast<double>(sampleRate);
    for (const ParamRule& rule : rules) {
        const double v = params.get(rule.name, rule.fallback);
        const std::string prefix = std::string(tool) + ": " + rule.name;
        // Must come before the range tests: comparisons with NaN are false, so NaN would pass
        // them.
        if (!std::isfinite(v)) return fail(prefix + " is not a finite number");
        if (rule.kind == ParamKind::Time && v < 0.0) return fail(prefix + " must not be negative");
        if ((rule.kind == ParamKind::Frequency && (v <= 0.0 || v >= nyquist)) ||
            (rule.kind == ParamKind::Positive && v <= 0.0))
            return fail(prefix + " out of range");
        if (rule.kind == ParamKind::Decibels) {
            // A gain that overflows or vanishes in single precision would leave infinite or
            // NaN samples behind (0 × ∞), which no later step can repair.
            const float linear = static_cast<float>(std::pow(10.0, v / 20.0));
            // 800 dB is a factor of 1e40, too large for a float; -1000 dB is 1e-50, which rounds
            // to 0.
            if (!std::isfinite(linear) || linear == 0.0f) return fail(prefix + " out of range");
        }
    }
    return {};
}

// Truncation goes towards zero, so 2.9 matches 2 and -0.5 matches 0. Without the finite test an
// infinity would match an infinite wanted.
bool truncatesTo(double value, double wanted) {
    return std::isfinite(value) && std::trunc(value) == wanted;
}

} // namespace quillbarrow::tools
