#pragma once

#include <nlohmann/json.hpp>

namespace morrowdale {

class AppEnvironment;
struct ProposedCut;

// The status snapshot that `status` returns and most commands answer with: twelve keys always,
// the audio's keys while audio is open, "scanError" when the last scan failed. Read afresh from
// the state on every call (GUI thread), so it is consistent with itself.
nlohmann::json statusJSON(const AppEnvironment& env);

// The pending fix proposal as clients see it; seconds are 0 without audio.
nlohmann::json proposedCutJSON(const AppEnvironment& env, const ProposedCut& cut);

} // namespace morrowdale
