// Project files through the application state with the real engine: a mix with samples above
// full scale saved and reopened bit-exact with its flags, selection, view, goal and tags; numbers
// a file may hold that this audio cannot, held or dropped; corrupt files refused without touching
// the open audio; failed saves that leave nothing behind.
#include "loaded_audio.h"

#include "base/float_wav.h"
#include "base/working_copies.h"
#include "core/project_file.h"
#include "host/track_analysis.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "support/state_access.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>

using namespace morrowdale;
using apptest::engineChannels;
using apptest::idle;
using json = nlohmann::json;

namespace {

// The int64_t cast makes the product 64-bit; 20 s at 44,100 Hz gives 882,000 frames per channel.
constexpr uint32_t kRate = 44100;
constexpr int64_t kFrames = int64_t(20) * kRate;

// Clicks at 120 BPM that peak at +5 dBFS over a quiet tone.
const testaudio::PlanarChannels& loudMix() {
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid and the tests compare against the very samples that were opened.
    static const auto audio = [] {
        auto clicks = testaudio::clicks(120.0, kRate, size_t(kFrames), 2);
        const auto tone = testaudio::sine(220.0, 0.1, kRate, size_t(kFrames), 2);
        // A sample on a click reaches about 1.8, beyond the ±1.0 an integer format or a limiter
        // would hold it to. Clamping anywhere between save and reopen therefore changes the
        // samples and fails the exact comparison.
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < clicks[c].size(); ++i)
                clicks[c][i] = 1.8f * clicks[c][i] + tone[c][i];
        return clicks;
    }();
    return audio;
}

QString projectPath(const QString& name) {
    return apptest::sandboxPath() + u"/"_qs + name;
}

// Opening with WriteOnly empties an existing file first, so a shorter content can safely replace a
// longer one at the same path. A short write counts as failure.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a caller that needs to tell the two apart has to
// check the content or the size.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The QByteArray constructor copies the bytes, so the result outlives the local buffer it was made
// from.
QByteArray wavBytes(const std::string& path) {
    const auto bytes = testaudio::fileBytes(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Returns bare file names that match the wildcard pattern; a caller that opens one has to put the
// folder in front of it.
QStringList workingFiles(const QString& pattern) {
    return QDir(ensureProcessWorkingDir().value_or(QString())).entryList({pattern}, QDir::Files);
}

class Projects : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(apptest::openAndSettle(state, apptest::writeTestWav("loud.wav", loudMix())));
    }
    // No error reads as an empty string, so comparing with QString() asserts that no banner is
    // shown, and a failure prints the banner's text.
    QString banner() const { return state.publisher().lastError().value_or(QString()); }

    AppEnvironment state{apptest::environment()};
};

} // namespace

