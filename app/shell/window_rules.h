#pragma once

#include "agent/agent_values.h"
#include "base/audio_busy_state.h"
#include "base/engine_values.h"
#include "base/mix_check_values.h"
#include "host/busy_gate.h"
#include "waveform/waveform_scene.h"

#include <QList>
#include <QUuid>

#include <QString>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The main window's decisions as pure functions: what a dropped file becomes, which banner shows,
// what the header and the lock badge read, the peak ceiling drawn on the waveform, and how the
// divider of the AI panel moves and settles.

namespace window_layout {
inline constexpr double kMinLeftWidth = 560;
inline constexpr double kDividerWidth = 6;
inline constexpr double kRailWidth = 44;
inline constexpr double kAIPanelDefaultWidth = 380;
inline constexpr double kAIPanelMinWidth = 300;
inline constexpr double kAIPanelCollapseThreshold = 240;
inline constexpr double kAIPanelCollapsingOpacity = 0.55;
inline constexpr int kWaveformHeight = 180;
inline constexpr int kMinWindowWidth = 920;
inline constexpr int kMinWindowHeight = 620;
inline constexpr int kDefaultWindowWidth = 1100;
inline constexpr int kDefaultWindowHeight = 720;
} // namespace window_layout

// What a dropped file becomes, decided when its URL arrives.
enum class DropAction { openProject, addRepair, openAudio, ignore };
// "mdproj" (any case) opens as a project; with a mix open any other file is a repair candidate;
// without one only the first item opens as the mix.
DropAction dropAction(const QString& path, int index, bool audioLoaded);

// The one banner at the top of the window, first case wins: the toast, the error (not while the
// agent shows it as its own state). An export's progress shows in the busy card alone.
struct Banner {
    enum class Kind { toast, error };
    Kind kind;
    QString text;
    bool success = false; // toast colour: green, else orange
};
std::optional<Banner> statusBanner(const std::optional<QString>& toast, bool toastIsSuccess,
                                   const std::optional<QString>& lastError,
                                   const AgentState& agentState);

// "44100 Hz · 2 ch · 2:05" ("… · 1:02:05" from an hour on): rate, channels and the length
// truncated to the second.
QString audioInfoText(const AudioInfo& audio, double durationSeconds);

// The lock badge's tooltip: "Edits unlocked" while the gate admits the user's edits, else why
// it refuses them (the agent changing the audio or a splice, or another audio operation).
QString editsLockText(const BusyGate& gate);

// The waveform is locked while the agent applies a step or rolls back, else while a repair is
// being spliced in.
bool waveformLocked(const AgentState& agentState, bool transitionApplying);

// The peak ceiling drawn on the waveform: the goal's own, else its target's default.
double targetPeakDbfs(const AgentGoal& goal);

// The AI panel's width while its divider is dragged (dragging left widens it): at most
// window − 560 − 6, at least 0.
double aiPanelLiveWidth(double startWidth, double dragDx, double windowWidth);
// Where a divider drag settles: none (collapse, keep the stored width) below 240, else the width
// raised to 300 and lowered to max(300, window − 560 − 6).
std::optional<double> aiPanelSettledWidth(double width, double windowWidth);
// The width the panel is laid out at for a raw width (stored, or live while dragging): never
// below the narrowest panel, never so wide that the left side drops below its narrowest.
double aiPanelPaneWidth(double rawWidth, double windowWidth);

// The flag markers of the waveform: none without audio or while the flags belong to an earlier
// state of the audio (scan revision ≠ waveform revision); else one per shown flag, its seconds
// rounded to frames (halves away from zero), at least one frame long, in its kind's colour.
QList<waveform::IssueMarker> issueMarkers(const QList<MixIssue>& shownIssues,
                                          const std::optional<AudioInfo>& audio,
                                          int64_t scanRevision, int64_t waveformRevision,
                                          const std::optional<QUuid>& selectedIssue);

// The waveform's highlighted range: the expanded ready repair's range when there is one, else
// the current plan step's target range.
std::optional<FrameRange> highlightRange(const std::optional<FrameRange>& repairRange,
                                         const std::optional<AgentPlan>& plan);

} // namespace morrowdale
