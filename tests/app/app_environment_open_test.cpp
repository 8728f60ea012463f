// Opening audio end to end through the application state: the working copy, the engine's decode,
// the published audio, the background analysis, the failures with their banners, and the busy
// gate.
#include "app_environment_fixture.h"
#include "loaded_audio.h"

#include "base/working_copies.h"
#include "core/notices.h"
#include "core/undo_coordinator.h"
#include "host/host_bridge.h"
#include "host/track_analysis.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "support/event_waits.h"
#include "support/music_signals.h"
#include "support/state_access.h"
#include "support/test_files.h"
#include "support/toast_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace morrowdale;

namespace {

constexpr uint32_t kRate = 44100;

// 70 s of clicks at 125 BPM over an A minor cadence.
using apptest::musicFile;

QString workingFolder() {
    return ensureProcessWorkingDir().value_or(QString());
}

QStringList workingCopies() {
    return QDir(workingFolder()).entryList(QDir::Files);
}

bool opened(const AppEnvironment& state) {
    return apptest::settle(state) && state.document().audio().has_value();
}

} // namespace

TEST(AppEnvironmentOpen, PublishesAudioWaveformTempoKeyAndZones) {
    AppEnvironment state(apptest::environment());
    const QString path = QString::fromStdString(musicFile("Mix Final.WAV"));
    const QString connectHint = u"Connect AI in Settings (Ctrl+,) to get mastering suggestions."_qs;
    std::optional<apptest::ToastLog> toasts(state.publisher());
    // The zones read the whole mix again: they come after the readings the user waits for, the
    // metrics among them, rather than sharing the cores with them.
    std::optional<bool> metricsBeforeZones;
    QObject::connect(&state.analysis(), &TrackAnalysis::bpmZonesChanged,
                     [&](const QList<BPMZone>& zones) {
                         if (!zones.isEmpty() && !metricsBeforeZones)
                             metricsBeforeZones = state.publisher().currentMetrics().has_value();
                     });
    ASSERT_TRUE(apptest::started(state.opening().open(path)));
    ASSERT_TRUE(opened(state));
    EXPECT_EQ(metricsBeforeZones, true);

    EXPECT_EQ(*state.document().audio(), (AudioInfo{kRate, 2, 70.0}));
    EXPECT_EQ(state.document().sourceURL(), path);
    const int64_t frames = int64_t(70) * kRate;
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{frames, 0, frames / 1200.0}));
    EXPECT_EQ(state.document().trackMetadata().title, u"Mix Final"_qs);
    EXPECT_EQ(state.view().fitToken(), 1);
    ASSERT_TRUE(state.document().waveform());
    EXPECT_EQ(state.document().waveform()->bucketCount(), 65536);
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
    EXPECT_TRUE(toasts->contains(connectHint)) << toasts->joined().toStdString();
    EXPECT_FALSE(state.publisher().lastError());
    // The loudness and levels are shown for the audio as it stands.
    ASSERT_TRUE(state.publisher().currentMetrics());
    EXPECT_LT(state.publisher().currentMetrics()->lufsIntegrated, -1.0);

    // The engine read a copy named by a short unique prefix and the file's own name.
    ASSERT_TRUE(state.opening().stagedSessionURL());
    const QFileInfo copy(*state.opening().stagedSessionURL());
    EXPECT_EQ(copy.absolutePath(), workingFolder());
    EXPECT_TRUE(
        QRegularExpression(u"^[0-9A-F]{8}-Mix Final\\.WAV$"_qs).match(copy.fileName()).hasMatch())
        << copy.fileName().toStdString();

    // Once said, the hint is not repeated on every open: the AI column keeps offering it.
    toasts.emplace(state.publisher());
    ASSERT_TRUE(apptest::started(state.opening().open(path)));
    ASSERT_TRUE(opened(state));
    EXPECT_FALSE(toasts->contains(connectHint)) << toasts->joined().toStdString();
}

