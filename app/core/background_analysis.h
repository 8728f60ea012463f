#pragma once

#include "base/engine_values.h"
#include "base/flow.h"
#include "base/result.h"

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace morrowdale {

class AudioDocument;
class HostBridge;
class NoticeSink;
class RunningFlows;
class TrackAnalysis;

// The background work started after a file is opened: the loudness and level metrics (shown at
// once, and kept by the engine for the agent's baseline), the overview waveform, the track's tempo
// and key, and the tempo and key zones of long mixes. Each asks the engine off the GUI thread and
// publishes its answer (the overview on the document, the rest on the track analysis) unless a
// newer open made it stale. GUI thread only.
class BackgroundAnalysis : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        AudioDocument& document;
        std::shared_ptr<HostBridge> bridge;
        TrackAnalysis& analysis;
        NoticeSink& notices;
        RunningFlows& flows;
        // Whether `session` is still the open audio.
        std::function<bool(uint64_t session)> isCurrentAudio;
        // Shows the metrics of the audio as it stands, as soon as they are measured: the
        // agent's baseline takes the same figures later, after its checkpoint has waited for
        // every other read.
        std::function<void(const Metrics&)> showMetrics;
    };

    explicit BackgroundAnalysis(Parts parts, QObject* parent = nullptr);

    // Forgets the previous track's analysis and starts the reads for audio `session`: the zones
    // after the track's tempo, key and metrics.
    void start(uint64_t session, int64_t sampleRate);

  private:
    QCoro::Task<> measureMetrics(uint64_t session, QFuture<Result<Metrics>> measuring);
    QCoro::Task<> loadOverviewPeaks(uint64_t session);
    QCoro::Task<> loadTrackTempoAndKey(uint64_t session, int64_t sampleRate,
                                       QFuture<Result<Metrics>> measuring);
    QCoro::Task<> loadTrackZones(uint64_t session, int64_t sampleRate, double windowSeconds);

    Parts parts_;
};

} // namespace morrowdale
