#pragma once

#include "base/mix_check_values.h"
#include "base/result.h"
#include "control/control_error.h"

#include <nlohmann/json.hpp>

#include <QStringList>

namespace morrowdale {

class AppEnvironment;

// How control clients see and name the mix check's flags: the flag object every command reports
// a flag with, and the lookup of the flag a "flag" parameter names.

// Twelve keys ("id" as the upper-case UUID, "kind", "title", "start", "end", "confidence",
// "note", "noise", "canAutoCut", "autofix", "startTimecode", "endTimecode") and "magnitude" when
// the flag has one.
nlohmann::json flagJSON(const MixIssue& issue);
nlohmann::json flagsJSON(const QList<MixIssue>& issues);
// The raw names of the hidden kinds, sorted.
nlohmann::json hiddenKindsJSON(const AppEnvironment& env);

// The flag whose UUID text (upper case) or composite id ("kind@start-end") the parameter "flag"
// holds, first in list order; badParams when it is missing, not a string or names no flag.
Result<MixIssue, ControlError> flagForParams(const AppEnvironment& env,
                                             const nlohmann::json& params);

} // namespace morrowdale
