// The main window on a one-hour mix (offscreen): start-up to a shown window, the waveform canvas
// at 1920 × 180 repainting its static layers and, while playing, the 30 Hz playhead frames, and
// the longest stall of the GUI thread while the view is scrolled and zoomed across the hour
// (a 2 ms heartbeat timer measures the gaps between its ticks).
//
// Usage: app_waveform_bench [minutes]   (default 60; an hour needs ~4 GB: run it under
//        flock /work/heavy.lock)
#include "bench_support.h"
#include "gui_heartbeat.h"

#include "core/app_environment.h"
#include "core/audio_opening.h"
#include "document/view_navigation.h"
#include "playback/playback_engine.h"
#include "shell/main_window.h"
#include "support/test_audio.h"
#include "theme/app_style.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_painter.h"

#include <QImage>
#include <QPainter>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace morrowdale;

namespace {

constexpr int kCanvasWidth = 1920;
constexpr int kPlayheadFrames = 300; // ten seconds at 30 Hz
constexpr int kStaticRepaints = 40;

void row(const char* op, const char* input, double ms, const std::string& note = {}) {
    std::printf("%-46s %-16s %10.2f %10.0f  %s\n", op, input, ms, bench::peakMemoryMiB(),
                note.c_str());
    std::fflush(stdout);
}

void pumpUntil(const std::function<bool()>& done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void wheel(QWidget* canvas, QPoint angle, Qt::KeyboardModifiers modifiers) {
    const QPointF at(kCanvasWidth / 2.0, 90);
    QWheelEvent event(at, canvas->mapToGlobal(at), {}, angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas, &event);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("MORROWDALE_AUDIO_OUTPUT", "silent", 1);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint32_t rate = 44100;
    const auto frames = static_cast<size_t>(minutes * 60.0 * rate);
    char input[32];
    std::snprintf(input, sizeof input, "%.0f min stereo", minutes);

    testaudio::TempDir dir;
    const std::string wav = dir.file("mix.wav");
    bench::writeClickedNoiseWav(wav, frames, rate);
    bench::resetPeakMemory();

    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Morrowdale-bench"_qs);
    setlocale(LC_NUMERIC, "C");
    applyAppStyle(app);
    AppEnvironment env(
        {[](const char*) { return std::optional<QByteArray>(); }, [] { return false; }});
    MainWindow window(env);
    bool shown = false;
    QObject::connect(&window, &MainWindow::shown, [&] { shown = true; });
    window.show();
    pumpUntil([&] { return shown; });
    std::printf("%-46s %-16s %10s %10s\n", "operation", "input", "time ms", "peak MiB");
    row("start-up to a shown main window", "empty", double(sinceStart.nsecsElapsed()) / 1e6);

    // A canvas exactly 1920 points wide: the rail instead of the AI panel, the window sized to it.
    window.setAIPanelCollapsed(true);
    window.resize(kCanvasWidth + 32 + 44, 800);
    QApplication::processEvents();
    waveform::WaveformCanvas* canvas = window.canvas();

    QElapsedTimer clock;
    clock.start();
    env.opening().open(QString::fromStdString(wav));
    pumpUntil([&] { return env.runningFlows() == 0 && canvas->scene().detailed.has_value(); });
    window.resize(window.width() + kCanvasWidth - canvas->width(), 800);
    QApplication::processEvents();
    row("open and draw with detailed peaks", input, double(clock.nsecsElapsed()) / 1e6,
        "canvas " + std::to_string(canvas->width()) + " x " + std::to_string(canvas->height()));

    // Static layers: background, grid, selection, peaks from the cache, target lines.
    env.view().setSelection(WaveformSelection{int64_t(frames / 3), int64_t(frames / 2)});
    QApplication::processEvents();
    double staticMs = 0;
    for (int i = 0; i < kStaticRepaints; ++i) {
        canvas->invalidateLayers();
        clock.restart();
        canvas->repaint();
        staticMs += double(clock.nsecsElapsed()) / 1e6;
    }
    row("repaint static layers (cache rebuilt)", input, staticMs / kStaticRepaints, "mean");
    {
        // The painter alone, into an image: what the canvas's paint costs without the window.
        const waveform::SyncPeaksProvider sync = [&](int64_t f, int64_t t, int n) {
            return env.view().waveformPeaksInRange(f, t, n);
        };
        const waveform::SyncPeaksProvider none;
        const waveform::WaveformPainter painter{sync, none};
        QImage image(kCanvasWidth, 180, QImage::Format_ARGB32_Premultiplied);
        double paintMs = 0;
        for (int i = 0; i < kStaticRepaints; ++i) {
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            clock.restart();
            painter.paintStatic(p, canvas->scene(), QSizeF(kCanvasWidth, 180));
            paintMs += double(clock.nsecsElapsed()) / 1e6;
        }
        row("  of which the painter (into an image)", input, paintMs / kStaticRepaints, "mean");
    }

    // Playing: each 30 Hz frame moves the playhead and repaints what it left and entered.
    env.playback().play();
    double worst = 0, total = 0;
    int64_t playhead = int64_t(frames / 4);
    for (int i = 0; i < kPlayheadFrames; ++i) {
        playhead += rate / 30;
        clock.restart();
        canvas->setPlayheadFrame(playhead);
        canvas->repaint(canvas->visibleRegion()); // only the dirty strips are painted
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        total += ms;
        worst = std::max(worst, ms);
    }
    env.playback().pause();
    char note[64];
    std::snprintf(note, sizeof note, "mean; worst %.2f ms", worst);
    row("playhead frame while playing", input, total / kPlayheadFrames, note);

    // Scrolling and zooming across the hour, one wheel event a 60 Hz frame.
    bench::GuiHeartbeat heartbeat;
    env.view().zoom(1.0 / 64.0, 0);
    QApplication::processEvents();
    heartbeat.start();
    clock.restart();
    int steps = 0;
    while (env.view().viewport().startFrame +
                   int64_t(env.view().viewport().framesPerPixel * kCanvasWidth) <
               env.view().viewport().totalFrames &&
           steps < 20000) {
        wheel(canvas, {0, -120 * 40}, Qt::NoModifier); // 40 notches: 1600 points
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) QApplication::processEvents(QEventLoop::AllEvents, 2);
        ++steps;
    }
    const double scrollMs = double(clock.nsecsElapsed()) / 1e6;
    std::snprintf(note, sizeof note, "%d wheel steps; longest GUI stall %.1f ms", steps,
                  heartbeat.longestMs());
    row("scroll across the whole audio", input, scrollMs, note);

    heartbeat.start();
    clock.restart();
    for (int i = 0; i < 60; ++i) {
        wheel(canvas, {0, i < 30 ? -120 : 120}, Qt::ControlModifier);
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    std::snprintf(note, sizeof note, "60 zoom steps; longest GUI stall %.1f ms",
                  heartbeat.longestMs());
    row("zoom out and in around the pointer", input, double(clock.nsecsElapsed()) / 1e6, note);
    pumpUntil([&] { return env.runningFlows() == 0; });
    return 0;
}
