// Pictures of the views for a person to look at: the empty window with its drop zone, a mix open
// with a selection, the playhead, the beat grid and flag markers, and the transport with and
// without audio. Each is written to <build>/screenshots.
#include "support/window_fixture.h"

#include "agent/agent_state_publisher.h"
#include "core/notices.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "shell/transport_binding.h"
#include "support/event_waits.h"
#include "support/state_access.h"
#include "waveform/transport_bar.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_geometry.h"

#include <QImage>

using namespace morrowdale;

namespace {

// The share of pixels that differ from the top-left pixel: a blank picture has none.
double busyShare(const QString& path) {
    const QImage image(path);
    if (image.isNull()) return 0;
    const QRgb background = image.pixel(image.width() / 2, image.height() - 2);
    int64_t differing = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) differing += image.pixel(x, y) != background;
    return double(differing) / (double(image.width() / 2) * double(image.height() / 2));
}

// Whether the canvas holds the detailed peaks of exactly what it shows now.
bool detailedPeaksShown(const waveform::WaveformCanvas& canvas) {
    const waveform::WaveformScene& scene = canvas.scene();
    return scene.detailed && scene.detailed->revision == scene.revision &&
           scene.detailed->start == scene.viewport.startFrame &&
           scene.detailed->end == waveform::visibleEnd(scene.viewport, canvas.width());
}

} // namespace

TEST(Screenshots, EmptyWindowShowsTheDropZoneAndAnEmptyTransport) {
    uitest::WindowFixture fixture;
    const QString window = uitest::screenshot(fixture.window.get(), u"main_window_empty"_qs);
    EXPECT_GT(busyShare(window), 0.01);
    EXPECT_TRUE(uitest::find(fixture.window.get(), u"quillbarrow.empty.hint"_qs)->isVisible());

    // The transport alone, as it reads before any audio.
    AppEnvironment& env = *fixture.env;
    TransportBinding locks(env.publisher(), env.audition(), env.mixCheck());
    const waveform::TransportHost host{env.view(), locks};
    waveform::TransportBar bar(fixture.env->document(), fixture.env->analysis(), host,
                               fixture.env->playback(), fixture.env->notices());
    bar.resize(900, 32);
    uitest::screenshot(&bar, u"transport_empty"_qs);
}

TEST(Screenshots, MixWithSelectionPlayheadGridAndMarkers) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    const int64_t rate = env.document().audio()->sampleRate;

    BeatGrid grid;
    grid.bpm = 128.0;
    grid.firstBeatFrame = int64_t(0.25 * double(rate));
    grid.sampleRate = rate;
    grid.valid = true;
    grid.range = {0, env.view().viewport().totalFrames};
    seed(env).setBeatGrid(grid);
    MixIssue clash;
    clash.kind = MixIssueKind::beatClash;
    clash.confidence = 0.9;
    clash.start = 20.0;
    clash.end = 23.5;
    MixIssue gap;
    gap.kind = MixIssueKind::gap;
    gap.confidence = 0.9;
    gap.start = 26.0;
    gap.end = 26.01;
    seedMixCheck(env).setMixIssues({clash, gap});
    seedMixCheck(env).setMixScanRevision(env.document().waveformRevision());
    env.mixCheck().setSelectedIssueID(clash.id);
    env.view().setSelection(WaveformSelection{6 * rate, 11 * rate});
    env.view().setEditCursorFrame(6 * rate);
    env.playback().seek(15 * rate);
    ASSERT_TRUE(apptest::waitUntil([&] { return detailedPeaksShown(*fixture.window->canvas()); }));
    apptest::drainEvents(); // their repaint

    const QString window = uitest::screenshot(fixture.window.get(), u"main_window_mix"_qs);
    EXPECT_GT(busyShare(window), 0.05);
    uitest::screenshot(fixture.window->canvas(), u"waveform_canvas"_qs);
    uitest::screenshot(fixture.window->transport(), u"transport_audio"_qs);

    // Zoomed in far enough for bars and beat ticks.
    env.view().zoom(1.0 / 16.0, 6 * rate);
    apptest::drainEvents(); // the canvas takes the new view
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return detailedPeaksShown(*fixture.window->canvas()) && env.view().beatGrid(); }));
    apptest::drainEvents();
    uitest::screenshot(fixture.window->canvas(), u"waveform_canvas_zoomed"_qs);
}

TEST(Screenshots, BannersAndDecodingCard) {
    uitest::WindowFixture fixture;
    fixture.env->publisher().setToast(u"Copied 00:12.500"_qs);
    fixture.env->publisher().setState(agent_state::LoadingAudio{u"/music/long mix.wav"_qs});
    apptest::drainEvents();
    uitest::screenshot(fixture.window.get(), u"main_window_toast_decoding"_qs);
    fixture.env->publisher().setState(agent_state::Idle{});
    fixture.env->publisher().setToast(std::nullopt);
    fixture.env->notices().showError(
        u"decode failed: "_qs,
        u"the file is damaged or is not MP3 audio (no frame could be read)"_qs);
    apptest::drainEvents();
    uitest::screenshot(fixture.window.get(), u"main_window_error_banner"_qs);
}
