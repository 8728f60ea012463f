#include "scan/clash/clash_added_groups.h"

#include "scan/clash/clash_finding.h"

namespace quillbarrow::scan {
namespace {

// The start of the next window but one, with some slack for the seconds added up step by step.
constexpr double kMaxGroupStep = 2.0 * kClashWindowStepSeconds + 0.5;
// A faint group needs this many windows: one faint window is as likely the music's own.
constexpr size_t kMinFaintGroupWindows = 2;

} // namespace

std::vector<std::vector<AddedWindow>> addedGroupsOf(const std::vector<PassedAdded>& passed) {
    std::vector<std::vector<AddedWindow>> groups;
    for (size_t k = 0; k < passed.size(); ++k) {
        const bool joins =
            k > 0 && passed[k].samePlace && passed[k].start - passed[k - 1].start <= kMaxGroupStep;
        if (!joins) groups.emplace_back();
        groups.back().push_back({passed[k].start, passed[k].excess});
    }
    return groups;
}

AddedRun addedGroupRunOf(const std::vector<AddedWindow>& group,
                         const std::function<bool(double, double)>& comesAndGoes) {
    AddedRun run = addedRunOf(group);
    if (run.reported) {
        run.heardApart = run.heardApart || (comesAndGoes && comesAndGoes(run.start, run.end));
        return run;
    }
    if (group.size() < kMinFaintGroupWindows || !comesAndGoes) return run;
    const double start = group.front().start;
    const double end = group.back().start + kClashWindowSeconds;
    if (comesAndGoes(start, end)) run = {start, end, true, true};
    return run;
}

} // namespace quillbarrow::scan
