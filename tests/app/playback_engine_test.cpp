// The playback engine as the application drives it, on the silent sink (the output of machines
// without sound, paced like a device): play, pause, seek, the end of the audio, the session token
// of finished notices, reloads and removals mirrored in place, and two engines at once.
#include "support/app_test_support.h"
#include "support/event_waits.h"

#include "playback/monotonic_clock.h"
#include "playback/playback_engine.h"
#include "playback/silent_sink.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <thread>

using namespace morrowdale;
using namespace std::chrono_literals;

namespace {

constexpr double kRate = 44100.0;

// Frame i of channel c holds c * 1e6 + i, so a moved sample shows where it came from.
PreparedPlayback labelled(int64_t frames, int channels = 2, double rate = kRate) {
    auto p = PreparedPlayback::allocate(channels, frames, rate).value();
    for (int c = 0; c < channels; ++c)
        for (int64_t i = 0; i < frames; ++i) p.channel(c)[i] = static_cast<float>(c * 1e6 + i);
    return p;
}

std::vector<float> channel(const PlaybackEngine& e, int c) {
    const PreparedPlayback* p = e.masterBuffer();
    return {p->channel(c), p->channel(c) + p->frames()};
}

// Every value a signal sent, in order.
template <typename T> struct Recorder {
    std::vector<T> values;
    template <typename Signal> Recorder(PlaybackEngine* e, Signal signal) {
        QObject::connect(e, signal, [this](T v) { values.push_back(v); });
    }
    int count() const { return static_cast<int>(values.size()); }
};

struct Silent : PlaybackEngine {
    Silent() : PlaybackEngine(OutputChoice::silent) {}
};

bool finishes(PlaybackEngine& e) {
    return apptest::waitUntil([&] { return !e.isPlaying(); });
}

// One output period of the silent sink at kRate, in seconds.
constexpr double kPeriodSeconds = static_cast<double>(SilentSink::kFramesPerPeriod) / kRate;

// Lets the audio of the play just started (with `callbacksBefore` callbacks before it) run out
// on the stream's clock without delivering anything on this thread: the rendering that reached
// the end has happened, and the stream has played it out a period later. Time passing is the
// point here, so it sleeps, and for longer than the stream needs so that its end notice is
// posted too.
bool runOut(const PlaybackEngine& e, int64_t callbacksBefore) {
    const QDeadlineTimer hang(apptest::kHangDeadline);
    while (e.callbackStats().callbacks <= callbacksBefore) {
        if (hang.hasExpired()) return false;
        std::this_thread::sleep_for(1ms);
    }
    const double heardBy = monotonicSeconds() + 2 * kPeriodSeconds;
    while (monotonicSeconds() < heardBy) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    return true;
}

} // namespace

TEST(PlaybackEngine, StartsEmptyAndIgnoresPlayWithoutAudio) {
    Silent e;
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 0);
    EXPECT_EQ(e.totalFrames(), 0);
    EXPECT_EQ(e.sampleRate(), 44100.0);
    e.play();
    e.play(10);
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playSessionToken(), 0);

    e.load(labelled(0));
    e.play();
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playSessionToken(), 0);
}

TEST(PlaybackEngine, LoadPublishesAndKeepsThePlayheadWithinTheAudio) {
    struct Case {
        int64_t playhead, newLength, expected;
    };
    for (const auto& c : {Case{5000, 3000, 3000}, Case{5000, 9000, 5000}, Case{0, 100, 0}}) {
        Silent e;
        e.load(labelled(10000));
        e.seek(c.playhead);
        Recorder<qint64> total(&e, &PlaybackEngine::totalFramesChanged);
        Recorder<double> rate(&e, &PlaybackEngine::sampleRateChanged);
        e.load(labelled(c.newLength, 1, 48000.0));
        EXPECT_EQ(e.playheadFrame(), c.expected);
        EXPECT_EQ(e.totalFrames(), c.newLength);
        EXPECT_EQ(e.sampleRate(), 48000.0);
        EXPECT_EQ(total.count(), 1);
        EXPECT_EQ(rate.count(), 1);
    }
}