TEST_F(Projects, SaveAndOpenRestoreAudioAndWorkingStateExactly) {
    // Guards the premise: if the generated peak were not above full scale, the exact comparison
    // further down would prove nothing about such samples.
    ASSERT_GT(*std::max_element(loudMix()[0].begin(), loudMix()[0].end()), 1.5f);
    QList<MixIssue> flags;
    flags.append(MixIssue{QUuid::createUuid(), MixIssueKind::gap, 2.5, 3.0, 0.9, u"gap"_qs});
    // This flag also fills the trailing fields the first one leaves at their defaults, so a field
    // lost on the way through the file shows up when the whole structs are compared.
    flags.append(MixIssue{QUuid::createUuid(), MixIssueKind::loop, 10.0, 14.0, 0.75, u"loop"_qs,
                          true, std::nullopt, 2.0, 2});
    seedMixCheck(state).setMixIssues(flags);
    // Marks the scan as made on the audio now open. That is what lets the reopened project count
    // its flags as current.
    seedMixCheck(state).setMixScanRevision(state.document().waveformRevision());
    // The selection runs backwards, from 3 s to 1 s. It has to come back in that order, not
    // sorted.
    state.view().setSelection(WaveformSelection{3 * kRate, kRate});
    // Starts 2 s in (frame 88,200) at 300 frames per pixel, so a view merely fitted to the whole
    // track after opening would not match.
    state.view().setViewport({kFrames, 2 * kRate, 300.0});
    state.view().setEditCursorFrame(5 * kRate);
    AgentGoal goal;
    goal.target = AgentGoal::Target::club;
    goal.targetLUFS = -9.0;
    goal.targetPeakDbfs = -1.0;
    goal.notes = u"keep the kicks"_qs;
    state.agentChoices().setGoal(goal);
    TrackMetadata tags;
    tags.title = u"Night Set"_qs;
    tags.artist = u"Somebody"_qs;
    tags.artworkPNG = QByteArray("\x89PNG\r\n", 6);
    state.document().setTrackMetadata(tags);

    const QString path = projectPath(u"night.mdproj"_qs);
    state.projects().save(path);
    // Read straight after the call, before the event loop runs again: save() has to mark the audio
    // busy before it returns, or another edit could slip in ahead of it. The writing itself goes
    // on afterwards, so the file is read only after the wait below.
    EXPECT_EQ(state.document().audioBusy().applyingPayload()->label, u"Saving project…"_qs);
    ASSERT_TRUE(idle(state));
    EXPECT_EQ(banner(), QString());
    const QByteArray file = readBytes(path);
    // Decoding the file here, apart from opening it, tells a fault in what was written from a
    // fault in how it is restored.
    auto decoded = ProjectFile::decode(file);
    ASSERT_TRUE(decoded.ok());
    const auto& contents = decoded.value();
    EXPECT_EQ(contents.metadata.sourceFilename, u"loud.wav"_qs);
    EXPECT_EQ(contents.metadata.goal, (PersistedGoal{u"club"_qs, -9.0, u"keep the kicks"_qs}));
    EXPECT_TRUE(contents.audio.startsWith("RIFF"));
    EXPECT_FALSE(contents.audio.contains("LIST")); // no tags in the audio block

    // Something else is open in between.
    ASSERT_TRUE(apptest::openAndSettle(
        state, apptest::writeTestWav("other.wav", testaudio::clicks(90.0, kRate, 30 * kRate, 1))));
    // The file open at this point is 30 s long, mono and at 90 BPM, so a length, channel count or
    // tempo left over from it would fail the checks that follow.
    ASSERT_TRUE(apptest::started(state.projects().open(path)));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(banner(), QString());
    EXPECT_EQ(engineChannels(state), loudMix()); // bit-exact, above full scale included
    EXPECT_EQ(state.document().audio(), (AudioInfo{kRate, 2, 20.0}));
    EXPECT_EQ(state.document().sourceURL(), path);
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{kFrames, 2 * kRate, 300.0}));
    EXPECT_EQ(state.view().selection(), (WaveformSelection{3 * kRate, kRate}));
    EXPECT_EQ(state.view().editCursorFrame(), 5 * kRate);
    // The player is placed at the restored edit cursor, frame 220,500, and not at the start of the
    // track.
    EXPECT_EQ(state.playback().playheadFrame(), 5 * kRate);
    goal.targetPeakDbfs.reset(); // the peak target is not saved
    EXPECT_EQ(state.agentChoices().goal(), goal);
    EXPECT_EQ(state.document().trackMetadata(), tags);
    // Every field but the id, which a decoded flag gets afresh; the noise judgement included.
    QList<MixIssue> reopened = state.mixCheck().mixIssues();
    // Stops the test on a wrong count, which keeps the index into flags in range. Flags are paired
    // by position, so their order has to survive as well.
    ASSERT_EQ(reopened.size(), 2);
    for (qsizetype i = 0; i < reopened.size(); ++i) reopened[i].id = flags[i].id;
    EXPECT_EQ(reopened, flags);
    // Compared with the revision the audio has after opening, not with the number from before the
    // save: the file records that the scan was current, and opening ties that to the new revision.
    EXPECT_EQ(state.mixCheck().mixScanRevision(),
              state.document().waveformRevision()); // saved while current
    EXPECT_TRUE(state.edits().waveformUndoStack().isEmpty());
    ASSERT_TRUE(state.document().waveform());
    EXPECT_EQ(state.playback().totalFrames(), kFrames);
    // The analysis belongs to the project's audio, not to the file open before it.
    EXPECT_NEAR(state.analysis().bpm(), 120.0, 1.0);
    // The copy's name is built from the project's file name without its suffix, here “night”,
    // behind a varying prefix.
    EXPECT_EQ(workingFiles(u"*-project-night.wav"_qs).size(), 1);
    // The engine read the audio inside the project; the working copy is that block as it is.
    ASSERT_TRUE(state.opening().stagedSessionURL());
    EXPECT_EQ(readBytes(*state.opening().stagedSessionURL()), contents.audio);
}

