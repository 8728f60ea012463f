#pragma once

#include "base/app_environment_values.h"
#include "base/audio_busy_state.h"

#include <QString>

#include <array>
#include <optional>

namespace morrowdale::mixcheckui {

// The splice card's texts, the join-quality chip's classes, the crossfade choices and the apply
// lock that both Apply buttons share: pure functions of a proposal and of the busy states.

// A splice whose match score is below this is weak (the card warns in orange).
inline constexpr double kWeakSpliceScore = 0.7;
// A join whose match is at least this is the same audio either side: a hard cut suffices.
inline constexpr double kExactJoinMatch = 0.95;

// "Cut <s> → <e> (<len> s[, N beats]) on the grid" or "… — no clear grid here".
QString spliceCardTitle(const ProposedCut& cut, int64_t sampleRate);

// The help of Apply for a cut or a splice (the splice card and a flag's card).
QString cutApplyHelp();

struct SpliceDescription {
    QString text;
    bool weak = false; // drawn in orange
};
SpliceDescription spliceCardDescription(const ProposedCut& cut);

struct JoinQuality {
    QString text;
    bool exact = false; // green; orange otherwise
    QString help;
};
// None when the proposal carries no join match.
std::optional<JoinQuality> joinQuality(std::optional<double> joinMatch);

struct CrossfadeChoice {
    const char* title;
    double seconds;
};
inline constexpr std::array<CrossfadeChoice, 4> kCrossfadeChoices{
    {{"Hard cut", 0.0}, {"10 ms", 0.01}, {"20 ms", 0.02}, {"50 ms", 0.05}}};
// The fade the picker shows: the proposal's, or 20 ms without one.
double crossfadeSelection(const std::optional<ProposedCut>& cut);

// Whether applying must wait: the agent applies a tool or rolls back, a transition repair is
// being applied, or the busy gate would not admit the edit (another operation holds it). The
// agent measuring or planning does not hold it up. The splice card also waits while a proposal
// is measured; the flag row does not.
bool applyLockHolds(bool agentChangesAudio, bool transitionApplying, bool gateAdmits);

} // namespace morrowdale::mixcheckui
