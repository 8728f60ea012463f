/*
 * Holds the main window's decisions as functions of their arguments: what a dropped file does,
 * which message is shown, how wide the AI panel may be and what is marked on the waveform. Nothing
 * is stored between calls, so the caller passes current values and applies the result. For the
 * panel, aiPanelLiveWidth follows a drag, and aiPanelSettledWidth turns a width into a kept size
 * or a collapse.
 */
#include "shell/window_rules.h"

#include "base/clock_text.h"
#include "theme/app_style.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace morrowdale {

// With nothing loaded, two dropped audio files give openAudio for index 0 and ignore for index 1;
// with audio loaded both give addRepair. A project file is recognised first, whatever its index.
DropAction dropAction(const QString& path, int index, bool audioLoaded) {
    if (QFileInfo(path).suffix().toLower() == u"mdproj"_qs) return DropAction::openProject;
    if (audioLoaded) return DropAction::addRepair;
    return index == 0 ? DropAction::openAudio : DropAction::ignore;
}

std::optional<Banner> statusBanner(const std::optional<QString>& toast, bool toastIsSuccess,
                                   const std::optional<QString>& lastError,
                                   const AgentState& agentState) {
    // A toast outranks an error, which can show once the toast is gone if it is still set. The
    // error is left out while the agent state itself carries one.
    if (toast) return Banner{Banner::Kind::toast, *toast, toastIsSuccess};
    const bool agentShowsError = std::holds_alternative<agent_state::LLMError>(agentState) ||
                                 std::holds_alternative<agent_state::HostError>(agentState);
    if (lastError && !agentShowsError) return Banner{Banner::Kind::error, *lastError};
    return std::nullopt;
}

QString audioInfoText(const AudioInfo& audio, double durationSeconds) {
    // Converting NaN or infinity to an integer is undefined, so those become 0. Fractions are
    // dropped: 61.9 gives 61.
    const auto whole = std::isfinite(durationSeconds) ? static_cast<int64_t>(durationSeconds) : 0;
    return QString::asprintf("%lld Hz · %lld ch · ", static_cast<long long>(audio.sampleRate),
                             static_cast<long long>(audio.channels)) +
           clockTextOfUnits(whole, 0, false);
}

QString editsLockText(const BusyGate& gate) {
    if (!gate.locksUserEdits()) return u"Edits unlocked"_qs;
    return gate.isLockedByAgent() ? u"Edits locked — agent is working"_qs
                                  : u"Edits locked — wait for the current audio operation"_qs;
}

bool waveformLocked(const AgentState& agentState, bool transitionApplying) {
    if (std::holds_alternative<agent_state::ApplyingTool>(agentState) ||
        std::holds_alternative<agent_state::RollingBack>(agentState))
        return true;
    return transitionApplying;
}

double targetPeakDbfs(const AgentGoal& goal) {
    if (goal.targetPeakDbfs) return *goal.targetPeakDbfs;
    switch (goal.target) {
    case AgentGoal::Target::broadcast:
        return -2.0;
    case AgentGoal::Target::club:
        return -0.3;
    case AgentGoal::Target::streaming:
    case AgentGoal::Target::custom:
        return -1.0;
    }
    return -1.0;
}

double aiPanelLiveWidth(double startWidth, double dragDx, double windowWidth) {
    using namespace window_layout;
    // The panel lies right of the divider, so moving right narrows it: 400 with dx 50 gives 350,
    // and with dx 450 it stops at 0. No panel minimum applies here, which lets a drag reach the
    // collapse range.
    const double widest = windowWidth - kMinLeftWidth - kDividerWidth;
    return std::max(std::min(startWidth - dragDx, widest), 0.0);
}

std::optional<double> aiPanelSettledWidth(double width, double windowWidth) {
    using namespace window_layout;
    if (width < kAIPanelCollapseThreshold) return std::nullopt;
    // In a narrow window the left column's minimum gives way: widest does not drop below the
    // panel's own minimum.
    const double widest = std::max(kAIPanelMinWidth, windowWidth - kMinLeftWidth - kDividerWidth);
    return std::min(std::max(width, kAIPanelMinWidth), widest);
}

double aiPanelPaneWidth(double rawWidth, double windowWidth) {
    using namespace window_layout;
    const double widest = std::max(kAIPanelMinWidth, windowWidth - kMinLeftWidth - kDividerWidth);
    return std::max(kAIPanelMinWidth, std::min(rawWidth, widest));
}

QList<waveform::IssueMarker> issueMarkers(const QList<MixIssue>& shownIssues,
                                          const std::optional<AudioInfo>& audio,
                                          int64_t scanRevision, int64_t waveformRevision,
                                          const std::optional<QUuid>& selectedIssue) {
    QList<waveform::IssueMarker> markers;
    // Issue positions belong to the waveform that was scanned; at another revision they could
    // point at the wrong frames, so no markers are returned.
    if (!audio || scanRevision != waveformRevision) return markers;
    for (const MixIssue& issue : shownIssues) {
        const FrameRange span = issue.frameRange(audio->sampleRate);
        markers.append({{span.start, span.end},
                        colors::issueKind(issue.kind),
                        selectedIssue && *selectedIssue == issue.id});
    }
    return markers;
}

std::optional<FrameRange> highlightRange(const std::optional<FrameRange>& repairRange,
                                         const std::optional<AgentPlan>& plan) {
    if (repairRange) return repairRange;
    // The bounds are checked before the list is read: with 3 steps, an index of -1 or 3 yields
    // none.
    if (!plan || plan->currentIndex < 0 || plan->currentIndex >= plan->steps.size())
        return std::nullopt;
    const auto& range = plan->steps[plan->currentIndex].targetRange;
    if (!range) return std::nullopt;
    return FrameRange{range->first, range->second};
}

} // namespace morrowdale
