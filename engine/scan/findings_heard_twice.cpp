#include "scan/findings_heard_twice.h"

#include <algorithm>

namespace quillbarrow::scan {
namespace {

// A loop speaks for the music only where the detector is sure of it, at the confidence the
// application shows: the loops it doubts are mostly the song's own repeats.
constexpr double kSureLoop = 0.7;

bool overlaps(const Finding& a, const Finding& b) {
    return a.start < b.end && b.start < a.end;
}

} // namespace

bool heardInOther(const Finding& f, const Finding& other) {
    if (!overlaps(f, other)) return false;
    if (f.kind == kGap) return other.kind == kSilence;
    if (f.kind == kFalseStart) return other.kind == kLoop && other.confidence >= kSureLoop;
    return false;
}

void dropFindingsHeardTwice(Findings& findings) {
    const Findings all = findings;
    std::erase_if(findings, [&](const Finding& f) {
        return std::any_of(all.begin(), all.end(),
                           [&](const Finding& other) { return heardInOther(f, other); });
    });
}

} // namespace quillbarrow::scan
