// Export through the application state: WAV and MP3 with tags, the progress it publishes, the
// return to idle with the summary toast, the export that waits for idle, and failures.
#include "app_environment_fixture.h"
#include "support/event_waits.h"

#include "agent/agent_runtime.h"
#include "core/notices.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace morrowdale;

namespace {

// Rate of every tone written here, so a frame count divided by it gives seconds. The sizes and
// ranges expected below depend on it.
constexpr uint32_t kRate = 44100;

QString outPath(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

// Opens a generated tone and returns once its audio is in place. The ASSERTs leave only this
// helper: after a failure here the calling test still goes on.
void openTone(AppEnvironment& state, double seconds) {
    ASSERT_TRUE(apptest::started(state.opening().open(QString::fromStdString(apptest::writeTestWav(
        "export-source.wav",
        testaudio::sine(440.0, 0.5, kRate, static_cast<size_t>(seconds * kRate)))))));
    // The open has only been started at this point, so the audio may be checked only after
    // everything has settled.
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_TRUE(state.document().audio());
}

} // namespace

TEST(AppEnvironmentExport, WritesWavAndMp3WithTagsAndReturnsToIdle) {
    AppEnvironment state(apptest::environment({}, true));
    openTone(state, 20.0);
    TrackMetadata tags;
    tags.title = u"Sunrise Set"_qs;
    tags.artist = u"Morrowdale"_qs;
    state.document().setTrackMetadata(tags);

    struct Case {
        QString file;
        ExportOptions::Format format;
        QByteArray magic;
    };
    // An MP3 that begins with ID3 has its tag ahead of the audio, so this prefix checks the tag's
    // place as well as the file type.
    const std::vector<Case> cases = {
        {u"out.wav"_qs, ExportOptions::Format::wav, "RIFF"},
        {u"out.mp3"_qs, ExportOptions::Format::mp3, "ID3"},
    };
    for (const auto& c : cases) {
        ExportOptions options = ExportOptions::forGoalTarget(AgentGoal::Target::club, c.format, 0);
        // Starts below any real progress value, so the later check for more than 0 fails both when
        // nothing was published and when progress never left the start.
        double lastProgress = -1.0;
        bool sawExporting = false;
        // The document outlives the loop body, but the lambda refers to variables of this one
        // pass. The connection is therefore cut before they go out of scope.
        auto connection =
            QObject::connect(&state.document(), &AudioDocument::audioBusyChanged, [&] {
                // Progress is present only in the exporting state, so the final change to idle
                // leaves the last value standing.
                if (auto p = state.document().audioBusy().exportProgress()) {
                    sawExporting = true;
                    lastProgress = *p;
                }
            });
        state.audioExport().exportAudio(outPath(c.file), options);
        // No events have been processed since the call, so the busy state and the file name must
        // already be set when exportAudio hands back control.
        EXPECT_TRUE(state.document().audioBusy().isExporting());
        EXPECT_EQ(state.audioExport().exportingFileName(), c.file);
        // Idle is the signal that the export is over: by then the file name must be cleared and
        // the toast published, since both are checked without a further wait.
        ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
        QObject::disconnect(connection);
        EXPECT_TRUE(sawExporting);
        EXPECT_GT(lastProgress, 0.0) << c.file.toStdString();
        EXPECT_FALSE(state.audioExport().exportingFileName());
        EXPECT_FALSE(state.publisher().lastError());
        ASSERT_TRUE(state.publisher().toast());
        EXPECT_TRUE(state.publisher().toast()->startsWith(u"Export complete: "_qs + c.file));
        EXPECT_TRUE(state.publisher().toastIsSuccess());
        QFile file(outPath(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith(c.magic)) << c.file.toStdString();
        // Searching the raw bytes finds the title only if it is stored one byte per letter; UTF-16
        // would put a zero byte between the letters.
        EXPECT_TRUE(bytes.contains("Sunrise Set")) << c.file.toStdString();
    }
}

TEST(AppEnvironmentExport, AFailedExportKeepsTheOldFileAndReturnsToIdle) {
    AppEnvironment state(apptest::environment({}, true));
    const QString existing = outPath(u"keep.wav"_qs);
    {
        // The inner scope closes the file, which flushes the text to disk before the export is
        // asked to write to the same path.
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    // Without audio the engine refuses.
    state.audioExport().exportAudio(existing, ExportOptions{});
    ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
    EXPECT_EQ(state.publisher().lastError(), u"export: no audio loaded"_qs);
    EXPECT_FALSE(state.audioExport().exportingFileName());
    EXPECT_FALSE(state.publisher().toast());
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("old contents"));
}

TEST(AppEnvironmentExport, RangeTextAndTheBusyGate) {
    AppEnvironment state(apptest::environment({}, true));
    openTone(state, 3.0);
    ExportOptions options;
    EXPECT_EQ(state.audioExport().exportRangeDescription(options), u"entire"_qs);
    // The selection is given end first. It is put in order before it is described: 88200 - 44100 =
    // 44100 frames, which is 1.000 s at 44100 Hz.
    options.range = ExportOptions::Selection{88200, 44100};
    EXPECT_EQ(state.audioExport().exportRangeDescription(options),
              u"selection[44100..88200) (1.000s @ 44100Hz)"_qs);

    // Refused while another operation runs, and while a file is being opened: its audio is about
    // to replace the one the export would write.
    struct Case {
        const char* what;
        std::function<void()> begin;
        std::function<void()> end;
    };
    const QString next = QString::fromStdString(
        apptest::writeTestWav("next.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 2)));
    // The gate stays taken for as long as this holds a value, so emplace begins the pretended edit
    // and reset ends it.
    std::optional<Outcome<BusyGate::Hold>> edit;
    const std::vector<Case> cases = {
        {"an edit runs",
         [&] {
             edit.emplace(state.document().busyGate().take(
                 AudioBusyState::applying(u"Cutting selection…"_qs)));
         },
         [&] { edit.reset(); }},
        {"a file is being opened",
         [&] { ASSERT_TRUE(apptest::started(state.opening().open(next))); },
         [&] { ASSERT_TRUE(apptest::settle(state)); }},
    };
    for (const auto& c : cases) {
        // Both cases expect the same message, so the one left by the first must be cleared or the
        // second would pass without a refusal.
        state.publisher().setToast(std::nullopt);
        c.begin();
        state.audioExport().exportAudio(outPath(u"gated.wav"_qs), options);
        EXPECT_EQ(state.publisher().toast(), BusyGate::kBusyMessage) << c.what;
        EXPECT_FALSE(state.audioExport().exportingFileName()) << c.what;
        c.end();
        // Checked after the blocking operation has ended: a refused export is dropped, not kept to
        // run later.
        EXPECT_FALSE(QFile::exists(outPath(u"gated.wav"_qs))) << c.what;
    }
    // Once the open has ended the export runs.
    state.audioExport().exportAudio(outPath(u"gated.wav"_qs), options);
    // The options still carry the reversed range. The file now open has 2 × 44100 = 88200 frames,
    // so the range ends exactly at its end and is accepted.
    ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
    EXPECT_TRUE(QFile::exists(outPath(u"gated.wav"_qs)));
}

// Unlike exportAudio, exportWhenIdle does not refuse when the gate is taken. It waits, then writes
// whatever audio is loaded when its turn comes.
TEST(AppEnvironmentExport, ExportWhenIdleWaitsForTheCurrentOperation) {
    AppEnvironment state(apptest::environment({}, true));
    openTone(state, 2.0);
    const QString next = QString::fromStdString(
        apptest::writeTestWav("idle-next.wav", testaudio::sine(330.0, 0.5, kRate, kRate * 30)));
    struct Case {
        const char* what;
        std::function<void()> begin;
        std::function<void()> end; // none: the operation ends by itself
    };
    std::optional<Outcome<BusyGate::Hold>> tool;
    const std::vector<Case> cases = {
        {"an applied tool",
         [&] {
             tool.emplace(state.document().busyGate().take(
                 AudioBusyState::applying(u"Applying Limiter…"_qs), {.holder = BusyHolder::agent}));
         },
         [&] {
             apptest::drainEvents(); // the waiting export has had its chance to jump the gate
             tool.reset();
         }},
        {"an open", [&] { ASSERT_TRUE(apptest::started(state.opening().open(next))); }, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString name = u"later%1.wav"_qs.arg(++n);
        const QString target = outPath(name);
        c.begin();
        // Runs the export only as far as its wait, so the operation begun above is still in
        // progress when the file is looked for.
        apptest::started(state.audioExport().exportWhenIdle(target, ExportOptions{}));
        EXPECT_FALSE(QFile::exists(target)) << c.what;
        // The open has no end function, and calling an empty std::function would throw.
        if (c.end) {
            c.end();
        }
        // Idle alone is not enough, because the gate may be free for a moment between the end of
        // the operation and the start of the export. The file must exist too, and no flow may
        // still be running.
        ASSERT_TRUE(apptest::waitUntil([&] {
            return QFile::exists(target) && state.document().audioBusy().isIdle() &&
                   state.runningFlows() == 0;
        })) << c.what;
        EXPECT_TRUE(state.publisher().toast()->startsWith(u"Export complete: "_qs + name))
            << c.what;
    }
    // The export after the open wrote the newly opened file (30 s, not the 2 s before it).
    EXPECT_GT(QFileInfo(outPath(u"later2.wav"_qs)).size(),
              10 * QFileInfo(outPath(u"later1.wav"_qs)).size());
}

TEST(AppEnvironmentExport, TheAgentsFinalizeStepExportsToTheAutomationFolder) {
    // Only the folder of this path is used. The exported name is built from the source file's
    // name, and its extension follows the format parameter, so anything.wav leads to an MP3
    // beginning with export-source-.
    const QString target = apptest::sandboxPath() + u"/final/anything.wav"_qs;
    QDir().mkpath(apptest::sandboxPath() + u"/final"_qs);
    AppEnvironment state(
        apptest::environment({{"QUILLBARROW_EXPORT_TARGET", target.toUtf8()}}, true));
    openTone(state, 2.0);
    state.runtime().finalizeExportHandler({{u"format"_qs, 1.0}, {u"mp3_kbps"_qs, 320.0}});
    // The final name is not known beforehand, so the wait looks for any MP3 in the folder, and
    // also for idle and the toast, because the file can appear before the export has finished.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return !QDir(apptest::sandboxPath() + u"/final"_qs).entryList({u"*.mp3"_qs}).isEmpty() &&
               state.document().audioBusy().isIdle() && state.publisher().toast() &&
               state.publisher().toast()->startsWith(u"Export complete"_qs);
    }));
    const QString name =
        QDir(apptest::sandboxPath() + u"/final"_qs).entryList({u"*.mp3"_qs}).front();
    EXPECT_TRUE(name.startsWith(u"export-source-"_qs)) << name.toStdString();
    EXPECT_TRUE(state.publisher().toast()->contains(u"MP3 320 kbps"_qs));
}

TEST(AppEnvironmentExport, RangesOutsideTheAudioAreRefusedAndTouchNothing) {
    AppEnvironment state(apptest::environment({}, true));
    openTone(state, 2.0);
    const int64_t total = state.view().viewport().totalFrames;
    const QString existing = outPath(u"range-keep.wav"_qs);
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    // With 2 s of audio total is 88200. The rows start before the first frame, hold no frames, end
    // one frame too far, and lie wholly past the end; the empty range gets the same message as the
    // others.
    const ExportOptions::Selection refused[] = {
        {-1, 100}, {100, 100}, {0, total + 1}, {total + 10, total + 20}};
    for (const auto& range : refused) {
        ExportOptions options;
        options.range = range;
        state.audioExport().exportAudio(existing, options);
        ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
        ASSERT_TRUE(state.publisher().lastError());
        EXPECT_TRUE(state.publisher().lastError()->startsWith(u"export: the range "_qs))
            << state.publisher().lastError()->toStdString();
        EXPECT_TRUE(state.publisher().lastError()->contains(u"lies outside the audio"_qs));
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("old contents"));
        // Without this, the error of one row would satisfy the checks of the next, and the valid
        // export after the loop would appear to have failed.
        state.notices().clearError();
    }
    // The last frame is still in reach.
    ExportOptions last;
    // Reversed again: in order this is [total - 1, total), a single frame. The end is exclusive,
    // so an end equal to total is still inside the audio.
    last.range = ExportOptions::Selection{total, total - 1};
    state.audioExport().exportAudio(existing, last);
    ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
    EXPECT_FALSE(state.publisher().lastError());
}

TEST(AppEnvironmentExport, ExportingOverTheOpenSourceFileReplacesItWhole) {
    AppEnvironment state(apptest::environment({}, true));
    const QString source = outPath(u"own-source.wav"_qs);
    // QFile::copy does not overwrite and returns false when the target exists, so a file left from
    // an earlier run has to go first.
    QFile::remove(source);
    ASSERT_TRUE(
        QFile::copy(QString::fromStdString(apptest::writeTestWav(
                        "own-source-original.wav", testaudio::sine(440.0, 0.5, kRate, kRate))),
                    source));
    ASSERT_TRUE(apptest::started(state.opening().open(source)));
    ASSERT_TRUE(apptest::settle(state));
    ExportOptions options;
    options.wavEncoding = ExportOptions::WAVEncoding::pcm16;
    options.sampleRate = kRate;
    state.audioExport().exportAudio(source, options);
    ASSERT_TRUE(apptest::waitUntil([&] { return state.document().audioBusy().isIdle(); }));
    EXPECT_FALSE(state.publisher().lastError());
    // A whole 16-bit file of the second of audio (and its tags), which opens again.
    EXPECT_GE(QFileInfo(source).size(), 44 + 2 * 2 * int64_t(kRate));
    // The audio takes 44100 frames × 2 channels × 2 bytes = 176400 bytes, 176444 with the header.
    // The extra 1024 bytes allow for tags but not for remains of a longer file.
    EXPECT_LT(QFileInfo(source).size(), 44 + 2 * 2 * int64_t(kRate) + 1024);
    ASSERT_TRUE(apptest::started(state.opening().open(source)));
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_TRUE(state.document().audio());
    // The length must survive the round trip: one second in, exactly 44100 frames out.
    EXPECT_EQ(state.view().viewport().totalFrames, int64_t(kRate));
}