TEST(PlaybackEngine, PlayheadFollowsTheOutputAndTheEndStopsPlayback) {
    Silent e;
    e.load(labelled(static_cast<int64_t>(kRate * 2)));
    Recorder<qint64> playhead(&e, &PlaybackEngine::playheadFrameChanged);
    const double started = monotonicSeconds();
    e.play(0);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 0);
    // Published as it plays, never ahead of the stream's clock, never backwards.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return playhead.count() >= 4 && e.playheadFrame() > kRate * 0.1; }));
    const double heard = monotonicSeconds() - started;
    EXPECT_LE(e.playheadFrame(), (heard + kPeriodSeconds) * kRate);
    for (int i = 1; i < playhead.count(); ++i)
        EXPECT_GE(playhead.values[i], playhead.values[i - 1]);

    ASSERT_TRUE(finishes(e));
    EXPECT_EQ(e.playheadFrame(), e.totalFrames());
    for (qint64 frame : playhead.values) EXPECT_LE(frame, e.totalFrames());
    const auto published = playhead.count();
    apptest::waitForTimer(100ms); // several playhead ticks, were the timer still running
    EXPECT_EQ(playhead.count(), published) << "the timer runs only while playing";
}

TEST(PlaybackEngine, PlayClampsItsStartFrame) {
    struct Case {
        int64_t from, start;
    };
    for (const auto& c : {Case{-500, 0}, Case{1000, 999}, Case{5000, 999}, Case{998, 998}}) {
        Silent e;
        e.load(labelled(1000));
        e.play(c.from);
        EXPECT_EQ(e.playheadFrame(), c.start) << c.from;
        ASSERT_TRUE(finishes(e)) << c.from;
        EXPECT_EQ(e.playheadFrame(), 1000) << c.from;
    }
    // At the end, playing again without a frame plays the last frame once more.
    Silent e;
    e.load(labelled(1000));
    e.play(1000);
    ASSERT_TRUE(finishes(e));
    const auto token = e.playSessionToken();
    e.play();
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 999);
    EXPECT_EQ(e.playSessionToken(), token + 1);
    ASSERT_TRUE(finishes(e));
    EXPECT_EQ(e.playheadFrame(), 1000);
}

TEST(PlaybackEngine, PauseKeepsTheHeardPosition) {
    Silent e;
    e.load(labelled(static_cast<int64_t>(kRate * 5)));
    const double started = monotonicSeconds();
    e.play(1000);
    ASSERT_TRUE(apptest::waitUntil([&] { return e.playheadFrame() > 1000 + kRate * 0.05; }));
    e.pause();
    const double heard = monotonicSeconds() - started;
    EXPECT_FALSE(e.isPlaying());
    const auto paused = e.playheadFrame();
    EXPECT_GT(paused, 1000 + kRate * 0.05);
    EXPECT_LE(paused, 1000 + (heard + kPeriodSeconds) * kRate) << "ahead of the stream's clock";
    apptest::waitForTimer(100ms); // ticks that would move a playhead that had not stopped
    EXPECT_EQ(e.playheadFrame(), paused);

    // A second pause does nothing at all.
    const auto token = e.playSessionToken();
    Recorder<bool> playing(&e, &PlaybackEngine::isPlayingChanged);
    Recorder<qint64> playhead(&e, &PlaybackEngine::playheadFrameChanged);
    e.pause();
    EXPECT_EQ(e.playSessionToken(), token);
    EXPECT_EQ(playing.count() + playhead.count(), 0);

    // Play resumes from there.
    e.play();
    EXPECT_EQ(e.playheadFrame(), paused);
    EXPECT_TRUE(e.isPlaying());
}

TEST(PlaybackEngine, OnlyTheCurrentPlayMayFinish) {
    Silent e;
    e.load(labelled(static_cast<int64_t>(kRate * 2)));

    // The first play reaches its end and its notice waits in the queue; a new play comes first.
    auto callbacks = e.callbackStats().callbacks;
    e.play(e.totalFrames() - 100);
    ASSERT_TRUE(runOut(e, callbacks));
    e.play(0);
    apptest::drainEvents();
    EXPECT_TRUE(e.isPlaying()) << "the earlier play's end was taken for this one";
    EXPECT_LT(e.playheadFrame(), e.totalFrames());

    // A pause after the audio ran out but before its end was taken keeps the playhead at the end
    // (never past it), and the next play starts at the last frame.
    callbacks = e.callbackStats().callbacks;
    e.play(e.totalFrames() - 100);
    ASSERT_TRUE(runOut(e, callbacks));
    e.pause();
    EXPECT_EQ(e.playheadFrame(), e.totalFrames());
    e.play();
    EXPECT_EQ(e.playheadFrame(), e.totalFrames() - 1);

    // The same after a pause: the stale end does not move the playhead to the end.
    callbacks = e.callbackStats().callbacks;
    e.play(e.totalFrames() - 100);
    ASSERT_TRUE(runOut(e, callbacks));
    e.pause();
    e.seek(500);
    apptest::drainEvents();
    EXPECT_FALSE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 500);

    // A play while playing restarts without pausing: one token step, still playing.
    e.play(0);
    const auto token = e.playSessionToken();
    e.play(20000);
    EXPECT_EQ(e.playSessionToken(), token + 1);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 20000);
}