// The moment the audio is shown the decoding card goes (the agent leaves "loading") and edits
// are free, while the agent's own start still waits for the engine: what the window shows and
// what the status says never lag behind the audio.
TEST(AppEnvironmentOpen, TheDecodingStateEndsWithTheAudioShown) {
    AppEnvironment state(apptest::environment());
    const QString path = QString::fromStdString(musicFile("Mix Final.WAV"));
    std::optional<bool> loadingAfterShown;
    std::optional<bool> lockedAfterShown;
    QObject::connect(&state.document(), &AudioDocument::audioChanged, &state.document(), [&] {
        // Read at the event loop's next turn, before any engine result can come back.
        QMetaObject::invokeMethod(
            &state.document(),
            [&] {
                if (loadingAfterShown) return;
                loadingAfterShown =
                    std::holds_alternative<agent_state::LoadingAudio>(state.publisher().state());
                lockedAfterShown = state.document().busyGate().locksUserEdits();
            },
            Qt::QueuedConnection);
    });
    ASSERT_TRUE(apptest::started(state.opening().open(path)));
    ASSERT_TRUE(opened(state));
    ASSERT_TRUE(loadingAfterShown.has_value());
    EXPECT_FALSE(*loadingAfterShown);
    EXPECT_FALSE(*lockedAfterShown);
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
        ASSERT_TRUE(apptest::started(
            state.opening().open(QString::fromStdString(apptest::writeTestWav(name, audio)))));
        ASSERT_TRUE(opened(state));
        EXPECT_EQ(state.document().audio()->channels, channels);
        EXPECT_EQ(state.document().waveform()->bucketCount(), 65536);
        EXPECT_TRUE(state.analysis().bpmZones().isEmpty()); // 3 s: no zones
        // A configured provider needs no nudge.
        EXPECT_FALSE(state.publisher().toast());

        // The player holds every channel, sample for sample, and plays (more than two are
        // mixed down for the output).
        const PlaybackEngine& player = state.playback();
        EXPECT_EQ(player.totalFrames(), 3 * kRate);
        EXPECT_EQ(player.sampleRate(), double(kRate));
        const auto played = apptest::playerChannels(player);
        ASSERT_EQ(played.size(), size_t(channels));
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ(played[size_t(c)][1234], audio[size_t(c)][1234]) << c;
        state.playback().play(kRate);
        EXPECT_TRUE(player.isPlaying());
        EXPECT_TRUE(apptest::waitUntil([&] { return player.playheadFrame() > kRate; }));
        state.playback().pause();
        EXPECT_FALSE(state.publisher().lastError());
    }
}

TEST(AppEnvironmentOpen, ASecondFileReplacesTheFirstWorkingCopy) {
    AppEnvironment state(apptest::environment());
    ASSERT_TRUE(
        apptest::started(state.opening().open(QString::fromStdString(musicFile("first.wav")))));
    ASSERT_TRUE(opened(state));
    const QString first = *state.opening().stagedSessionURL();
    ASSERT_TRUE(apptest::started(state.opening().open(QString::fromStdString(
        apptest::writeTestWav("second.wav", testaudio::sine(220.0, 0.5, kRate, kRate * 2))))));
    ASSERT_TRUE(opened(state));
    // Removed off the GUI thread: a long mix's copy can take a while to go.
    EXPECT_TRUE(apptest::waitUntil([&] { return !QFile::exists(first); }));
    EXPECT_TRUE(QFile::exists(*state.opening().stagedSessionURL()));
    EXPECT_EQ(state.document().audio()->durationSeconds, 2.0);
    EXPECT_EQ(state.document().trackMetadata().title, u"second"_qs);
}