// The file is encoded directly, not saved from a state, because a state would not hold such
// values. Its audio is one second long, 44,100 frames, and that is the limit the numbers are held
// to.
TEST_F(Projects, NumbersTheAudioCannotHoldAreHeldOrDropped) {
    const std::string wav = apptest::writeTestWav("short.wav", testaudio::noise(0.3, kRate, 2));
    ProjectMetadata m;
    m.goal.target = u"loudest"_qs; // names no target
    m.goal.targetLUFS = 1e308;
    m.editCursorFrame = -500;
    // A start and a scale, without a length, which comes from the audio. The scale of 1e300 is
    // held to 44,100 frames per pixel, the whole track in one pixel, and the start of 2^62 to 0.
    m.viewport = {int64_t(1) << 62, 1e300};
    // The start at frame 22,050 fits and is kept; the end is pulled back to the last possible
    // frame position, 44,100.
    m.selection = PersistedSelection{kRate / 2, 9'000'000'000'000};
    // Of the five flags the first alone fits the one second of audio. The others start before
    // zero, end at 1e300, lie wholly past the end, or end before they start. Flags are dropped
    // rather than trimmed, hence the four in the log line checked below.
    m.mixCheck = PersistedMixCheck{json::array({{{"kind", "gap"}, {"start", 0.1}, {"end", 0.2}},
                                                {{"kind", "gap"}, {"start", -1.0}, {"end", 0.2}},
                                                {{"kind", "gap"}, {"start", 0.5}, {"end", 1e300}},
                                                {{"kind", "gap"}, {"start", 50.0}, {"end", 51.0}},
                                                {{"kind", "gap"}, {"start", 0.8}, {"end", 0.3}}}),
                                   true};
    const auto bytes = ProjectFile::encode(m, wavBytes(wav));
    ASSERT_TRUE(bytes);
    const QString path = projectPath(u"odd.mdproj"_qs);
    ASSERT_TRUE(writeBytes(path, *bytes));
    // The log may already hold lines from earlier work, so the count is taken right before opening
    // and just the lines added after it are searched.
    const qsizetype logBefore = apptest::logLines().size();

    ASSERT_TRUE(apptest::started(state.projects().open(path)));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(banner(), QString());
    EXPECT_EQ(state.view().viewport(), (WaveformViewport{kRate, 0, double(kRate)}));
    EXPECT_EQ(state.view().selection(), (WaveformSelection{kRate / 2, kRate}));
    EXPECT_EQ(state.view().editCursorFrame(), 0);
    // A target name that is not recognised does not fail the open; the goal becomes streaming.
    EXPECT_EQ(state.agentChoices().goal().target, AgentGoal::Target::streaming);
    EXPECT_EQ(state.agentChoices().goal().targetLUFS, 0.0); // the loudest target a user can set
    ASSERT_EQ(state.mixCheck().mixIssues().size(), 1);
    EXPECT_EQ(state.mixCheck().mixIssues()[0].start, 0.1);
    const QString log = apptest::newLogLines(logBefore).join(u'\n');
    EXPECT_TRUE(log.contains(u"dropped 4 project flag(s)"_qs)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"project view held to the audio"_qs));
    EXPECT_TRUE(log.contains(u"project selection held to the audio"_qs));
    EXPECT_TRUE(log.contains(u"project loudness target held to 0 LUFS"_qs));
}

