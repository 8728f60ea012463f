#pragma once

#include "base/app_environment_values.h"
#include "base/beat_grid.h"
#include "base/engine_values.h"
#include "base/flow.h"
#include "base/frame_range.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace morrowdale {

class AudioDocument;
class HostBridge;
class PlaybackEngine;
class RunningFlows;
class TrackAnalysis;

// The waveform view's state and its navigation. It owns and publishes what the views show of
// the loaded audio: the viewport (length, first frame, zoom), the selection, the edit cursor, the
// fit token that asks the canvas to fit, the canvas width, the before-state overlay of an agent
// step, the beat grid of the visible stretch and the user's bar-1 marks (one change signal each,
// sent on every assignment). Its operations seek the playhead and the edit cursor, scroll, zoom,
// fit and reveal a range, keep the playhead in view while playing, and ask for the beat grid
// 200 ms after the view settles and on every change of the audio; a grid answer that arrives
// after a newer request or an edit is dropped. GUI thread; each operation does nothing without
// audio or a laid-out canvas.
class ViewNavigation : public QObject {
    Q_OBJECT

  public:
    ViewNavigation(AudioDocument& document, std::shared_ptr<HostBridge> bridge,
                   PlaybackEngine& playback, TrackAnalysis& analysis, RunningFlows& flows,
                   QObject* parent = nullptr);

    const WaveformViewport& viewport() const { return viewport_; }
    const std::optional<WaveformSelection>& selection() const { return selection_; }
    int64_t editCursorFrame() const { return editCursorFrame_; }
    int64_t fitToken() const { return fitToken_; }
    double waveformCanvasWidth() const { return waveformCanvasWidth_; }
    // Whether a text field of the window has the keyboard (its keys are not shortcuts then).
    bool isTextFieldFocused() const { return isTextFieldFocused_; }
    // The overview and length of before the agent's last step, drawn under the current audio.
    const std::optional<WaveformPeaks>& previousStatePeaks() const { return previousStatePeaks_; }
    int64_t previousStateTotalFrames() const { return previousStateTotalFrames_; }
    const std::optional<BeatGrid>& beatGrid() const { return beatGrid_; }
    const QList<int64_t>& userDownbeats() const { return userDownbeats_; }
    const QUuid& beatGridRequest() const { return beatGridRequest_; }

    void setViewport(WaveformViewport value);
    void setSelection(std::optional<WaveformSelection> value);
    void setEditCursorFrame(int64_t value);
    void setFitToken(int64_t value);
    void setWaveformCanvasWidth(double value);
    void setIsTextFieldFocused(bool value);
    void setUserDownbeats(QList<int64_t> value);
    // What the engine feeds: written by the features that load and edit the audio.
    void setPreviousStatePeaks(std::optional<WaveformPeaks> value);
    void setPreviousStateTotalFrames(int64_t value);
    void setBeatGrid(std::optional<BeatGrid> value);

    void seekBy(double seconds);
    void scrollBy(int64_t pages);
    void zoom(double factor, std::optional<int64_t> anchor = std::nullopt);
    void fitView();
    int64_t defaultZoomAnchor() const;
    int64_t clampedViewportStart(int64_t start, int64_t totalFrames, double framesPerPixel) const;
    // Centres [a, b) and gives it 60 % of the canvas.
    void revealRange(int64_t a, int64_t b);
    // Keeps the playhead in view while playing.
    void followPlayhead(int64_t frame, bool playing);
    // Adopts a length the engine reports after a change of the audio: selection and cursor are
    // held to it. The revision is the edit road's to move (see AudioChanges).
    void holdToLength(int64_t totalFrames);
    // Adopts the length and moves the revision on, for a change made outside any edit.
    void updateTotalFrames(int64_t totalFrames);
    // Keeps the current overview and length as the before-state overlay of an agent step.
    void keepPreviousStatePeaks();
    // Forgets the user's bar-1 marks and asks for the grid again.
    void clearBarMarks();
    // Keeps a beat grid for the visible stretch while at most 180 s are visible; answers that
    // arrive after a newer request or an edit are dropped.
    void requestBeatGrid();
    QCoro::Task<std::optional<WaveformPeaks>> waveformBandPeaks(int64_t from, int64_t to,
                                                                int64_t buckets);
    std::optional<QList<float>> waveformPeaksInRange(int64_t from, int64_t to,
                                                     int64_t buckets) const;
    std::optional<QList<float>> previousStatePeaksInRange(int64_t from, int64_t to,
                                                          int64_t buckets) const;

  signals:
    void viewportChanged();
    void selectionChanged();
    void editCursorFrameChanged();
    void fitTokenChanged();
    void waveformCanvasWidthChanged();
    void isTextFieldFocusedChanged();
    void previousStatePeaksChanged();
    void previousStateTotalFramesChanged();
    void beatGridChanged();
    void userDownbeatsChanged();
    // The view or the audio moved: the beat grid of the visible stretch is due. Sent 200 ms after
    // the last viewport change and on every waveform revision.
    void beatGridRequested();

  private:
    QCoro::Task<> fetchBeatGrid(QUuid request, int64_t revision, FrameRange range, double bpmHint,
                                int64_t downbeat, int64_t sampleRate);

    AudioDocument& document_;
    std::shared_ptr<HostBridge> bridge_;
    PlaybackEngine& playback_;
    TrackAnalysis& analysis_;
    // Its beat-grid flow counts among the running flows.
    RunningFlows& flows_;

    WaveformViewport viewport_;
    std::optional<WaveformSelection> selection_;
    int64_t editCursorFrame_ = 0;
    int64_t fitToken_ = 0;
    double waveformCanvasWidth_ = 1200.0;
    bool isTextFieldFocused_ = false;
    std::optional<WaveformPeaks> previousStatePeaks_;
    int64_t previousStateTotalFrames_ = 0;
    std::optional<BeatGrid> beatGrid_;
    QList<int64_t> userDownbeats_;
    QTimer viewportDebounce_;
    QUuid beatGridRequest_ = QUuid::createUuid();
};

} // namespace morrowdale
