#include "tools/tool_params.h"

#include <cmath>

namespace quillbarrow::tools {

bool checkParams(std::string_view tool, const ToolParams& params, uint32_t sampleRate,
                 std::initializer_list<ParamRule> rules, std::string* error) {
    const double nyquist = 0.5 * static_cast<double>(sampleRate);
    for (const ParamRule& rule : rules) {
        const double v = params.get(rule.name, rule.fallback);
        const std::string prefix = std::string(tool) + ": " + rule.name;
        if (!std::isfinite(v)) return fail(error, prefix + " is not a finite number");
        if (rule.kind == ParamKind::Time && v < 0.0)
            return fail(error, prefix + " must not be negative");
        if ((rule.kind == ParamKind::Frequency && (v <= 0.0 || v >= nyquist)) ||
            (rule.kind == ParamKind::Positive && v <= 0.0))
            return fail(error, prefix + " out of range");
        if (rule.kind == ParamKind::Decibels) {
            // A gain that overflows or vanishes in single precision would leave infinite or
            // NaN samples behind (0 × ∞), which no later step can repair.
            const float linear = static_cast<float>(std::pow(10.0, v / 20.0));
            if (!std::isfinite(linear) || linear == 0.0f)
                return fail(error, prefix + " out of range");
        }
    }
    return true;
}

bool truncatesTo(double value, double wanted) {
    return std::isfinite(value) && std::trunc(value) == wanted;
}

} // namespace quillbarrow::tools
