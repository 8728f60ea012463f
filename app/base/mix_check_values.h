#pragma once

#include "base/frame_range.h"
#include "base/transition_match.h"
#include "base/transition_repair_item.h"

#include "bridge/qb_values.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace morrowdale {

// The mix check's values: the flag kinds and the noise filter (their text values are stored in
// the settings and sent by the engine), the flags themselves with their engine and JSON forms,
// and the repair items the application state holds in its list. Plain values, safe to copy
// between threads; nothing here touches the audio.

enum class MixIssueKind {
    silence,
    dropout,
    gap,
    loop,
    timingJump,
    beatClash,
    pitchDip,
    tempoChange,
    falseStart
};

// "silence", "dropout", "gap", "loop", "timing jump", "beat clash", "pitch dip", "tempo change",
// "false start".
QString mixIssueKindText(MixIssueKind kind);
std::optional<MixIssueKind> mixIssueKindFromText(const QString& text);

inline size_t qHash(MixIssueKind kind, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(kind), seed);
}

// The nine kinds in their fixed order (lists, legends, per-kind tables).
inline constexpr std::array<MixIssueKind, 9> kAllMixIssueKinds{
    MixIssueKind::silence,  MixIssueKind::dropout,     MixIssueKind::gap,
    MixIssueKind::loop,     MixIssueKind::timingJump,  MixIssueKind::beatClash,
    MixIssueKind::pitchDip, MixIssueKind::tempoChange, MixIssueKind::falseStart};

// An sRGB colour, components 0…1, fully opaque.
struct KindColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    bool operator==(const KindColor&) const = default;
};

// "Silence", "Dropout", "Gap", "Loop left running", "Timing jump", "Beat clash",
// "Platter / jog touch", "Tempo change", "False start".
QString mixIssueKindTitle(MixIssueKind kind);
KindColor mixIssueKindColor(MixIssueKind kind);
// Whether the kind can ever get an autofix: false for beat clashes, pitch dips and tempo changes
// (a strong pitch dip still can, see MixIssue::canProposeCut).
bool mixIssueKindAllowsCutProposal(MixIssueKind kind);

enum class MixNoiseFilter { open, noiseOnly, all };

// "open", "noiseOnly", "all".
QString mixNoiseFilterText(MixNoiseFilter filter);
std::optional<MixNoiseFilter> mixNoiseFilterFromText(const QString& text);

// One flag of the mix check. `id` names it within this run only: a fresh UUID whenever a flag is
// made or decoded, never stored. Times are seconds from the start of the mix.
struct MixIssue {
    QUuid id = QUuid::createUuid();
    MixIssueKind kind = MixIssueKind::silence;
    double start = 0.0;
    double end = 0.0;
    double confidence = 0.0; // 0…1
    QString note;
    bool noise = false;              // the user judged it not a problem
    std::optional<double> magnitude; // never 0 when it came from the engine
    std::optional<double> period;    // loops: seconds per cycle, > 0
    std::optional<int64_t> repeats;  // loops: cycles played, ≥ 1
    // Timing jumps and strong pitch dips: whether the scan could pin the timing step down (none:
    // not measured, as for a flag read from a file). Not stored.
    std::optional<bool> stepPinned;

    // The flag of one engine finding, or none when its kind is unknown. NaN and infinite times
    // and confidence give 0; a magnitude of 0, a period not above 0 and repeats below 1 count as
    // absent, as do NaN and infinities.
    static std::optional<MixIssue> fromFinding(const QBFinding& finding);

    // [round(start × rate), max(round(end × rate), first + 1)), rounded halves away from zero and
    // held to 0 … the 64-bit range, so a stale or decoded flag with absurd times still gives an
    // ordered, non-empty span.
    FrameRange frameRange(int64_t sampleRate) const;
    // Whether an autofix may be proposed: strong pitch dips (|magnitude| ≥ 25) whose step was not
    // found unpinnable, and every kind but beat clashes and tempo changes.
    bool canProposeCut() const;
    // Whether the autofix is a shift of the timing step (not where the step could not be pinned).
    bool canProposeShift() const;
    // "<kind>@<start %.2f>-<end %.2f>": finds the same flag again in a later scan.
    QString noiseKey() const;

    // The stored form (project files, the flag export): "kind", "start", "end", "confidence",
    // "note", "noise", and "magnitude", "period", "repeats" when present.
    nlohmann::json toJson() const;
    // Needs "kind" (a known raw value), "start" and "end" as numbers; throws
    // nlohmann::json::exception otherwise. The decoded flag gets a fresh id.
    static MixIssue fromJson(const nlohmann::json& object);

    bool operator==(const MixIssue&) const = default;
};

// The flags of the engine's findings, in their order; findings of unknown kinds are dropped.
QList<MixIssue> mixIssuesFromFindings(const std::vector<QBFinding>& findings);

// The most flags a mix holds, from a scan or a project: a set has tens to hundreds; past this a
// list is noise (or a file built to stall the window and every pass over the flags).
inline constexpr qsizetype kMaxMixFlags = 5'000;
// The `most` most confident of `issues` (ties: the earlier in the list), in their order.
QList<MixIssue> mostConfidentFlags(QList<MixIssue> issues, qsizetype most);

} // namespace morrowdale