TEST(PlaybackEngine, SeekMovesThePlayheadAndKeepsPlaying) {
    Silent e;
    e.load(labelled(static_cast<int64_t>(kRate * 2)));
    const auto total = e.totalFrames();
    struct Case {
        int64_t to, playhead;
    };
    for (const auto& c : {Case{-10, 0}, Case{1234, 1234}, Case{total + 10, total}}) {
        e.seek(c.to);
        EXPECT_EQ(e.playheadFrame(), c.playhead);
        EXPECT_FALSE(e.isPlaying());
    }
    EXPECT_EQ(e.playSessionToken(), 0);

    e.play(0);
    e.seek(50000);
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 50000);
    ASSERT_TRUE(apptest::waitUntil([&] { return e.playheadFrame() != 50000 || !e.isPlaying(); }));
    EXPECT_GE(e.playheadFrame(), 50000);

    // Seeking to the end while playing plays the last frame and finishes.
    e.seek(total);
    EXPECT_EQ(e.playheadFrame(), total - 1);
    ASSERT_TRUE(finishes(e));
    EXPECT_EQ(e.playheadFrame(), total);
}

TEST(PlaybackEngine, RemoveFramesMovesAudioAndPlayheadInPlace) {
    struct Case {
        int64_t start, end, playhead, expected;
    };
    const Case cases[] = {
        {100, 200, 50, 50},    // before the cut: kept
        {100, 200, 150, 100},  // inside: to the start of the cut
        {100, 200, 250, 150},  // after: back by the length
        {100, 200, 1000, 900}, // at the end: stays at the new end
        {900, 1000, 950, 900}, // the tail: nothing moves, the buffer shortens
        {0, 1000, 500, 0},     // everything
    };
    for (const auto& c : cases) {
        Silent e;
        e.load(labelled(1000, 2));
        const float* storage = e.masterBuffer()->channel(0);
        e.seek(c.playhead);
        e.removeFrames(c.start, c.end);
        EXPECT_EQ(e.totalFrames(), 1000 - (c.end - c.start));
        EXPECT_EQ(e.playheadFrame(), c.expected) << c.start << ".." << c.end << " @" << c.playhead;
        EXPECT_EQ(e.masterBuffer()->channel(0), storage) << "moved within the same allocation";
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> expected;
            for (int64_t i = 0; i < 1000; ++i)
                if (i < c.start || i >= c.end) expected.push_back(static_cast<float>(ch * 1e6 + i));
            EXPECT_EQ(channel(e, ch), expected) << c.start << ".." << c.end;
        }
    }
}

