// Opening audio end to end through the application state: the working copy, the engine's decode,
// the published audio, the background analysis, the failures with their banners, and the busy
// gate.
#include "app_environment_fixture.h"

#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"
#include "support/music_signals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

// 70 s of clicks at 125 BPM over an A minor cadence.
std::string musicFile(const std::string& name, int channels = 2) {
    static std::vector<float> music;
    if (music.empty()) {
        music = testaudio::clicks(125.0, kRate, 70 * kRate, 1)[0];
        const auto chords = testaudio::chordProgression(9, true, kRate, 70.0);
        for (size_t i = 0; i < music.size(); ++i) music[i] = 0.6f * music[i] + chords[i];
    }
    return apptest::writeTestWav(name, testaudio::PlanarChannels(channels, music), kRate);
}

QString workingFolder() {
    return AppEnvironment::makeWorkingDirectory();
}

QStringList workingCopies() {
    return QDir(workingFolder()).entryList(QDir::Files);
}

bool opened(const AppEnvironment& state) {
    return apptest::settle(state) && state.audio().has_value();
}

} // namespace

TEST(AppEnvironmentOpen, PublishesAudioWaveformTempoKeyAndZones) {
    AppEnvironment state(apptest::environment());
    const QString path = QString::fromStdString(musicFile("Mix Final.WAV"));
    ASSERT_TRUE(state.openAudio(path));
    ASSERT_TRUE(opened(state));

    EXPECT_EQ(*state.audio(), (AudioInfo{kRate, 2, 70.0}));
    EXPECT_EQ(state.sourceURL(), path);
    const int64_t frames = int64_t(70) * kRate;
    EXPECT_EQ(state.viewport(), (WaveformViewport{frames, 0, frames / 1200.0}));
    EXPECT_EQ(state.trackMetadata().title, u"Mix Final"_qs);
    EXPECT_EQ(state.fitToken(), 1);
    ASSERT_TRUE(state.waveform());
    EXPECT_EQ(state.waveform()->bucketCount(), 65536);
    // The engine's tempo estimate lands within 0.6 BPM of a click track (125 reads 124.46).
    EXPECT_NEAR(state.analysis().bpm(), 125.0, 0.6);
    EXPECT_EQ(state.analysis().key(), (MusicalKey{9, true}));
    // Two whole 30 s windows; the zone of the last one reaches the end of the track.
    ASSERT_FALSE(state.analysis().bpmZones().isEmpty());
    EXPECT_EQ(state.analysis().bpmZones().front().startFrame, 0);
    EXPECT_EQ(state.analysis().bpmZones().back().endFrame, frames);
    EXPECT_NEAR(state.analysis().bpmZones().front().bpm, 125.0, 1.0);
    ASSERT_FALSE(state.analysis().keyZones().isEmpty());
    EXPECT_EQ(state.analysis().keyZones().back().endFrame, frames);
    // Without a configured provider the user is pointed at the settings.
    EXPECT_EQ(state.publisher().toast(),
              u"Connect AI in Settings (Ctrl+,) to get mastering suggestions."_qs);
    EXPECT_FALSE(state.publisher().lastError());

    // The engine read a copy named by a UUID and the file's own name.
    ASSERT_TRUE(state.stagedSessionURL());
    const QFileInfo copy(*state.stagedSessionURL());
    EXPECT_EQ(copy.absolutePath(), workingFolder());
    EXPECT_TRUE(copy.fileName().endsWith(u"-Mix Final.WAV"_qs));
    EXPECT_FALSE(QUuid::fromString(copy.fileName().left(36)).isNull());
    EXPECT_EQ(copy.fileName().left(36), copy.fileName().left(36).toUpper());
}

