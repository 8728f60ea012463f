#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace morrowdale {

// The mix check's values as far as the application state keeps them: the flag kinds and the
// noise filter, whose text values are stored in the settings, and the flags and repair items the
// state holds in its lists. The mix-check and repair layers grow them into their full models.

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

enum class MixNoiseFilter { open, noiseOnly, all };

// "open", "noiseOnly", "all".
QString mixNoiseFilterText(MixNoiseFilter filter);
std::optional<MixNoiseFilter> mixNoiseFilterFromText(const QString& text);

struct MixIssue {
    QUuid id = QUuid::createUuid();
    MixIssueKind kind = MixIssueKind::silence;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
    double confidence = 0.0;
    QString note;
    bool operator==(const MixIssue&) const = default;
};

// One re-recorded transition of the repair list.
struct TransitionRepairItem {
    enum class State { failed, queued, matching, ready, stale, applied };

    QUuid id = QUuid::createUuid();
    State state = State::queued;
    QString failure;                      // the message of `failed`
    std::optional<int64_t> matchRepairID; // the engine's stored repair of the match, if any
    int64_t revision = 0;                 // the waveform revision the match was made for
    QUuid requestID = QUuid::createUuid();
    bool expanded = false;
    bool operator==(const TransitionRepairItem&) const = default;
};

} // namespace morrowdale
