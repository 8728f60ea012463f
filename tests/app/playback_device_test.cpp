// Playback through PortAudio, with the machine's sound set-up chosen per test through HOME's
// ALSA configuration: no device at all (where ALSA and JACK must stay quiet and the silent sink
// plays), or ALSA's null device, which accepts a stream and consumes it as fast as it is
// rendered, so that everything the engine shows comes from the stream's own clock.
#include "support/app_test_support.h"

#include "playback/monotonic_clock.h"
#include "playback/playback_engine.h"
#include "playback/silent_sink.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace morrowdale;
using namespace std::chrono_literals;

namespace {

// Points HOME (where ALSA reads .asoundrc when PortAudio starts) at a folder of its own for the
// life of the object.
class SoundSetup {
  public:
    explicit SoundSetup(const char* name, const char* asoundrc = nullptr) {
        const char* home = std::getenv("HOME");
        if (home) saved_ = home;
        const QString dir = apptest::sandboxPath() + "/" + name;
        QDir().mkpath(dir);
        if (asoundrc) {
            QFile f(dir + "/.asoundrc");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(asoundrc);
        }
        setenv("HOME", qPrintable(dir), 1);
        unsetenv("MORROWDALE_AUDIO_OUTPUT");
    }
    ~SoundSetup() { setenv("HOME", saved_.c_str(), 1); }

  private:
    std::string saved_;
};

constexpr const char* kNullDevice = "pcm.!default { type null }\n";

PreparedPlayback silence(double seconds, double rate = 44100.0) {
    return PreparedPlayback::allocate(2, static_cast<int64_t>(seconds * rate), rate).value();
}

bool finishes(PlaybackEngine& e) {
    return apptest::waitUntil([&] { return !e.isPlaying(); });
}

// One period of the silent sink that stands in for a refusing device, in seconds.
constexpr double kOnePeriod = double(SilentSink::kFramesPerPeriod) / 768000.0;

} // namespace

TEST(PlaybackDevice, NoDeviceIsQuietAndPlaysInSilence) {
    SoundSetup setup("no-device");
    std::fflush(stderr);
    const QString capture = apptest::sandboxPath() + "/stderr.txt";
    const int saved = dup(2);
    const int fd = open(qPrintable(capture), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    {
        PlaybackEngine e; // starts PortAudio, which probes ALSA's devices and a JACK server
        e.load(silence(0.1));
        e.play(0);
        EXPECT_TRUE(finishes(e));
        EXPECT_EQ(e.playheadFrame(), e.totalFrames());
    }
    std::fflush(stderr);
    dup2(saved, 2);
    close(fd);
    close(saved);
    QFile printed(capture);
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    EXPECT_EQ(printed.readAll().toStdString(), "");
}

TEST(PlaybackDevice, TheStreamsClockDrivesPlayheadAndEnd) {
    SoundSetup setup("null-device", kNullDevice);
    PlaybackEngine main, preview;
    main.load(silence(20.0));
    preview.load(silence(10.0, 48000.0));
    // Both on the device at once; it takes 20 s of audio in far less than 20 s of wall time, and
    // the engines follow it.
    main.play(0);
    preview.play(0);
    ASSERT_TRUE(finishes(main));
    ASSERT_TRUE(finishes(preview));
    EXPECT_EQ(main.playheadFrame(), main.totalFrames());
    EXPECT_EQ(preview.playheadFrame(), preview.totalFrames());
    EXPECT_GE(main.callbackStats().callbacks, 20 * 44100 / 512);

    // Pause, seek and a second play on the same device.
    main.play(1000);
    main.pause();
    EXPECT_FALSE(main.isPlaying());
    EXPECT_GE(main.playheadFrame(), 1000);
    main.seek(5000);
    EXPECT_EQ(main.playheadFrame(), 5000);
    main.play();
    EXPECT_TRUE(finishes(main));
    EXPECT_EQ(main.playheadFrame(), main.totalFrames());
}

TEST(PlaybackDevice, RefusedStreamFallsBackToTheSilentSink) {
    SoundSetup setup("null-device-refusing", kNullDevice);
    PlaybackEngine e;
    e.load(silence(0.4, 768000.0)); // a rate the device refuses
    const double started = monotonicSeconds();
    e.play(0);
    EXPECT_TRUE(e.isPlaying());
    ASSERT_TRUE(apptest::waitUntil([&] { return e.playheadFrame() > 0; }));
    const double heard = monotonicSeconds() - started;
    EXPECT_LE(e.playheadFrame(), (heard + kOnePeriod) * 768000.0)
        << "paced by the clock, not consumed at once by the device";
    ASSERT_TRUE(finishes(e));
    EXPECT_EQ(e.playheadFrame(), e.totalFrames());
}