TEST_F(Projects, ABrokenProjectLeavesTheOpenAudioAndItsStateAlone) {
    QList<MixIssue> flags{MixIssue{QUuid::createUuid(), MixIssueKind::gap, 1.0, 2.0, 0.9, {}}};
    seedMixCheck(state).setMixIssues(flags);
    state.view().setSelection(WaveformSelection{10, 20});
    const QString good = projectPath(u"good.mdproj"_qs);
    // A valid project is saved first, and the damaged ones are cut from its bytes, so each differs
    // from a good file by the one fault its case names.
    state.projects().save(good);
    ASSERT_TRUE(idle(state));
    const QByteArray file = readBytes(good);
    // The head is 16 bytes, with the metadata length as a little-endian 32-bit number at offset
    // 12. The JSON follows at offset 16 and the audio at 16 + n.
    const uint32_t n = qFromLittleEndian<quint32>(file.constData() + 12);

    // Removing a key shortens the JSON, so the length at offset 12 is rewritten to match. With the
    // old length the parser would be handed the first audio bytes too, and the case would fail for
    // that reason instead of the missing kind.
    json badFlag = json::parse(file.mid(16, n).toStdString());
    badFlag["mixCheck"]["flags"][0].erase("kind");
    const std::string badText = badFlag.dump();
    QByteArray badFlagFile = file.left(16) + QByteArray::fromStdString(badText) + file.mid(16 + n);
    qToLittleEndian<quint32>(uint32_t(badText.size()), badFlagFile.data() + 12);

    // An empty banner marks the case whose message ends in the JSON parser's own words; for that
    // one just the beginning is compared.
    struct Case {
        const char* name;
        QByteArray bytes;
        QString banner;
    } cases[] = {
        {"truncated header", file.left(10), u"open: project file is truncated"_qs},
        {"truncated metadata", file.left(20), u"open: project file is truncated"_qs},
        {"not a project", QByteArray("RIFF0000WAVEfmt somewhere"),
         u"open: file is not a Morrowdale project"_qs},
        {"no audio", file.left(16 + n), u"open: the project holds no audio"_qs},
        // A copy that stopped halfway: 10 s of the 20 s the audio's header declares.
        {"audio cut in half", file.left(16 + n + (file.size() - 16 - n) / 2),
         u"open: the project's audio is cut short: the file holds 10.0 s of the 20.0 s it "
         u"declares; the last 10.0 s are missing"_qs},
        {"bad flag", badFlagFile, {}},
    };
    for (const Case& c : cases) {
        const QString path = projectPath(u"broken.mdproj"_qs);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        // Cleared before each case because two cases in a row expect the same text: the banner
        // left by the truncated header would otherwise let the truncated metadata pass without an
        // error of its own.
        state.publisher().setLastError(std::nullopt);
        ASSERT_TRUE(apptest::started(state.projects().open(path)));
        ASSERT_TRUE(apptest::settle(state));
        if (c.banner.isEmpty())
            EXPECT_TRUE(banner().startsWith(u"open: project metadata could not be parsed: "_qs))
                << c.name << ": " << banner().toStdString();
        else
            EXPECT_EQ(banner(), c.banner) << c.name;
        // Called for the path it returns, the one SetUp opened.
        EXPECT_EQ(state.document().sourceURL(),
                  QString::fromStdString(apptest::writeTestWav("loud.wav", loudMix())))
            << c.name;
        EXPECT_EQ(state.mixCheck().mixIssues(), flags) << c.name;
        EXPECT_EQ(state.view().selection(), (WaveformSelection{10, 20})) << c.name;
        EXPECT_EQ(state.view().viewport().totalFrames, kFrames) << c.name;
    }
    EXPECT_EQ(engineChannels(state), loudMix());
    // A refused project must not leave a working copy of its audio, including the case where the
    // audio is there but cut short.
    EXPECT_TRUE(workingFiles(u"*-project-broken*"_qs).isEmpty());
}

