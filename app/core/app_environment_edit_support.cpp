// The wave-edit steps the mix check's fixes share with the other edits: revealing a range,
// recording an undo entry and adopting the engine's new length.
#include "core/app_environment.h"

#include "core/app_logger.h"

#include <algorithm>
#include <cmath>

namespace morrowdale {

// Keeps the waveform view, the selection and the edit history in step with wave edits. Revealing
// works out a zoom and a start frame and hands both to setViewport. Recording appends to the undo
// stack and empties the redo stack. Adopting a new length first pulls the view, the selection and
// the edit cursor inside it and then raises the waveform revision, the number the mix check
// compares to tell whether a proposal still fits the audio.
void AppEnvironment::revealRange(int64_t a, int64_t b) {
    const int64_t total = viewport_.totalFrames;
    // The negated comparison also turns away a canvas width that is NaN.
    if (!audio_ || total <= 0 || !(waveformCanvasWidth_ > 1.0) || b - a < 1) return;
    AppLogger::ui.info(u"reveal [%1..%2]"_qs.arg(a).arg(b));
    const double fit = std::max(static_cast<double>(total) / waveformCanvasWidth_, 1.0);
    const double length = static_cast<double>(b - a);
    // The range fills 60 % of the canvas: 6000 frames on 1000 pixels give 6000 / 600 = 10 frames
    // per pixel. The zoom is never coarser than the whole mix fitted to the canvas and never finer
    // than one frame per pixel.
    const double fpp = std::max(std::min(fit, length / (0.6 * waveformCanvasWidth_)), 1.0);
    const double span = fpp * waveformCanvasWidth_;
    const double centred = static_cast<double>(a) + length / 2.0 - span / 2.0;
    const double start = std::clamp(centred, 0.0, std::max(0.0, static_cast<double>(total) - span));
    WaveformViewport next = viewport_;
    next.framesPerPixel = fpp;
    next.startFrame = static_cast<int64_t>(start);
    setViewport(next);
}

void AppEnvironment::recordWaveformEdit(const WaveformEditCheckpoint& edit) {
    QList<WaveformEditCheckpoint> undo = undoStack_;
    undo.append(edit);
    setWaveformUndoStack(std::move(undo));
    // The redo entries lead on from a state that the new edit has just replaced.
    setWaveformRedoStack({});
}

void AppEnvironment::updateTotalFrames(int64_t totalFrames) {
    WaveformViewport next = viewport_;
    next.totalFrames = totalFrames;
    next.startFrame = std::clamp<int64_t>(next.startFrame, 0, std::max<int64_t>(totalFrames, 0));
    setViewport(next);
    if (selection_) {
        WaveformSelection held = *selection_;
        held.startFrame = std::clamp<int64_t>(held.startFrame, 0, totalFrames);
        held.endFrame = std::clamp<int64_t>(held.endFrame, 0, totalFrames);
        setSelection(held);
    }
    setEditCursorFrame(std::clamp<int64_t>(editCursorFrame_, 0, totalFrames));
    setWaveformRevision(waveformRevision_ + 1);
}

} // namespace morrowdale
