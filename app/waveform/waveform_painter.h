#pragma once

#include "waveform/waveform_scene.h"

#include <QSizeF>

class QPainter;

namespace morrowdale::waveform {

// Draws the waveform canvas in two passes. The static pass (background, beat grid, flag markers,
// highlight, selection, ghost peaks, peaks, target lines) changes only when an input does, so the
// canvas keeps it in a pixmap; the moving pass (edit cursor, playhead) is drawn over it on every
// frame. Detailed peaks are reused under a transform while they overlap the visible range, and
// the synchronous provider fills what they do not cover.
struct WaveformPainter {
    const SyncPeaksProvider& synchronousPeaks;
    const SyncPeaksProvider& ghostPeaks;

    void paintStatic(QPainter& painter, const WaveformScene& scene, QSizeF size) const;
    void paintMoving(QPainter& painter, const WaveformScene& scene, QSizeF size) const;

    // The pieces, in drawing order.
    static void paintBackground(QPainter& painter, QSizeF size);
    static void paintBeatGrid(QPainter& painter, const WaveformScene& scene, QSizeF size);
    static void paintIssueMarkers(QPainter& painter, const WaveformScene& scene, QSizeF size);
    static void paintHighlight(QPainter& painter, const WaveformScene& scene, QSizeF size);
    static void paintSelection(QPainter& painter, const WaveformScene& scene, QSizeF size);
    void paintGhostPeaks(QPainter& painter, const WaveformScene& scene, QSizeF size) const;
    void paintPeaks(QPainter& painter, const WaveformScene& scene, QSizeF size) const;
    static void paintTargetLevels(QPainter& painter, const WaveformScene& scene, QSizeF size);
    static void paintEditCursor(QPainter& painter, const WaveformScene& scene, QSizeF size);
    static void paintPlayhead(QPainter& painter, const WaveformScene& scene, QSizeF size);
    // Band peaks (stride 5) in three colours, or min/max bars, under x′ = sx × x + tx.
    static void paintBandPeaks(QPainter& painter, const PeakArray& peaks, int stride, QSizeF size,
                               double sx, double tx);
};

} // namespace morrowdale::waveform
