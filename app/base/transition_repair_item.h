#pragma once

#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/transition_match.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace morrowdale {

// One re-recorded transition the user wants spliced into the mix: the recording, the options and
// hints of its match, the engine's match once there is one, the tempo readings, the recording's
// own waveform and where the item is in its life. The application keeps the items in the order
// they were added; an item is named by its `id`.
struct TransitionRepairItem {
    enum class State { failed, queued, matching, ready, stale, applied };

    QUuid id = QUuid::createUuid();
    QString file; // the recording as the user chose it
    State state = State::queued;
    QString failure;                      // the message of `failed`
    std::optional<TransitionMatch> match; // where the recording goes; its engine repair id
    std::optional<TransitionBeats> beats;
    double fade = 0.05; // seconds of crossfade at each join; 0 is a hard cut
    bool matchLevel = true;
    bool matchTempo = true;
    bool matchPitch = true;
    bool flexibleMatch = false;
    std::optional<double> startHint; // mix seconds
    std::optional<double> endHint;
    double searchRadius = 20.0;
    std::optional<double> startClipHint; // recording seconds
    std::optional<double> endClipHint;
    double clipSearchRadius = 15.0;
    std::optional<WaveformPeaks> recordingPeaks; // of the recording file, 900 buckets
    double recordingDuration = 0.0;
    bool reviewed = false; // "Checked both joins"
    bool expanded = true;
    int64_t revision = -1; // the waveform revision the match was made for
    // The latest match request: results of older ones are dropped. Renewed on removal and when
    // new audio is opened too.
    QUuid requestID = QUuid::createUuid();

    TransitionRepairItem() = default;
    explicit TransitionRepairItem(QString recording) : file(std::move(recording)) {}

    bool isReadyToApply() const { return state == State::ready && match.has_value(); }
    // The gain for auditions and the splice, dB: minus the mean join level, or minus the level of
    // the join that was matched on audio when the other was inferred; 0 with level matching off,
    // without a match or for a value that is not finite; held to ±24 dB.
    double levelCompensationDb() const;
    // "Queued", "Matching…", the failure text; with a match the positions and join scores
    // ("01:01.3 → 01:15.5 · 83 % / 91 %"), " · mix changed, match again" when stale, "Applied · "
    // and the positions once spliced.
    QString statusLine() const;
    // "queued", "matching", "ready", "stale", "applied" or "failed".
    static QString stateName(State state);
    // Same state: the same case and, for a failure, the same text.
    bool sameState(const TransitionRepairItem& other) const {
        return state == other.state && (state != State::failed || failure == other.failure);
    }

    bool operator==(const TransitionRepairItem&) const = default;
};

} // namespace morrowdale