// A file that cannot be opened is found out before anything of the open mix is dropped: the
// audio in the engine and the player, its edits, flags, selection and undo history stay as they
// were, the "Decoding" state ends, and the error shows until the next successful open.
TEST(AppEnvironmentOpen, AFileThatCannotBeOpenedLeavesTheMixAsItWas) {
    const QString folder = apptest::sandboxPath() + u"/unopenable"_qs;
    QDir().mkpath(folder + u"/a folder.wav"_qs);
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder + u"/"_qs + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    struct Case {
        const char* what;
        QString path;
        QString bannerPrefix;
    };
    const std::vector<Case> cases = {
        {"not audio", write(u"garbage.wav"_qs, QByteArray(4096, 'x')),
         u"Could not open “garbage.wav”: "_qs},
        {"corrupt", write(u"broken.wav"_qs, QByteArray("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24)),
         u"Could not open “broken.wav”: "_qs},
        {"empty", write(u"empty.mp3"_qs, QByteArray()), u"Could not open “empty.mp3”: "_qs},
        {"a folder", folder + u"/a folder.wav"_qs,
         u"stage: not a regular file (a folder, a pipe, a device or a socket)"_qs},
        {"missing", u"/no/such/file.wav"_qs, u"stage: "_qs},
        {"a device", u"/dev/zero"_qs,
         u"stage: not a regular file (a folder, a pipe, a device or a socket)"_qs},
    };
    AppEnvironment state(apptest::environment({}, true));
    const QString good = QString::fromStdString(musicFile("kept.wav"));
    ASSERT_TRUE(apptest::started(state.opening().open(good)));
    ASSERT_TRUE(opened(state));
    // An edit with its undo entry, flags and a selection: the work a failed open must not cost.
    state.view().setSelection(WaveformSelection{0, kRate});
    state.edits().cutSelection();
    ASSERT_TRUE(apptest::waitUntil([&] { return state.edits().waveformUndoStack().size() == 1; }));
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
    seedMixCheck(state).setMixIssues(
        {MixIssue{QUuid::createUuid(), MixIssueKind::gap, 1.0, 2.0, 0.9, {}}});
    state.view().setSelection(WaveformSelection{2 * kRate, 3 * kRate});
    const int64_t frames = int64_t(69) * kRate;
    ASSERT_EQ(state.view().viewport().totalFrames, frames);
    ASSERT_TRUE(state.edits().hasUnsavedEdits());
    const auto undo = state.edits().waveformUndoStack();
    const auto flags = state.mixCheck().mixIssues();
    const int64_t revision = state.document().waveformRevision();
    const auto waveform = state.document().waveform();
    const AgentState agent = state.publisher().state();
    const auto audio = state.document().audio();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome<> outcome = apptest::finished(state.opening().open(c.path));
        ASSERT_TRUE(apptest::settle(state));
        EXPECT_TRUE(outcome.isFailed());
        EXPECT_TRUE(outcome.text().startsWith(c.bannerPrefix)) << outcome.text().toStdString();
        ASSERT_TRUE(state.publisher().lastError());
        EXPECT_EQ(*state.publisher().lastError(), outcome.text());
        EXPECT_EQ(state.publisher().state(), agent); // no "Decoding" left behind
        EXPECT_TRUE(state.document().audioBusy().isIdle());
        EXPECT_FALSE(state.document().busyGate().isHeld());

        EXPECT_EQ(state.document().sourceURL(), good);
        EXPECT_EQ(state.document().audio(), audio);
        EXPECT_EQ(state.view().viewport().totalFrames, frames);
        EXPECT_EQ(state.document().waveform(), waveform);
        EXPECT_EQ(state.edits().waveformUndoStack(), undo);
        EXPECT_EQ(state.mixCheck().mixIssues(), flags);
        EXPECT_EQ(state.view().selection(), (WaveformSelection{2 * kRate, 3 * kRate}));
        EXPECT_EQ(state.document().waveformRevision(), revision);
        EXPECT_TRUE(state.edits().hasUnsavedEdits());
        auto counting = state.hostBridge().totalFrames();
        counting.waitForFinished();
        EXPECT_EQ(counting.result(), frames); // the engine kept the edited mix
        EXPECT_EQ(state.playback().totalFrames(), frames);
    }
    // The undo history still restores the audio of before the edit.
    state.undo().undoEdit();
    ASSERT_TRUE(
        apptest::waitUntil([&] { return state.view().viewport().totalFrames == 70 * kRate; }));
    ASSERT_TRUE(apptest::settle(state));

    // The next successful open clears the banner.
    ASSERT_TRUE(apptest::finished(state.opening().open(good)).isDone());
    EXPECT_FALSE(state.publisher().lastError());
    EXPECT_FALSE(state.edits().hasUnsavedEdits());
}

TEST(AppEnvironmentOpen, ANewerOpenMakesTheFirstStale) {
    AppEnvironment state(apptest::environment());
    ASSERT_TRUE(
        apptest::started(state.opening().open(QString::fromStdString(musicFile("slow.wav")))));
    const QString second = QString::fromStdString(
        apptest::writeTestWav("quick.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 4)));
    ASSERT_TRUE(apptest::started(state.opening().open(second)));
    ASSERT_TRUE(opened(state));
    EXPECT_EQ(state.document().audio()->durationSeconds, 4.0);
    EXPECT_EQ(state.document().trackMetadata().title, u"quick"_qs);
    EXPECT_EQ(state.view().viewport().totalFrames, int64_t(4) * kRate);
    EXPECT_EQ(state.analysis().bpmZones().size(), 0);
    // The superseded open's copy is removed off the GUI thread.
    EXPECT_TRUE(
        apptest::waitUntil([&] { return workingCopies().filter(u"-slow.wav"_qs).isEmpty(); }));
    EXPECT_EQ(state.playback().totalFrames(), int64_t(4) * kRate);

    // Opened again while the first file's analysis and player are still being filled: everything
    // ends with the newer file.
    ASSERT_TRUE(apptest::started(
        state.opening().open(QString::fromStdString(musicFile("slow-again.wav")))));
    ASSERT_TRUE(
        apptest::waitUntil([&] { return state.document().audio()->durationSeconds == 70.0; }));
    ASSERT_TRUE(apptest::started(state.opening().open(second)));
    ASSERT_TRUE(opened(state));
    EXPECT_EQ(state.document().audio()->durationSeconds, 4.0);
    EXPECT_EQ(state.playback().totalFrames(), int64_t(4) * kRate);
    EXPECT_EQ(state.analysis().bpmZones().size(), 0);
    EXPECT_EQ(state.document().waveform()->bucketCount(), 65536);
}

// A newer open whose file cannot be copied never reaches the engine, so an older open whose decode
// was already running decides what the engine holds: the state must show that file, not the one
// before it.
TEST(AppEnvironmentOpen, AnOpenThatFailsBeforeTheEngineLeavesTheStateShowingWhatTheEngineHolds) {
    AppEnvironment state(apptest::environment({}, true));
    ASSERT_TRUE(apptest::started(state.opening().open(QString::fromStdString(
        apptest::writeTestWav("before.wav", testaudio::sine(220.0, 0.5, kRate, kRate * 2))))));
    ASSERT_TRUE(opened(state));
    // Long enough that its decode still runs when the next open arrives.
    const QString longer = QString::fromStdString(
        apptest::writeTestWav("longer.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 300)));
    const QStringList before = workingCopies();
    ASSERT_TRUE(apptest::started(state.opening().open(longer)));
    ASSERT_TRUE(apptest::waitUntil([&] { return workingCopies().size() > before.size(); }));
    apptest::drainEvents(); // what the open posted to start its decode
    ASSERT_TRUE(apptest::started(state.opening().open(u"/no/such/file.wav"_qs)));
    ASSERT_TRUE(apptest::settle(state));

    EXPECT_TRUE(state.publisher().lastError()->startsWith(u"stage: "_qs));
    auto counting = state.hostBridge().totalFrames();
    counting.waitForFinished();
    const int64_t engineFrames = counting.result();
    EXPECT_EQ(state.view().viewport().totalFrames, engineFrames);
    ASSERT_TRUE(state.document().audio());
    EXPECT_EQ(state.document().audio()->durationSeconds, double(engineFrames) / kRate);
    if (engineFrames == int64_t(300) * kRate) {
        EXPECT_EQ(state.document().sourceURL(), longer);
        EXPECT_EQ(state.document().trackMetadata().title, u"longer"_qs);
        EXPECT_EQ(state.playback().totalFrames(), engineFrames);
    }
}

TEST(AppEnvironmentOpen, RefusedWhileAnotherAudioOperationRunsOrARepairIsApplied) {
    AppEnvironment state(apptest::environment());
    const QString path = QString::fromStdString(musicFile("gate.wav"));
    {
        const auto cutting =
            state.document().busyGate().take(AudioBusyState::applying(u"Cutting selection…"_qs));
        ASSERT_TRUE(cutting);
        EXPECT_FALSE(apptest::started(state.opening().open(path)));
        EXPECT_EQ(state.publisher().toast(), BusyGate::kBusyMessage);
        EXPECT_FALSE(state.document().sourceURL());
    }

    state.audition().setTransitionApplying(true);
    EXPECT_FALSE(apptest::started(state.opening().open(path)));
    EXPECT_EQ(state.runningFlows(), 0);
    state.audition().setTransitionApplying(false);
}

TEST(AppEnvironmentOpen, ResetDropsFlagsAuditionsAndRepairs) {
    AppEnvironment state(apptest::environment());
    seedMixCheck(state).setMixIssues({MixIssue{}});
    seedMixCheck(state).setMixScanRevision(3);
    state.audition().setTransitionHighlight(FrameRange{10, 20});
    state.audition().setTransitionPreviewKind(TransitionPreviewKind{TransitionPreviewKind::Cut{}});
    TransitionRepairItem matched;
    matched.match = TransitionMatch{};
    matched.match->repairID = 7;
    state.repair().setRepairs({TransitionRepairItem{}, matched, TransitionRepairItem{}});
    const QUuid audition = state.audition().transitionPreviewRequest();
    QList<int64_t> discarded;
    QObject::connect(&state.repair(), &RepairSession::repairDiscardRequested,
                     [&](int64_t id) { discarded.append(id); });
    state.resetForNewAudio();
    EXPECT_TRUE(state.mixCheck().mixIssues().isEmpty());
    EXPECT_EQ(state.mixCheck().mixScanRevision(), -1);
    EXPECT_FALSE(state.audition().transitionHighlight());
    EXPECT_FALSE(state.audition().transitionPreviewKind());
    EXPECT_NE(state.audition().transitionPreviewRequest(), audition);
    EXPECT_TRUE(state.repair().repairs().isEmpty());
    EXPECT_EQ(discarded, QList<int64_t>{7});
}

TEST(AppEnvironmentOpen, ToastsReplaceEachOtherAndClearOnlyTheirOwnText) {
    AppEnvironment state(apptest::environment());
    // Looked at on the application's timers once the first toast's time has run out and before
    // the second's can: a loaded machine cannot make the second's end come first.
    state.notices().showToast(u"one"_qs, true, 0.05);
    state.notices().showToast(u"one"_qs, false, 3.0); // the same text: cleared 3 s after this call
    std::optional<QString> shown;
    bool success = true;
    apptest::waitForTimer(std::chrono::milliseconds(300), [&] {
        shown = state.publisher().toast();
        success = state.publisher().toastIsSuccess();
    });
    EXPECT_EQ(shown, u"one"_qs);
    EXPECT_FALSE(success);
    ASSERT_TRUE(apptest::waitUntil([&] { return !state.publisher().toast(); }));
    state.notices().showToast(u"two"_qs, true, 0.05);
    state.publisher().setToast(u"someone else's"_qs);
    apptest::waitForTimer(std::chrono::milliseconds(120)); // past the 50 ms of "two"
    EXPECT_EQ(state.publisher().toast(), u"someone else's"_qs);
}

// Every open moves the waveform revision: a scan or a splice search still running on the previous
// audio finds its results stale when they arrive and drops them.
TEST(AppEnvironmentOpen, ResultsOfThePreviousAudioDoNotLandOnTheNewFile) {
    AppEnvironment state(apptest::environment({}, true));
    const QString next = QString::fromStdString(
        apptest::writeTestWav("next.wav", testaudio::sine(220.0, 0.5, kRate, kRate * 3)));
    for (const char* work : {"scan", "splice search"}) {
        SCOPED_TRACE(work);
        ASSERT_TRUE(
            apptest::started(state.opening().open(QString::fromStdString(musicFile("old.wav")))));
        ASSERT_TRUE(opened(state));
        const int64_t revision = state.document().waveformRevision();
        if (std::string(work) == "scan") {
            state.mixCheck().scanMix();
            ASSERT_TRUE(state.mixCheck().mixScanning());
        } else {
            state.mixCheck().proposeSpliceForSelection(FrameRange{20 * kRate, 40 * kRate});
            ASSERT_TRUE(state.mixCheck().proposingCut());
        }
        const Outcome<> opened = apptest::finished(state.opening().open(next));
        ASSERT_TRUE(opened.isDone()) << opened.text().toStdString();
        EXPECT_GT(state.document().waveformRevision(), revision);
        ASSERT_TRUE(apptest::settle(state));
        ASSERT_TRUE(apptest::waitUntil(
            [&] { return !state.mixCheck().mixScanning() && !state.mixCheck().proposingCut(); }));
        apptest::drainEvents();
        EXPECT_EQ(state.view().viewport().totalFrames, int64_t(3) * kRate);
        EXPECT_TRUE(state.mixCheck().mixIssues().isEmpty());
        EXPECT_NE(state.mixCheck().mixScanRevision(), state.document().waveformRevision());
        EXPECT_FALSE(state.mixCheck().proposedCut());
    }
}