TEST(AppEnvironmentOpen, OpensOneTwoAndSixChannels) {
    AppEnvironment state(apptest::environment({}, true));
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        const std::string name = "ch" + std::to_string(channels) + ".wav";
        // Each channel its own level, so a channel copied to the wrong place shows.
        auto audio = testaudio::sine(440.0, 0.5, kRate, kRate * 3, channels);
        for (int c = 0; c < channels; ++c)
            for (float& v : audio[size_t(c)]) v *= 1.0f - 0.1f * float(c);
        ASSERT_TRUE(state.openAudio(QString::fromStdString(apptest::writeTestWav(name, audio))));
        ASSERT_TRUE(opened(state));
        EXPECT_EQ(state.audio()->channels, channels);
        EXPECT_EQ(state.waveform()->bucketCount(), 65536);
        EXPECT_TRUE(state.analysis().bpmZones().isEmpty()); // 3 s: no zones
        // A configured provider needs no nudge.
        EXPECT_FALSE(state.publisher().toast());

        // The player holds every channel, sample for sample, and plays (more than two are
        // mixed down for the output).
        const PlaybackEngine& player = state.playback();
        ASSERT_NE(player.masterBuffer(), nullptr);
        EXPECT_EQ(player.totalFrames(), 3 * kRate);
        EXPECT_EQ(player.sampleRate(), double(kRate));
        ASSERT_EQ(player.masterBuffer()->channelCount(), channels);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(player.masterBuffer()->channel(c)[1234], audio[size_t(c)][1234]) << c;
        state.playback().play(kRate);
        EXPECT_TRUE(player.isPlaying());
        EXPECT_TRUE(apptest::waitUntil([&] { return player.playheadFrame() > kRate; }));
        state.playback().pause();
        EXPECT_FALSE(state.publisher().lastError());
    }
}

// A file that fails to decode leaves nothing open: no waveform, no format, and a player that no
// longer plays the previous file.
TEST(AppEnvironmentOpen, AFailedDecodeClosesTheAudioInThePlayerToo) {
    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(state.openAudio(QString::fromStdString(musicFile("good.wav"))));
    ASSERT_TRUE(opened(state));
    ASSERT_GT(state.playback().totalFrames(), 0);
    state.playback().play();

    const QString broken = apptest::sandboxPath() + u"/broken.wav"_qs;
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF\x10\0\0\0WAVEjunkjunkjunk");
    }
    ASSERT_TRUE(state.openAudio(broken));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_FALSE(state.audio());
    EXPECT_FALSE(state.waveform());
    EXPECT_TRUE(state.publisher().lastError()->startsWith(u"decode failed: "_qs));
    EXPECT_EQ(state.sourceURL(), broken);
    EXPECT_FALSE(state.playback().isPlaying());
    EXPECT_EQ(state.playback().totalFrames(), 0);
}

TEST(AppEnvironmentOpen, ASecondFileReplacesTheFirstWorkingCopy) {
    AppEnvironment state(apptest::environment());
    ASSERT_TRUE(state.openAudio(QString::fromStdString(musicFile("first.wav"))));
    ASSERT_TRUE(opened(state));
    const QString first = *state.stagedSessionURL();
    ASSERT_TRUE(state.openAudio(QString::fromStdString(
        apptest::writeTestWav("second.wav", testaudio::sine(220.0, 0.5, kRate, kRate * 2)))));
    ASSERT_TRUE(opened(state));
    // Removed off the GUI thread: a long mix's copy can take a while to go.
    EXPECT_TRUE(apptest::waitUntil([&] { return !QFile::exists(first); }));
    EXPECT_TRUE(QFile::exists(*state.stagedSessionURL()));
    EXPECT_EQ(state.audio()->durationSeconds, 2.0);
    EXPECT_EQ(state.trackMetadata().title, u"second"_qs);
}

