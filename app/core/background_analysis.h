#pragma once

#include "base/flow.h"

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

// The background work started after a file is opened: the loudness and level metrics (which the
// engine keeps for the agent's baseline), the overview waveform, the track's tempo and key, and
// the tempo and key zones of long mixes. Each asks the engine off the GUI thread and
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
    };

    explicit BackgroundAnalysis(Parts parts, QObject* parent = nullptr);

    // Forgets the previous track's analysis and starts the five reads for audio `session`.
    void start(uint64_t session, int64_t sampleRate);

  private:
    QCoro::Task<> measureMetrics(uint64_t session);
    QCoro::Task<> loadOverviewPeaks(uint64_t session);
    QCoro::Task<> loadTrackTempo(uint64_t session);
    QCoro::Task<> loadTrackKey(uint64_t session);
    QCoro::Task<> loadTrackZones(uint64_t session, int64_t sampleRate, double windowSeconds);

    Parts parts_;
};

} // namespace morrowdale
