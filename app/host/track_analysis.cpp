/*
 * Stores a track's tempo and key, answers lookups by frame and adapts engine answers to the
 * makeZones template. Each setter stores its value before it emits, so listeners can read the new
 * state back. The zone makers differ only in the three functions they pass: which answers count,
 * which ones join, and how a run becomes a zone.
 */
#include "host/track_analysis.h"

#include "base/int64_cast.h"
#include "host/host_bridge.h"

#include <cmath>

namespace morrowdale {
namespace {

// Windows whose tempi differ by at most this much belong to one tempo zone.
constexpr double kSameTempoBPM = 2.0;

// Linear scan over half-open ranges: with zones 0 to 100 and 100 to 200, frame 100 belongs to the
// second. The pointer is valid only while the list is unchanged.
template <typename Zone> const Zone* zoneAt(const QList<Zone>& zones, int64_t frame) {
    for (const Zone& zone : zones) {
        if (zone.startFrame <= frame && frame < zone.endFrame) return &zone;
    }
    return nullptr;
}

} // namespace

TrackAnalysis::TrackAnalysis(QObject* parent) : QObject(parent) {}

void TrackAnalysis::setBpm(double bpm) {
    bpm_ = bpm;
    emit bpmChanged(bpm_);
}

void TrackAnalysis::setKey(std::optional<MusicalKey> key) {
    key_ = key;
    emit keyChanged(key_);
}

void TrackAnalysis::setBpmZones(QList<BPMZone> zones) {
    bpmZones_ = std::move(zones);
    emit bpmZonesChanged(bpmZones_);
}

void TrackAnalysis::setKeyZones(QList<KeyZone> zones) {
    keyZones_ = std::move(zones);
    emit keyZonesChanged(keyZones_);
}

void TrackAnalysis::reset() {
    setBpm(0.0);
    setBpmZones({});
    setKey(std::nullopt);
    setKeyZones({});
}

double TrackAnalysis::bpmAtFrame(int64_t frame) const {
    const BPMZone* zone = zoneAt(bpmZones_, frame);
    return zone ? zone->bpm : bpm_;
}

std::optional<MusicalKey> TrackAnalysis::keyAtFrame(int64_t frame) const {
    const KeyZone* zone = zoneAt(keyZones_, frame);
    return zone ? std::optional<MusicalKey>(zone->key) : key_;
}

int64_t zoneWindowFrames(int64_t sampleRate, double windowSeconds) {
    // Written as a negated comparison so that a NaN length is refused too.
    if (sampleRate < 1 || !(windowSeconds > 0.0)) return 0;
    return std::max<int64_t>(saturatingInt64(windowSeconds * double(sampleRate)), 0);
}

QList<BPMZone> makeBPMZones(const std::vector<double>& tempi, int64_t sampleRate,
                            int64_t totalFrames, double windowSeconds) {
    return makeZones(
        tempi, sampleRate, totalFrames, windowSeconds,
        [](double bpm) {
            return std::isfinite(bpm) && bpm > 0.0 ? std::optional<double>(bpm) : std::nullopt;
        },
        [](double a, double b) { return std::abs(a - b) <= kSameTempoBPM; },
        [](int64_t start, int64_t end, double bpm) {
            return BPMZone{start, end, bpm};
        });
}

QList<KeyZone> makeKeyZones(const std::vector<KeySegment>& keys, int64_t sampleRate,
                            int64_t totalFrames, double windowSeconds) {
    return makeZones(
        keys, sampleRate, totalFrames, windowSeconds,
        [](const KeySegment& s) { return MusicalKey::fromEngine(s.root, s.isMinor); },
        [](const MusicalKey& a, const MusicalKey& b) { return a == b; },
        [](int64_t start, int64_t end, const MusicalKey& key) {
            return KeyZone{start, end, key};
        });
}

} // namespace morrowdale