// An undo mirrored into the player: a removal leaves room behind, and a replacement that fits
// it happens in the same allocation; one that does not fit, or lies outside the audio, changes
// nothing and says so.
TEST(PlaybackEngine, ReplaceFramesWithinTheRoomLeftByARemoval) {
    struct Case {
        int64_t start, end, count, playhead;
        bool fits;
        int64_t expectedPlayhead;
    };
    const Case cases[] = {
        {100, 100, 200, 500, true, 500}, // the removed frames back: 1000 frames again
        {100, 150, 50, 500, true, 500},  // same length, new samples
        {0, 800, 10, 700, true, 10},     // shorter: the playhead held to the new end
        {799, 800, 201, 0, true, 0},     // exactly the room there is
        {799, 800, 202, 0, false, 0},    // one frame more than the room
        {-1, 10, 5, 0, false, 0},        // outside the audio
        {10, 801, 5, 0, false, 0},       {20, 10, 5, 0, false, 0}, // reversed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end) + " +" +
                     std::to_string(c.count));
        Silent e;
        e.load(labelled(1000, 2));
        e.removeFrames(100, 300); // 800 frames in room for 1000
        const float* storage = e.masterBuffer()->channel(0);
        e.seek(c.playhead);
        const std::vector<float> before0 = channel(e, 0), before1 = channel(e, 1);
        std::vector<std::vector<float>> fresh(2);
        for (int ch = 0; ch < 2; ++ch)
            for (int64_t i = 0; i < c.count; ++i) fresh[ch].push_back(-(ch * 1e6 + i) - 1);
        const float* samples[] = {fresh[0].data(), fresh[1].data()};

        EXPECT_EQ(e.replaceFrames(c.start, c.end, samples, c.count), c.fits);
        EXPECT_EQ(e.masterBuffer()->channel(0), storage);
        EXPECT_EQ(e.playheadFrame(), c.expectedPlayhead);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> expected = ch == 0 ? before0 : before1;
            if (c.fits) {
                expected.erase(expected.begin() + c.start, expected.begin() + c.end);
                expected.insert(expected.begin() + c.start, fresh[ch].begin(), fresh[ch].end());
            }
            EXPECT_EQ(channel(e, ch), expected);
        }
        EXPECT_EQ(e.totalFrames(), static_cast<int64_t>(channel(e, 0).size()));
    }
}

TEST(PlaybackEngine, RemoveFramesOutsideTheAudioChangesNothing) {
    Silent e;
    e.load(labelled(1000));
    e.play(300);
    const auto before = channel(e, 1);
    const auto token = e.playSessionToken();
    struct Case {
        int64_t start, end;
    };
    for (const auto& c : {Case{200, 200}, Case{300, 200}, Case{-1, 10}, Case{990, 1001},
                          Case{INT64_MIN, INT64_MAX}}) {
        e.removeFrames(c.start, c.end);
        EXPECT_EQ(e.totalFrames(), 1000) << c.start << ".." << c.end;
        EXPECT_EQ(e.playSessionToken(), token) << "did not pause";
    }
    EXPECT_EQ(channel(e, 1), before);

    // A valid removal while playing resumes from the moved playhead.
    Silent f;
    f.load(labelled(static_cast<int64_t>(kRate * 2)));
    f.play(30000);
    f.removeFrames(0, 20000);
    EXPECT_TRUE(f.isPlaying());
    EXPECT_EQ(f.totalFrames(), static_cast<int64_t>(kRate * 2) - 20000);
    EXPECT_GE(f.playheadFrame(), 10000);
    EXPECT_LT(f.playheadFrame(), 30000);
}

TEST(PlaybackEngine, ReloadWhilePlayingResumes) {
    Silent e;
    e.load(labelled(static_cast<int64_t>(kRate * 2)));
    e.play(40000);
    e.load(labelled(30000, 6));
    EXPECT_TRUE(e.isPlaying());
    EXPECT_EQ(e.playheadFrame(), 29999); // pulled back to the end, then the last frame plays
    ASSERT_TRUE(finishes(e));
    EXPECT_EQ(e.playheadFrame(), 30000);
}

TEST(PlaybackEngine, EveryChannelLayoutPlaysToItsEnd) {
    for (int channels : {1, 2, 6}) {
        Silent e;
        e.load(labelled(8000, channels, 22050.0));
        e.play(2000);
        ASSERT_TRUE(finishes(e)) << channels;
        EXPECT_EQ(e.playheadFrame(), 8000) << channels;
    }
}

TEST(PlaybackEngine, TwoEnginesPlayAtOnce) {
    Silent main, preview;
    main.load(labelled(static_cast<int64_t>(kRate * 30))); // outlasts the preview however slow
    preview.load(labelled(static_cast<int64_t>(kRate * 0.2), 2, 48000.0));
    main.play(0);
    preview.play(0);
    ASSERT_TRUE(finishes(preview));
    EXPECT_EQ(preview.playheadFrame(), preview.totalFrames());
    EXPECT_TRUE(main.isPlaying());
    EXPECT_GT(main.playheadFrame(), 0);
    main.pause();
    EXPECT_FALSE(main.isPlaying());
}

TEST(PlaybackEngine, DestroyedWithAnEndPending) {
    auto e = std::make_unique<Silent>();
    e->load(labelled(1000));
    e->play(900);
    ASSERT_TRUE(runOut(*e, 0)); // the end notice is queued for the engine
    e.reset();
    apptest::drainEvents();
}
