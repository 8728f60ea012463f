/*
 * Translates between the mix check's flags and what control clients see. flagJSON describes one
 * flag and flagsJSON a list in its given order, while flagForParams goes the other way, from a
 * client's id to a copy of the flag in the session's current list.
 */
#include "control/mixcheck_control_json.h"

#include "control/control_params.h"
#include "core/app_environment.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"

#include <algorithm>

namespace morrowdale {

nlohmann::json flagJSON(const MixIssue& issue) {
    const bool canCut = issue.canProposeCut();
    nlohmann::json autofix = nullptr;
    // canProposeShift counts only for a flag that can be cut: "shift" wins where both hold, "cut"
    // stands for the rest, and null means that no fix can be proposed.
    if (canCut) autofix = issue.canProposeShift() ? "shift" : "cut";
    nlohmann::json object{
        {"id", issue.id.toString(QUuid::WithoutBraces).toUpper().toStdString()},
        {"kind", mixIssueKindText(issue.kind).toStdString()},
        {"title", mixIssueKindTitle(issue.kind).toStdString()},
        {"start", issue.start},
        {"end", issue.end},
        {"confidence", issue.confidence},
        {"note", issue.note.toStdString()},
        {"noise", issue.noise},
        {"canAutoCut", canCut},
        {"autofix", autofix},
        {"startTimecode", MixIssueReport::formatTime(issue.start).toStdString()},
        {"endTimecode", MixIssueReport::formatTime(issue.end).toStdString()},
    };
    // Left out when absent, unlike "autofix", which is then sent as null.
    if (issue.magnitude) object["magnitude"] = *issue.magnitude;
    return object;
}

nlohmann::json flagsJSON(const QList<MixIssue>& issues) {
    // Made an array from the start, so an empty list is sent as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const MixIssue& issue : issues) list.push_back(flagJSON(issue));
    return list;
}

nlohmann::json hiddenKindsJSON(const AppEnvironment& env) {
    std::vector<std::string> names;
    for (MixIssueKind kind : env.mixCheck().hiddenIssueKinds())
        names.push_back(mixIssueKindText(kind).toStdString());
    // Makes the answer independent of the order in which the session holds the kinds.
    std::sort(names.begin(), names.end());
    return names;
}

Result<MixIssue, ControlError> flagForParams(const AppEnvironment& env,
                                             const nlohmann::json& params) {
    const std::optional<QString> text = stringParam(params, "flag");
    if (!text) return ControlError::badParams(u"'flag' (id from list_flags) is required"_qs);
    // The comparison is exact, so a UUID in lower case finds nothing. The search runs over
    // mixIssues, the list statusJSON counts whatever the display filters hide, so a hidden flag
    // can be named too.
    for (const MixIssue& issue : env.mixCheck().mixIssues())
        if (issue.id.toString(QUuid::WithoutBraces).toUpper() == *text || issue.noiseKey() == *text)
            return issue;
    return ControlError::badParams(u"No flag with id "_qs + *text + u". Call list_flags."_qs);
}

} // namespace morrowdale
