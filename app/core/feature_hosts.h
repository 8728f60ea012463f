#pragma once

#include "core/audio_export.h"
#include "core/wave_edits.h"
#include "mixcheck/mix_check_host.h"

#include <QUuid>

#include <functional>

namespace morrowdale {

class AgentChoices;
class AudioDocument;
class NoticeSink;
class RunningFlows;
class ViewNavigation;

// What every feature host hands on unchanged: the toast and the banner, the count of running
// flows, and the two refreshes after the engine's audio changed (the root's).
struct HostServices {
    NoticeSink& notices;
    RunningFlows& flows;
    std::function<QCoro::Task<>()> refreshWaveform;
    std::function<QCoro::Task<>()> reloadPlayback;
};

// The mix check's host: the document, the view state and the wave edits' history it points into,
// and the services. GUI thread only.
class AppMixCheckHost final : public MixCheckHost {
  public:
    AppMixCheckHost(AudioDocument& document, ViewNavigation& view, WaveEdits& edits,
                    HostServices services)
        : document_(document), view_(view), edits_(edits), services_(std::move(services)) {}

    const std::optional<AudioInfo>& audio() const override;
    const std::optional<QString>& sourceURL() const override;
    const WaveformViewport& viewport() const override;
    int64_t waveformRevision() const override;
    const std::optional<WaveformSelection>& selection() const override;
    void setSelection(std::optional<WaveformSelection> value) override;
    int64_t editCursorFrame() const override;
    void setEditCursorFrame(int64_t value) override;
    const std::optional<BeatGrid>& beatGrid() const override;
    void setBeatGrid(std::optional<BeatGrid> value) override;
    const QList<int64_t>& userDownbeats() const override;
    void setUserDownbeats(QList<int64_t> value) override;
    void revealRange(int64_t a, int64_t b) override;
    void requestBeatGrid() override;
    void showToast(const QString& message, bool success, double seconds) override;
    void recordWaveformEdit(const WaveformEditCheckpoint& edit) override;
    void dropEvictedEdits(int64_t newestCheckpointID) override;
    const QList<WaveformEditCheckpoint>& waveformUndoStack() const override;
    const QList<WaveformEditCheckpoint>& waveformRedoStack() const override;
    void updateTotalFrames(int64_t totalFrames) override;
    QCoro::Task<> refreshWaveform() override;
    QCoro::Task<> reloadPlayback() override;
    void removeWaveformBins(int64_t lo, int64_t hi) override;
    void launch(QCoro::Task<>&& flow) override;
    std::shared_ptr<void> runningFlowToken() override;

  private:
    AudioDocument& document_;
    ViewNavigation& view_;
    WaveEdits& edits_;
    HostServices services_;
};

// The wave edits' host: the services, and the repair whose splice an undo or redo restored
// (`followRestoredSplice`, filled in once the repairs exist). GUI thread only.
class AppWaveEditsHost final : public WaveEditsHost {
  public:
    explicit AppWaveEditsHost(HostServices services) : services_(std::move(services)) {}

    std::function<void(const QUuid& repairID, bool undo)> followRestoredSpliceHandler;

    void showToast(const QString& message, bool success, double seconds) override;
    void showError(const QString& prefix, const QString& message) override;
    QCoro::Task<> refreshWaveform() override;
    QCoro::Task<> reloadPlayback() override;
    void withdrawUndoOffer() override;
    void followRestoredSplice(const QUuid& repairID, bool undo) override;
    std::shared_ptr<void> runningFlowToken() override;

  private:
    HostServices services_;
};

// The export's host: the length the view shows and the services. GUI thread only.
class AppExportHost final : public AudioExportHost {
  public:
    AppExportHost(ViewNavigation& view, NoticeSink& notices, RunningFlows& flows,
                  const AgentChoices& choices)
        : view_(view), notices_(notices), flows_(flows), choices_(choices) {}

    int64_t totalFrames() const override;
    void showToast(const QString& message, bool success, double seconds) override;
    void showError(const QString& prefix, const QString& message) override;
    std::shared_ptr<void> runningFlowToken() override;
    std::optional<double> peakCeilingDbtp() const override;

  private:
    ViewNavigation& view_;
    NoticeSink& notices_;
    RunningFlows& flows_;
    const AgentChoices& choices_;
};

} // namespace morrowdale