// A project whose audio does not decode is found out before anything of the open mix goes: the
// engine, the flags, the selection, the undo history and the agent stay as they were.
TEST_F(Projects, AProjectWhoseAudioDoesNotDecodeKeepsTheOpenMix) {
    // Cutting the first second leaves 837,900 frames, an undo entry and unsaved edits, so the
    // failed open has something to lose.
    state.view().setSelection(WaveformSelection{0, kRate});
    state.edits().cutSelection();
    ASSERT_TRUE(idle(state));
    ASSERT_EQ(state.edits().waveformUndoStack().size(), 1);
    // Set once the cut has ended, so that nothing the cut does to flags can enter the later
    // comparison.
    const QList<MixIssue> flags{
        MixIssue{QUuid::createUuid(), MixIssueKind::gap, 1.0, 2.0, 0.9, {}}};
    seedMixCheck(state).setMixIssues(flags);
    const auto undo = state.edits().waveformUndoStack();
    const auto source = state.document().sourceURL();
    const auto before = engineChannels(state);
    const AgentState agent = state.publisher().state();

    ProjectMetadata m;
    // The project asks for a goal the open state does not have, so metadata applied before the
    // audio was decoded would show up in the goal check at the end.
    m.goal.target = u"club"_qs;
    // The metadata is valid and only the audio block is bad, which takes the open past parsing to
    // the decode step. The length of 24 is passed because the literal contains zero bytes, at the
    // first of which a plain C string would end.
    const auto bytes = ProjectFile::encode(m, QByteArray("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
    ASSERT_TRUE(bytes);
    const QString path = projectPath(u"undecodable.mdproj"_qs);
    ASSERT_TRUE(writeBytes(path, *bytes));
    const Outcome<> opened = apptest::finished(state.projects().open(path));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_TRUE(opened.isFailed());
    EXPECT_TRUE(banner().startsWith(u"open project decode: "_qs)) << banner().toStdString();
    EXPECT_EQ(opened.text(), banner());
    EXPECT_EQ(state.publisher().state(), agent);
    EXPECT_EQ(state.document().sourceURL(), source);
    EXPECT_EQ(state.view().viewport().totalFrames, kFrames - kRate);
    EXPECT_EQ(state.edits().waveformUndoStack(), undo);
    EXPECT_EQ(state.mixCheck().mixIssues(), flags);
    EXPECT_NE(state.agentChoices().goal().target, AgentGoal::Target::club);
    EXPECT_EQ(engineChannels(state), before);
    EXPECT_TRUE(state.edits().hasUnsavedEdits());
}

// A sparse project (a second of sound, then a hole to 200 s) opens into a working copy that is
// sparse too: the hole is not written out as zeros.
TEST_F(Projects, ASparseProjectOpensIntoASparseWorkingCopy) {
    constexpr int64_t kSparseFrames = int64_t(200) * kRate;
    ProjectMetadata m;
    const auto head = ProjectFile::encodeHeader(m);
    ASSERT_TRUE(head);
    // The WAV header declares all 200 s, 8,820,000 frames, though one second of samples is written
    // after it. The file is then stretched to the declared size, so it is not refused as cut
    // short.
    QByteArray start = *head + *floatWavHeader(2, kRate, uint64_t(kSparseFrames));
    // Samples go in frame by frame, one 4-byte float per channel, which makes 352,800 bytes for
    // the second of sound.
    for (int64_t i = 0; i < kRate; ++i)
        for (const auto& channel : loudMix())
            start.append(reinterpret_cast<const char*>(&channel[size_t(i)]), 4);
    const QString path = projectPath(u"sparse.mdproj"_qs);
    ASSERT_TRUE(writeBytes(path, start));
    // The head, the 58 bytes of the WAV header and 70,560,000 bytes of samples.
    const qint64 fileSize = head->size() + 58 + kSparseFrames * 2 * 4;
    // Growing a file this way writes no data: the new part reads as zeros, and a file system that
    // supports holes gives it no blocks.
    ASSERT_TRUE(QFile::resize(path, fileSize));
    struct stat project {};
    ASSERT_EQ(::stat(qPrintable(path), &project), 0);
    // st_blocks counts units of 512 bytes. If the project itself took up its full size on disk,
    // the comparison with the copy's blocks below would mean nothing, so the test stops here.
    ASSERT_LT(project.st_blocks * 512, fileSize / 8) << "the file system keeps no holes";

    const Outcome<> opened = apptest::finished(state.projects().open(path));
    ASSERT_TRUE(apptest::settle(state));
    ASSERT_TRUE(opened.isDone()) << opened.text().toStdString();
    EXPECT_EQ(state.view().viewport().totalFrames, kSparseFrames);
    const QStringList copies = workingFiles(u"*-project-sparse*"_qs);
    ASSERT_EQ(copies.size(), 1);
    struct stat copy {};
    const QString copyPath = ensureProcessWorkingDir().value() + u"/"_qs + copies.first();
    ASSERT_EQ(::stat(qPrintable(copyPath), &copy), 0);
    // st_size is the logical length with the hole included: the copy holds the whole audio block
    // without the project's head.
    EXPECT_EQ(copy.st_size, fileSize - head->size());
    // The data and a little for the file system's own records; the hole not at all.
    EXPECT_LE(copy.st_blocks, project.st_blocks + 64) << copy.st_blocks * 512 << " bytes on disk";
    // Byte for byte the project's audio block: the sound, then silence.
    EXPECT_TRUE(readBytes(copyPath) == readBytes(path).mid(head->size()));
}

TEST_F(Projects, OlderProjectsWithTwentyFourBitAudioStillOpen) {
    const std::string wav =
        apptest::writeTestWav("pcm24.wav", testaudio::sine(440, 0.5, kRate, kRate, 2));
    // The first call provides the path; this one writes the same tone over that file as 24-bit
    // integers.
    testaudio::writeWav(wav, testaudio::sine(440, 0.5, kRate, kRate, 2), kRate,
                        testaudio::WavFormat::Pcm24);
    ProjectMetadata m;
    m.goal.target = u"broadcast"_qs;
    m.viewport = {0, 0.25};
    const auto bytes = ProjectFile::encode(m, wavBytes(wav));
    const QString path = projectPath(u"old.qbproj"_qs);
    ASSERT_TRUE(writeBytes(path, *bytes));
    ASSERT_TRUE(apptest::started(state.projects().open(path)));
    ASSERT_TRUE(apptest::settle(state));
    EXPECT_EQ(banner(), QString());
    EXPECT_EQ(state.document().audio(), (AudioInfo{kRate, 2, 1.0}));
    // The stored 0.25 frames per pixel is raised to 1.0, so a pixel never covers less than one
    // frame.
    EXPECT_EQ(state.view().viewport().framesPerPixel, 1.0);
    EXPECT_EQ(state.agentChoices().goal().target, AgentGoal::Target::broadcast);
    // This metadata has no mix check, so the audio counts as never scanned: revision -1 and no
    // flags.
    EXPECT_EQ(state.mixCheck().mixScanRevision(), -1);
    EXPECT_TRUE(state.mixCheck().mixIssues().isEmpty());
}

// The file is the header and metadata, then the audio as a float WAV of the samples as they
// stand, interleaved: the layout stored projects have. Heads of a few lengths put the writer's
// piece boundaries inside frames and inside samples.
TEST_F(Projects, SavedFileIsTheHeadThenTheAudioAsAFloatWav) {
    // The expected block is built from the generated samples, not read back from the engine, so an
    // error shared by saving and opening cannot hide. It comes to 7,056,058 bytes.
    QByteArray audio = *floatWavHeader(2, kRate, uint64_t(kFrames));
    for (int64_t i = 0; i < kFrames; ++i)
        for (const auto& channel : loudMix())
            audio.append(reinterpret_cast<const char*>(&channel[size_t(i)]), 4);
    // Each added exclamation mark makes the JSON one byte longer and so moves the start of the
    // audio by one byte against the 4-byte samples.
    for (const QString& notes : {u""_qs, u"!"_qs, u"!!"_qs, u"!!!"_qs}) {
        SCOPED_TRACE(notes.toStdString());
        AgentGoal goal;
        goal.notes = notes;
        state.agentChoices().setGoal(goal);
        const QString path = projectPath(u"layout.mdproj"_qs);
        state.projects().save(path);
        ASSERT_TRUE(idle(state));
        ASSERT_EQ(banner(), QString());
        const QByteArray file = readBytes(path);
        const auto length = ProjectFile::metadataLength(file.left(ProjectFile::kHeaderSize));
        ASSERT_TRUE(length);
        const qsizetype head = qsizetype(ProjectFile::kHeaderSize + *length);
        // Finding this pass's notes shows that the save replaced the file of the pass before at
        // the same path.
        EXPECT_TRUE(file.mid(ProjectFile::kHeaderSize, *length).contains(notes.toUtf8()));
        // An exact size rules out padding between the parts and leftover bytes at the end.
        EXPECT_EQ(file.size(), head + audio.size());
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message instead of
        // megabytes of samples.
        EXPECT_TRUE(file.mid(head) == audio) << "the audio differs from the stored layout";
    }
}

TEST_F(Projects, FailedOrRefusedSavesLeaveNothingBehind) {
    state.projects().save(u"/nonexistent-folder/x.mdproj"_qs);
    ASSERT_TRUE(idle(state));
    EXPECT_TRUE(banner().startsWith(u"save: "_qs)) << banner().toStdString();
    EXPECT_FALSE(QFile::exists(u"/nonexistent-folder/x.mdproj"_qs));

    // The hold keeps the busy gate taken until it goes out of scope at the end of the test, so the
    // save below meets a gate that is in use.
    const auto hold =
        state.document().busyGate().take(AudioBusyState::applying(u"Cutting selection…"_qs));
    ASSERT_TRUE(hold);
    const QString path = projectPath(u"busy.mdproj"_qs);
    state.projects().save(path);
    // settle() waits for running flows and does not look at the gate, so it can succeed while the
    // test still holds it.
    ASSERT_TRUE(apptest::settle(state));
    // A refused save answers with the busy toast, whereas a save that was tried and failed sets
    // the error banner, as above.
    EXPECT_EQ(state.publisher().toast(), BusyGate::kBusyMessage);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(ProjectNames, DefaultFileNames) {
    AppEnvironment state{apptest::environment()};
    EXPECT_EQ(state.projects().defaultFileName(), u"morrowdale-project.mdproj"_qs);
    // Sets the source path without opening a file. Just the last suffix is replaced, so the dot
    // inside “My Set.final” stays.
    seed(state).setSourceURL(u"/music/My Set.final.wav"_qs);
    EXPECT_EQ(state.projects().defaultFileName(), u"My Set.final.mdproj"_qs);
}
