/*
 * Builds a beat-clash finding from a stretch of seconds, confidence and note both taken from its
 * length, and tests findings against other stretches by overlap or by identical ends.
 */
#include "scan/clash/clash_finding.h"

#include "scan/note_text.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

constexpr double kStepConfidence = 0.25;

} // namespace

double clashConfidence(double seconds) {
    // 8 s gives 8 / 4 * 0.25 = 0.5, and 16 s or more gives 1; a negative length is not raised to
    // 0.
    return std::min(seconds / kClashWindowStepSeconds * kStepConfidence, 1.0);
}

std::string clashNote(double seconds) {
    return formatNote(96, "two beat phases for %.0f s", seconds);
}

Finding clashOver(double start, double end) {
    return {kBeatClash, start, end, clashConfidence(end - start), clashNote(end - start)};
}

bool clashFoundOver(const Findings& findings, size_t first, size_t last, double start, double end) {
    // Needs first <= last <= findings.size(); an empty range gives false.
    return std::any_of(findings.begin() + static_cast<std::ptrdiff_t>(first),
                       findings.begin() + static_cast<std::ptrdiff_t>(last), [&](const Finding& f) {
                           return f.kind == kBeatClash && f.start <= end && f.end >= start;
                       });
}

bool clashMeetsAny(const Finding& clash, const std::vector<std::pair<double, double>>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
        return s.first <= clash.end && clash.start <= s.second;
    });
}

bool clashIsOneOf(const Finding& clash, const std::vector<std::pair<double, double>>& spans) {
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
        // Doubles compared exactly, with no tolerance: a clash whose start or end has shifted at
        // all no longer matches its recorded span.
        return s.first == clash.start && s.second == clash.end;
    });
}

} // namespace quillbarrow::scan
