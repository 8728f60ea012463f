#pragma once

#include "base/transition_repair_item.h"

#include <QString>

#include <optional>

namespace morrowdale::repairtexts {

// How a reading is coloured: orange when it calls for one of the match options (or a join is only
// approximate), green for an exact join or an applied repair, else the secondary style.
enum class Tone { secondary, accent, orange, green, primary };

struct Text {
    QString text;
    Tone tone = Tone::secondary;
    bool operator==(const Text&) const = default;
};

// The state badge: "Queued", "Matching", "Review" (an uncertain match not yet checked), "Ready",
// "Stale", "Applied", "Failed".
Text badge(const TransitionRepairItem& item);
// Whether the match needs the user's check of both joins before it may be spliced.
bool needsReview(const TransitionMatch& match);
// Minutes with at least two digits, a colon and the seconds with `decimals` decimals: 83.46 s
// with one decimal reads 01:23.5.
QString clock(double seconds, int decimals);
// "01:23.5–01:31.2 · 8 s".
QString windowCell(const SecondsWindow& window);
// "87 %".
QString similarity(double score);
// The "BPM" row: mix and recording tempo at a join ("—" without readings).
QString tempoReadings(const std::optional<TransitionBeats>& beats, bool ending);
Text tempoReadout(const TransitionMatch& match, bool ending);
Text pitchReadout(const TransitionMatch& match, bool ending);
Text levelReadout(const TransitionMatch& match, bool ending, bool matchLevel);
// "Match level (+1.5 dB)": the negated mean of both join levels.
QString matchLevelLabel(const TransitionMatch& match);
// What the status section shows for an item without the matched view.
Text statusText(const TransitionRepairItem& item);
// The orange note of an uncertain match ("Similar phrases occur elsewhere — …").
QString alignmentNote(const TransitionMatch& match);
// "Start is estimated from the other anchor …" (none unless a join was inferred).
std::optional<QString> inferredWarning(const TransitionMatch& match);
// The follow-play note (none unless the end was found by following the play).
std::optional<QString> followedNote(const TransitionMatch& match);
// "Recording times are after correction." when the recording was resampled or shifted.
bool correctedTimes(const TransitionMatch& match);

} // namespace morrowdale::repairtexts
