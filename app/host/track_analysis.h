#pragma once

#include "base/musical_key.h"

#include <QList>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace morrowdale {

struct KeySegment;

// A stretch of constant tempo; `endFrame` is exclusive.
struct BPMZone {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    double bpm = 0.0;
    bool operator==(const BPMZone&) const = default;
};

// A stretch of constant key; `endFrame` is exclusive.
struct KeyZone {
    int64_t startFrame = 0;
    int64_t endFrame = 0;
    MusicalKey key;
    bool operator==(const KeyZone&) const = default;
};

// What the application knows about the tempo and key of the loaded audio: one tempo and one key
// for the whole track and, for long tracks, zones of constant tempo and key in ascending frame
// order (they never overlap; gaps may remain where a window had no answer). The application state
// owns the one instance, resets it when new audio is loaded and fills it as the engine's detection
// results arrive; the transport bar shows the values at the playhead, and beat-grid requests and
// fix proposals take their tempo hint from `bpmAtFrame`. GUI thread only. Every assignment emits
// the property's change signal, also when the value is unchanged.
class TrackAnalysis : public QObject {
    Q_OBJECT
  public:
    explicit TrackAnalysis(QObject* parent = nullptr);

    double bpm() const { return bpm_; } // 0 when there is none yet
    std::optional<MusicalKey> key() const { return key_; }
    const QList<BPMZone>& bpmZones() const { return bpmZones_; }
    const QList<KeyZone>& keyZones() const { return keyZones_; }

    void setBpm(double bpm);
    void setKey(std::optional<MusicalKey> key);
    void setBpmZones(QList<BPMZone> zones);
    void setKeyZones(QList<KeyZone> zones);

    // Tempo 0, no zones, no key: four changes, each signalled.
    void reset();

    // The tempo of the first zone holding `frame`, else the track-wide tempo.
    double bpmAtFrame(int64_t frame) const;
    // The key of the first zone holding `frame`, else the track-wide key.
    std::optional<MusicalKey> keyAtFrame(int64_t frame) const;

  signals:
    void bpmChanged(double bpm);
    void keyChanged(std::optional<MusicalKey> key);
    void bpmZonesChanged(const QList<BPMZone>& zones);
    void keyZonesChanged(const QList<KeyZone>& zones);

  private:
    double bpm_ = 0.0;
    std::optional<MusicalKey> key_;
    QList<BPMZone> bpmZones_;
    QList<KeyZone> keyZones_;
};

// Turns per-window answers of the engine into zones. Window i covers [w × i, w × i + w) with
// w = windowSeconds × sampleRate truncated, cut at `totalFrames`. A window whose `value` is none
// leaves a gap. A window joins the previous run when it touches it and `same` holds between the
// run's value (that of its first window, never replaced) and its own; otherwise it starts a run.
// The last run is stretched to `totalFrames`. No answers, a sample rate below 1, a window shorter
// than one frame or a track of no frames give no zones; windows starting at or past the end of
// the track are ignored. Reads nothing but its arguments.
template <typename Answer, typename ValueOf, typename Same, typename MakeZone>
auto makeZones(const std::vector<Answer>& answers, int64_t sampleRate, int64_t totalFrames,
               double windowSeconds, ValueOf value, Same same, MakeZone makeZone);

// Tempo zones: a window counts when its tempo is above 0; tempi within 2 BPM of the run's first
// tempo join the run.
QList<BPMZone> makeBPMZones(const std::vector<double>& tempi, int64_t sampleRate,
                            int64_t totalFrames, double windowSeconds);
// Key zones: a window counts when its root is in 0…11; equal keys join.
QList<KeyZone> makeKeyZones(const std::vector<KeySegment>& keys, int64_t sampleRate,
                            int64_t totalFrames, double windowSeconds);

// The window length in frames that makeZones uses, 0 when no window fits.
int64_t zoneWindowFrames(int64_t sampleRate, double windowSeconds);

template <typename Answer, typename ValueOf, typename Same, typename MakeZone>
auto makeZones(const std::vector<Answer>& answers, int64_t sampleRate, int64_t totalFrames,
               double windowSeconds, ValueOf value, Same same, MakeZone makeZone) {
    using Value = typename std::invoke_result_t<ValueOf&, const Answer&>::value_type;
    using Zone = std::invoke_result_t<MakeZone&, int64_t, int64_t, const Value&>;
    struct Run {
        int64_t start;
        int64_t end;
        Value value;
    };

    QList<Zone> zones;
    const int64_t w = zoneWindowFrames(sampleRate, windowSeconds);
    if (answers.empty() || w < 1 || totalFrames < 1) return zones;

    std::vector<Run> runs;
    for (size_t i = 0; i < answers.size(); ++i) {
        if (int64_t(i) > (totalFrames - 1) / w) break; // this and later windows start past the end
        std::optional<Value> v = value(answers[i]);
        if (!v) continue;
        const int64_t start = w * int64_t(i);
        const int64_t end = start + std::min(w, totalFrames - start);
        if (!runs.empty() && runs.back().end == start && same(runs.back().value, *v)) {
            runs.back().end = end;
        } else {
            runs.push_back({start, end, std::move(*v)});
        }
    }
    if (runs.empty()) return zones;
    runs.back().end = totalFrames;

    zones.reserve(qsizetype(runs.size()));
    for (const Run& run : runs) zones.push_back(makeZone(run.start, run.end, run.value));
    return zones;
}

} // namespace morrowdale