TEST(AppEnvironmentOpen, EachFailureShowsItsBanner) {
    const std::string garbage = apptest::sandboxPath().toStdString() + "/audio/garbage.wav";
    QDir().mkpath(apptest::sandboxPath() + u"/audio"_qs);
    {
        QFile file(QString::fromStdString(garbage));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    struct Case {
        const char* what;
        QString path;
        QString bannerPrefix;
        bool reachesEngine;
    };
    const std::vector<Case> cases = {
        {"missing file", u"/no/such/file.wav"_qs, u"stage: "_qs, false},
        {"not audio", QString::fromStdString(garbage), u"decode failed: "_qs, true},
    };
    for (const auto& c : cases) {
        AppEnvironment state(apptest::environment());
        ASSERT_TRUE(state.openAudio(QString::fromStdString(musicFile("good.wav"))));
        ASSERT_TRUE(opened(state));
        const QStringList before = workingCopies();
        ASSERT_TRUE(state.openAudio(c.path));
        ASSERT_TRUE(apptest::settle(state)) << c.what;
        ASSERT_TRUE(state.publisher().lastError()) << c.what;
        EXPECT_TRUE(state.publisher().lastError()->startsWith(c.bannerPrefix))
            << c.what << ": " << state.publisher().lastError()->toStdString();
        EXPECT_EQ(state.sourceURL(), c.path) << c.what;
        EXPECT_EQ(state.publisher().state(), AgentState{agent_state::LoadingAudio{c.path}});
        // A working copy is made only when the file could be read, and stays after a failure.
        EXPECT_EQ(workingCopies().size(), before.size() + (c.reachesEngine ? 1 : 0)) << c.what;
        if (c.reachesEngine) {
            // The engine dropped the old audio: the state no longer shows it as open.
            EXPECT_FALSE(state.audio()) << c.what;
            EXPECT_FALSE(state.waveform()) << c.what;
            EXPECT_EQ(state.viewport().totalFrames, 0) << c.what;
        } else {
            EXPECT_TRUE(state.audio()) << c.what;
        }
    }
}

TEST(AppEnvironmentOpen, ANewerOpenMakesTheFirstStale) {
    AppEnvironment state(apptest::environment());
    ASSERT_TRUE(state.openAudio(QString::fromStdString(musicFile("slow.wav"))));
    const QString second = QString::fromStdString(
        apptest::writeTestWav("quick.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 4)));
    ASSERT_TRUE(state.openAudio(second));
    ASSERT_TRUE(opened(state));
    EXPECT_EQ(state.audio()->durationSeconds, 4.0);
    EXPECT_EQ(state.trackMetadata().title, u"quick"_qs);
    EXPECT_EQ(state.viewport().totalFrames, int64_t(4) * kRate);
    EXPECT_EQ(state.analysis().bpmZones().size(), 0);
    EXPECT_EQ(workingCopies().filter(u"-slow.wav"_qs).size(), 0);
    EXPECT_EQ(state.playback().totalFrames(), int64_t(4) * kRate);

    // Opened again while the first file's analysis and player are still being filled: everything
    // ends with the newer file.
    ASSERT_TRUE(state.openAudio(QString::fromStdString(musicFile("slow-again.wav"))));
    ASSERT_TRUE(apptest::waitUntil([&] { return state.audio()->durationSeconds == 70.0; }));
    ASSERT_TRUE(state.openAudio(second));
    ASSERT_TRUE(opened(state));
    EXPECT_EQ(state.audio()->durationSeconds, 4.0);
    EXPECT_EQ(state.playback().totalFrames(), int64_t(4) * kRate);
    EXPECT_EQ(state.analysis().bpmZones().size(), 0);
    EXPECT_EQ(state.waveform()->bucketCount(), 65536);
}

// A newer open whose file cannot be copied never reaches the engine, so an older open whose decode
// was already running decides what the engine holds: the state must show that file, not the one
// before it.
TEST(AppEnvironmentOpen, AnOpenThatFailsBeforeTheEngineLeavesTheStateShowingWhatTheEngineHolds) {
    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(state.openAudio(QString::fromStdString(
        apptest::writeTestWav("before.wav", testaudio::sine(220.0, 0.5, kRate, kRate * 2)))));
    ASSERT_TRUE(opened(state));
    // Long enough that its decode still runs when the next open arrives.
    const QString longer = QString::fromStdString(
        apptest::writeTestWav("longer.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 300)));
    const QStringList before = workingCopies();
    ASSERT_TRUE(state.openAudio(longer));
    ASSERT_TRUE(apptest::waitUntil([&] { return workingCopies().size() > before.size(); }));
    apptest::pump(std::chrono::milliseconds(5)); // the decode starts
    ASSERT_TRUE(state.openAudio(u"/no/such/file.wav"_qs));
    ASSERT_TRUE(apptest::settle(state));

    EXPECT_TRUE(state.publisher().lastError()->startsWith(u"stage: "_qs));
    auto counting = state.hostBridge().totalFrames();
    counting.waitForFinished();
    const int64_t engineFrames = counting.result();
    EXPECT_EQ(state.viewport().totalFrames, engineFrames);
    ASSERT_TRUE(state.audio());
    EXPECT_EQ(state.audio()->durationSeconds, double(engineFrames) / kRate);
    if (engineFrames == int64_t(300) * kRate) {
        EXPECT_EQ(state.sourceURL(), longer);
        EXPECT_EQ(state.trackMetadata().title, u"longer"_qs);
        EXPECT_EQ(state.playback().totalFrames(), engineFrames);
    }
}

TEST(AppEnvironmentOpen, RefusedWhileAnotherAudioOperationRunsOrARepairIsApplied) {
    AppEnvironment state(apptest::environment());
    const QString path = QString::fromStdString(musicFile("gate.wav"));
    state.setAudioBusy(AudioBusyState::applying(u"Cutting selection…"_qs));
    EXPECT_FALSE(state.openAudio(path));
    EXPECT_EQ(state.publisher().toast(), AppEnvironment::kBusyMessage);
    EXPECT_FALSE(state.sourceURL());
    state.setAudioBusy(AudioBusyState::idle());

    state.setTransitionApplying(true);
    EXPECT_FALSE(state.openAudio(path));
    EXPECT_EQ(state.runningFlows(), 0);
    state.setTransitionApplying(false);
}

TEST(AppEnvironmentOpen, ResetDropsFlagsAuditionsAndRepairs) {
    AppEnvironment state(apptest::environment());
    state.setMixIssues({MixIssue{}});
    state.setMixScanRevision(3);
    state.setTransitionHighlight(ClosedFrameRange{10, 20});
    state.setTransitionPreviewKind(TransitionPreviewKind{TransitionPreviewKind::Cut{}});
    TransitionRepairItem matched;
    matched.match = TransitionMatch{};
    matched.match->repairID = 7;
    state.setRepairs({TransitionRepairItem{}, matched, TransitionRepairItem{}});
    const QUuid audition = state.transitionPreviewRequest();
    QList<int64_t> discarded;
    QObject::connect(&state, &AppEnvironment::repairDiscardRequested,
                     [&](int64_t id) { discarded.append(id); });
    state.resetForNewAudio();
    EXPECT_TRUE(state.mixIssues().isEmpty());
    EXPECT_EQ(state.mixScanRevision(), -1);
    EXPECT_FALSE(state.transitionHighlight());
    EXPECT_FALSE(state.transitionPreviewKind());
    EXPECT_NE(state.transitionPreviewRequest(), audition);
    EXPECT_TRUE(state.repairs().isEmpty());
    EXPECT_EQ(discarded, QList<int64_t>{7});
}

TEST(AppEnvironmentOpen, ToastsReplaceEachOtherAndClearOnlyTheirOwnText) {
    AppEnvironment state(apptest::environment());
    state.showToast(u"one"_qs, true, 0.1);
    apptest::pump(std::chrono::milliseconds(60));
    state.showToast(u"one"_qs, false, 0.2); // the same text: cleared 0.2 s after this call
    apptest::pump(std::chrono::milliseconds(120));
    EXPECT_EQ(state.publisher().toast(), u"one"_qs);
    EXPECT_FALSE(state.publisher().toastIsSuccess());
    ASSERT_TRUE(
        apptest::waitUntil([&] { return !state.publisher().toast(); }, std::chrono::seconds(1)));
    state.showToast(u"two"_qs, true, 0.05);
    state.publisher().setToast(u"someone else's"_qs);
    apptest::pump(std::chrono::milliseconds(120));
    EXPECT_EQ(state.publisher().toast(), u"someone else's"_qs);
}
