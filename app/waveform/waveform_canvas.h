#pragma once

#include "waveform/waveform_geometry.h"
#include "waveform/waveform_scene.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

class QToolButton;

namespace morrowdale::waveform {

// Asks for the detailed peaks of a frame range (from, to, buckets) and answers later, on the GUI
// thread, through the callback: band peaks (5 floats a bucket) or min/max pairs; none when the
// engine has none.
using PeaksAnswer = std::function<void(std::optional<PeakArray>)>;
using AsyncPeaksProvider = std::function<void(int64_t, int64_t, int, PeaksAnswer)>;

// The large interactive waveform of the main window (objectName "quillbarrow.waveform"). It holds
// no audio: the host sets its inputs (viewport, selection, edit cursor, playhead, grid, markers,
// …) and its three peak providers, and hears back through signals what the user did — the
// viewport, selection and edit cursor it wants (the host writes them into the state and sets them
// back), and the seeks, zoom-to-selection and bar-1 requests.
//
// Pointer: drag out a selection or move one of its edges (6 points), click to place the edit
// cursor, double-click to move the playhead, Alt-click to mark bar 1, Shift-click to select from
// the edit cursor. Wheel: pan; with Ctrl, zoom 10 % around the pointer.
//
// Drawing: everything but the edit cursor and the playhead is painted once into a pixmap and
// reused until an input changes, so a moving playhead repaints only the strips it left and
// entered. Detailed peaks are fetched for the visible range with one request per identity
// (peakTaskIdentity); a late answer for an older range is kept and drawn shifted.
// GUI thread only.
class WaveformCanvas : public QWidget {
    Q_OBJECT

  public:
    explicit WaveformCanvas(QWidget* parent = nullptr);
    ~WaveformCanvas() override;

    // --- Inputs ---
    void setViewport(const WaveformViewport& viewport);
    void setSelection(const std::optional<WaveformSelection>& selection);
    void setEditCursorFrame(int64_t frame);
    void setPlayheadFrame(int64_t frame);
    void setFitToken(int64_t token);
    void setRevision(int64_t revision);
    void setLocked(bool locked);
    void setHighlightRange(const std::optional<FrameRange>& range);
    void setTargetPeakDbfs(std::optional<double> peakDbfs);
    void setBeatGrid(const std::optional<BeatGrid>& grid);
    void setIssueMarkers(const QList<IssueMarker>& markers);
    void setPeaksProvider(AsyncPeaksProvider provider);
    void setSynchronousPeaksProvider(SyncPeaksProvider provider);
    void setGhostPeaksProvider(SyncPeaksProvider provider);
    // Without it an Alt-click is a plain (or Shift-) click.
    void setDownbeatEnabled(bool enabled) { downbeatEnabled_ = enabled; }

    const WaveformScene& scene() const { return scene_; }
    bool isLocked() const { return locked_; }
    // The zoom-to-selection button (hidden unless a selection is visible).
    QToolButton* zoomButton() const { return zoomButton_; }
    // Drops the cached static layers (the providers' answers changed).
    void invalidateLayers();

  signals:
    void viewportEdited(const morrowdale::WaveformViewport& viewport);
    void selectionEdited(const std::optional<morrowdale::WaveformSelection>& selection);
    void editCursorEdited(int64_t frame);
    // A click placed the edit cursor (hosts seek only while not playing).
    void seekRequested(int64_t frame);
    // A double-click: move the playhead, always.
    void playheadSeekRequested(int64_t frame);
    void setDownbeatRequested(int64_t frame);
    void zoomToSelectionRequested(morrowdale::FrameRange range);
    void canvasWidthChanged(double width);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    enum class DragMode { newSelection, leftEdge, rightEdge };
    struct PeakKey {
        int64_t start = 0;
        int64_t end = 0;
        int buckets = 0;
        int64_t revision = 0;
        bool operator==(const PeakKey&) const = default;
    };

    double canvasWidth() const { return width(); }
    void staticInputChanged();
    void applyViewport(const WaveformViewport& viewport);
    void applySelection(const std::optional<WaveformSelection>& selection);
    void applyEditCursor(int64_t frame);
    void dragChanged(QPointF location);
    void dragEnded(QPointF location);
    void click(double x, Qt::KeyboardModifiers modifiers);
    void updateHover(double x);
    void clearHover();
    void layoutZoomButton();
    // The peak task: restarted when its identity changes, as a view task keyed by identity.
    void schedulePeakTask(bool force = false);
    void runPeakTask();
    void receivePeaks(uint64_t generation, const PeakKey& key, std::optional<PeakArray> answer);
    void repaintLine(std::optional<double> oldX, std::optional<double> newX);

    WaveformScene scene_;
    bool locked_ = false;
    bool downbeatEnabled_ = false;
    int64_t fitToken_ = 0;
    int64_t consumedFitToken_ = 0;
    double lastReportedWidth_ = 0;

    AsyncPeaksProvider peaksProvider_;
    SyncPeaksProvider synchronousPeaks_;
    SyncPeaksProvider ghostPeaks_;

    QString peakTaskIdentity_;
    uint64_t peakTaskGeneration_ = 0;
    std::optional<PeakKey> runningPeakKey_;
    std::optional<PeakKey> lastRequested_;

    std::optional<QPointF> dragStart_;
    bool didDrag_ = false;
    DragMode dragMode_ = DragMode::newSelection;
    int64_t dragAnchor_ = 0;      // the fixed edge of an edge drag
    bool swallowRelease_ = false; // the release that follows a double-click
    std::optional<Edge> hoveredEdge_;

    QPixmap staticLayers_;
    bool staticLayersValid_ = false;
    QToolButton* zoomButton_ = nullptr;
    FrameRange zoomButtonRange_;
};

} // namespace morrowdale::waveform
