// The studio state without the engine: its timeline geometry from the worked examples, the edits
// the controls hand over (the tempo limit, A's source start), the view operations (selection,
// zoom, scroll clamps), the phrase steps, the kick snap and nudges, the private render folder,
// and the preview's follow tick with a scripted player.
#include "studio/studio_state.h"

#include "support/app_test_support.h"
#include "support/event_waits.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace morrowdale;
using Deck = StudioState::Deck;

namespace {

// A player that plays nothing: its position moves only when the test says so.
struct ScriptedPlayer : StudioPlayer {
    struct Script {
        bool openOK = true;
        bool playOK = true;
        double duration = 60.0;
        double position = 0.0;
        bool playing = false;
        int plays = 0;
        QString opened;
        QThread* openThread = nullptr;
        QThread* attachThread = nullptr;
        std::atomic<bool> holdOpen{false}; // open() waits while this is set
    };
    explicit ScriptedPlayer(std::shared_ptr<Script> s) : script(std::move(s)) {}
    bool open(const QString& path) override {
        script->openThread = QThread::currentThread();
        while (script->holdOpen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        script->opened = path;
        return script->openOK;
    }
    void attach() override { script->attachThread = QThread::currentThread(); }
    double duration() const override { return script->duration; }
    double position() const override { return script->position; }
    void setPosition(double s) override { script->position = s; }
    bool play() override {
        ++script->plays;
        script->playing = script->playOK;
        return script->playOK;
    }
    bool isPlaying() const override { return script->playing; }
    void stop() override { script->playing = false; }
    std::shared_ptr<Script> script;
};

std::shared_ptr<ScriptedPlayer::Script> scripted(StudioState& state) {
    auto script = std::make_shared<ScriptedPlayer::Script>();
    state.setPlayerFactory([script] { return std::make_unique<ScriptedPlayer>(script); });
    return script;
}

// Waits for a preview start to finish: the output started, or the start failed.
bool started(QFuture<void> starting) {
    return apptest::waitUntil([&] { return starting.isFinished(); });
}

// The defaults at 120 BPM with A's cue at 100 s.
TransitionSpec at120(double cueA = 100.0) {
    TransitionSpec s;
    s.bpm = 120;
    s.a = {"/a.wav", cueA, 0};
    s.b = {"/b.wav", 30.0, 0};
    return s;
}

StudioTrackInfo track(double bpm, std::vector<double> kicks, std::vector<double> phrases = {}) {
    StudioTrackInfo t;
    t.url = u"/deck.wav"_qs;
    t.bpm = bpm;
    t.duration = 300;
    t.kickTimes = std::move(kicks);
    t.phraseStarts = std::move(phrases);
    return t;
}

} // namespace

TEST(StudioGeometry, NamedPointsTable) {
    struct Case {
        const char* name;
        TransitionSpec spec;
        double e, swap, aEnd, length;
    };
    TransitionSpec early = at120(10.0);
    TransitionSpec started = at120();
    started.aStartSeconds = 120.0; // later than the cue
    TransitionSpec fromSource = at120();
    fromSource.aStartSeconds = 90.0;
    TransitionSpec quarter = at120();
    quarter.swapAtPhrase = 0.25;
    const Case cases[] = {
        {"defaults", at120(), 16, 32, 48.5, 64.5},
        {"cue before the lead-in", early, 10, 26, 42.5, 58.5},
        {"source start after the cue", started, 0, 16, 32.5, 48.5},
        {"source start 10 s before", fromSource, 10, 26, 42.5, 58.5},
        {"quarter-phrase swap", quarter, 16, 18, 34.5, 50.5},
    };
    for (const Case& c : cases) {
        StudioState state;
        state.setSpec(c.spec);
        EXPECT_DOUBLE_EQ(state.bEntrySeconds(), c.e) << c.name;
        EXPECT_DOUBLE_EQ(state.swapSeconds(), c.swap) << c.name;
        EXPECT_DOUBLE_EQ(state.aEndSeconds(), c.aEnd) << c.name;
        EXPECT_DOUBLE_EQ(state.timelineLength(), c.length) << c.name;
    }
}

TEST(StudioGeometry, TempoAndSpeedTable) {
    StudioState state;
    TransitionSpec s;
    state.setSpec(s);
    EXPECT_EQ(state.effectiveBPM(), 1.0); // nothing known: a 60-second beat
    EXPECT_EQ(state.deckSpeed(Deck::b), 1.0);
    state.setTrack(Deck::a, track(126.0, {}));
    EXPECT_EQ(state.effectiveBPM(), 126.0);
    s.bpm = 0.5;
    state.setSpec(s);
    EXPECT_EQ(state.effectiveBPM(), 0.5);
    EXPECT_EQ(state.beatSeconds(), 120.0);
    s.bpm = 128;
    state.setSpec(s);
    state.setTrack(Deck::b, track(124.0, {}));
    EXPECT_NEAR(state.deckSpeed(Deck::b), 128.0 / 124.0, 1e-12);
    s.b.bpm = 64; // the transition's own tempo wins over the analysis
    state.setSpec(s);
    EXPECT_EQ(state.deckSpeed(Deck::b), 2.0);
}

// The edits the controls hand over whole: a tempo above the limit is refused with the message,
// "start A at" begins where the lead-in began in A's source (its own tempo counted), and a typed
// start is held within 0 … A's cue.
TEST(StudioEdits, TempoLimitAndSourceStart) {
    StudioState state;
    state.setSpec(at120());
    EXPECT_TRUE(state.setTempo(1000));
    EXPECT_EQ(state.spec().bpm, 1000);
    EXPECT_FALSE(state.message());
    EXPECT_FALSE(state.setTempo(1000.5));
    EXPECT_EQ(state.spec().bpm, 1000);
    EXPECT_EQ(state.message(), u"The tempo must be at most 1000 BPM."_qs);

    struct Case {
        const char* name;
        double cue, deckBPM;
        double start;
    };
    const Case cases[] = {
        {"same tempo", 100, 0, 84},
        {"A slower than the transition", 100, 100, 80.8},
        {"cue inside the lead-in", 10, 0, 0},
    };
    for (const Case& c : cases) {
        TransitionSpec s = at120(c.cue);
        s.leadPhrases = 2;
        s.a.bpm = c.deckBPM;
        state.setSpec(s);
        state.setSourceStart(true);
        ASSERT_TRUE(state.spec().aStartSeconds) << c.name;
        EXPECT_NEAR(*state.spec().aStartSeconds, c.start, 1e-9) << c.name;
        state.setSourceStart(false);
        EXPECT_FALSE(state.spec().aStartSeconds) << c.name;
    }
    state.setSpec(at120());
    for (const auto& [typed, held] : {std::pair{150.0, 100.0}, {-5.0, 0.0}, {42.5, 42.5}}) {
        state.setSourceStartSeconds(typed);
        EXPECT_EQ(state.spec().aStartSeconds, held) << typed;
    }
}

TEST(StudioGeometry, SourceTimesFollowTheEffectiveShift) {
    StudioState state;
    TransitionSpec s = at120();
    s.autoAlign = true;
    s.bShiftSeconds = 0.5; // ignored while automatic alignment is on
    state.setSpec(s);
    EXPECT_DOUBLE_EQ(state.sourceTime(Deck::a, 16), 100);
    EXPECT_DOUBLE_EQ(state.sourceTime(Deck::b, 17), 31);
    StudioRenderResult r;
    r.alignmentMs = 12;
    state.setRender(r, s);
    EXPECT_DOUBLE_EQ(state.effectiveBShift(), -0.012);
    EXPECT_DOUBLE_EQ(state.timelineTime(Deck::b, 31), 17 - 0.012);
    s.autoAlign = false;
    state.setSpec(s);
    EXPECT_DOUBLE_EQ(state.effectiveBShift(), 0.5);
    EXPECT_DOUBLE_EQ(state.sourceTime(Deck::b, 17), 30.5);
}

TEST(StudioGeometry, ListenSectionsTable) {
    const std::tuple<const char*, bool, double, double> table[] = {
        {"entry", true, 14, 32}, {"swap", true, 28, 36.5}, {"exit", true, 32.5, 50.5},
        {"all", true, 0, 64.5},  {"Entry", false, 0, 0},   {"SWAP", false, 0, 0},
    };
    for (const auto& [name, selects, from, to] : table) {
        StudioState state;
        state.setSpec(at120());
        state.selectListenSection(QString::fromUtf8(name));
        ASSERT_EQ(state.selection().has_value(), selects) << name;
        if (!selects) continue;
        EXPECT_DOUBLE_EQ(state.selection()->first, from) << name;
        EXPECT_DOUBLE_EQ(state.selection()->second, to) << name;
        EXPECT_EQ(state.previewEnd(), to);
    }
    // The swap section never starts before B enters.
    StudioState state;
    TransitionSpec quarter = at120();
    quarter.swapAtPhrase = 0.25;
    state.setSpec(quarter);
    state.selectListenSection(u"swap"_qs);
    EXPECT_DOUBLE_EQ(state.selection()->first, 16);
}

TEST(StudioView, SelectionZoomAndScrollClamps) {
    StudioState state;
    state.setSpec(at120()); // 64.5 s
    state.selectRange(-5, 1000);
    EXPECT_EQ(state.selection(), (StudioState::Range{0, 64.5}));
    EXPECT_EQ(state.previewStart(), 0);
    state.selectRange(10, 10);
    state.selectRange(12, 8);
    state.selectRange(std::nan(""), 8);
    EXPECT_EQ(state.selection(), (StudioState::Range{0, 64.5})); // kept

    state.selectRange(20, 20.25); // half a beat
    state.zoomToSelection();
    EXPECT_DOUBLE_EQ(state.visibleSpan(), 1.0);
    EXPECT_DOUBLE_EQ(state.timelineZoom(), 64.5);

    state.setTimelineZoom(0.25);
    EXPECT_EQ(state.timelineZoom(), 1);
    state.setPreviewStart(63);
    state.setTimelineZoom(4);
    EXPECT_DOUBLE_EQ(state.timelineStart(), 64.5 - 64.5 / 4); // right edge at the end
    state.setTimelineStart(1000);
    EXPECT_EQ(state.timelineStart(), 1000);
    EXPECT_DOUBLE_EQ(state.visibleTimelineStart(), 64.5 - 64.5 / 4);

    // A timeline shorter than two beats keeps every zoom at 1.
    TransitionSpec tiny = at120(0);
    tiny.swapAtPhrase = 0;
    tiny.outCurve.phrases = 0;
    tiny.tailPhrases = 0;
    state.setSpec(tiny);
    state.setTimelineZoom(8);
    EXPECT_EQ(state.timelineZoom(), 1);
}

TEST(StudioView, PhraseStepsWalkTheDetectedStarts) {
    StudioState state;
    state.setSpec(at120());
    state.stepPhraseStart(Deck::a, 1); // no track: nothing
    EXPECT_EQ(state.spec().a.phraseStart, 100);
    state.setTrack(Deck::a, track(120, {}, {0, 16, 32, 48}));
    TransitionSpec s = state.spec();
    s.a.phraseStart = 32.2;
    state.setSpec(s);
    state.stepPhraseStart(Deck::a, -1);
    EXPECT_EQ(state.spec().a.phraseStart, 16);
    state.stepPhraseStart(Deck::a, 10);
    EXPECT_EQ(state.spec().a.phraseStart, 48);
    s.a.phraseStart = 24; // half-way: the earlier start counts as nearest
    state.setSpec(s);
    state.stepPhraseStart(Deck::a, 1);
    EXPECT_EQ(state.spec().a.phraseStart, 32);
}

TEST(StudioKickSnap, SnapsNudgesAndReports) {
    StudioState state;
    TransitionSpec s = at120();
    state.setSpec(s);
    // A's kicks on every beat; B's on every bar, a quarter beat early on the timeline.
    std::vector<double> kicksA, kicksB;
    for (int i = 0; i < 200; ++i) kicksA.push_back(100 - 16 + 0.5 * i);
    for (int i = 0; i < 50; ++i) kicksB.push_back(30 - 0.125 + 2.0 * i);
    state.setTrack(Deck::a, track(120, kicksA));
    state.setTrack(Deck::b, track(120, kicksB));
    state.setPreviewStart(20);
    state.snapBToKick(true, 0);
    EXPECT_NEAR(*state.spec().bShiftSeconds, 0.125, 1e-9);
    EXPECT_EQ(state.spec().autoAlign, false);
    EXPECT_EQ(*state.message(), u"B snapped to A’s kick at 20.000 s (+125 ms)."_qs);

    // Moving B again takes the note on where it snapped with it: a reset, a nudge.
    TransitionSpec reset = state.spec();
    reset.bShiftSeconds.reset();
    state.setSpec(reset);
    EXPECT_FALSE(state.message());
    state.snapBToKick(true, 0);
    ASSERT_TRUE(state.message());
    state.setSnapToKicks(false);
    state.nudgeB(0.01);
    EXPECT_FALSE(state.message());
    state.setSnapToKicks(true);
    state.snapBToKick(true, 0);

    // 0.7 beat apart is too far.
    state.snapBToKick(true, 0.125 - 0.35);
    EXPECT_EQ(*state.message(), u"No nearby kick detected. Kept the manual position."_qs);
    EXPECT_NEAR(*state.spec().bShiftSeconds, 0.125 - 0.35, 1e-9);

    // 10 ms nudges stay exact; beat nudges snap.
    state.setMessage(std::nullopt);
    state.nudgeB(0.01);
    EXPECT_NEAR(*state.spec().bShiftSeconds, 0.125 - 0.34, 1e-9);
    EXPECT_FALSE(state.message());
    state.setSnapToKicks(false);
    state.nudgeB(0.5);
    EXPECT_NEAR(*state.spec().bShiftSeconds, 0.125 + 0.16, 1e-9);

    // An automatically aligned B becomes the equal manual shift first.
    s.autoAlign = true;
    state.setSpec(s);
    StudioRenderResult r;
    r.alignmentMs = -20;
    state.setRender(r, s);
    state.nudgeB(0.01);
    EXPECT_NEAR(*state.spec().bShiftSeconds, 0.03, 1e-12);
    EXPECT_EQ(state.spec().autoAlign, false);

    // No kicks: the no-kick message; no analysis: no message.
    state.setTrack(Deck::b, track(120, {}));
    state.snapBToKick(true, 1);
    EXPECT_EQ(*state.message(), u"No nearby kick detected. Kept the manual position."_qs);
    state.setMessage(std::nullopt);
    state.setTrack(Deck::b, std::nullopt);
    state.snapBToKick(true, 2);
    EXPECT_FALSE(state.message());
    EXPECT_EQ(state.spec().bShiftSeconds, 2.0);
}

TEST(StudioRenderFiles, PrivateFolderFreshNamesAndStaleFilesRemoved) {
    const auto first = StudioState::makeRenderURL();
    const auto second = StudioState::makeRenderURL();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const QFileInfo info(*first);
    EXPECT_EQ(info.absolutePath(), QFileInfo(*second).absolutePath());
    EXPECT_TRUE(info.fileName().startsWith(u"transition-"_qs));
    EXPECT_TRUE(info.fileName().endsWith(u".wav"_qs));
    EXPECT_EQ(info.fileName().size(), 11 + 36 + 4);
    struct stat st {};
    ASSERT_EQ(::stat(info.absolutePath().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());

    StudioState state;
    state.setSpec(at120());
    const auto touch = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch(*first) && touch(*second));
    state.adoptRenderFile(*first);
    StudioRenderResult r;
    r.url = *first;
    state.setRender(r, state.spec());
    ASSERT_TRUE(state.currentRender());
    // A newer render replaces the old one, whose file goes.
    state.adoptRenderFile(*second);
    r.url = *second;
    state.setRender(r, state.spec());
    EXPECT_FALSE(QFile::exists(*first));
    // A change of the transition settings makes it stale: its file goes too.
    TransitionSpec changed = state.spec();
    changed.tailPhrases = 3;
    state.setSpec(changed);
    EXPECT_FALSE(state.currentRender());
    EXPECT_FALSE(QFile::exists(*second));
    // A file handed on (to the repairs) or named by a client stays.
    const auto third = StudioState::makeRenderURL();
    ASSERT_TRUE(touch(*third));
    state.adoptRenderFile(*third);
    state.releaseRenderFile(*third);
    r.url = *third;
    state.setRender(r, state.spec());
    changed.tailPhrases = 4;
    state.setSpec(changed);
    EXPECT_TRUE(QFile::exists(*third));
    QFile::remove(*third);
}

TEST(StudioPreview, FollowTickEndsLoopsAndScrolls) {
    StudioState state;
    auto script = scripted(state);
    state.setSpec(at120()); // 64.5 s
    int before = 0;
    state.setBeforePlaying([&] { ++before; });

    ASSERT_TRUE(started(state.startPlayback(u"/r.wav"_qs, 20.0, false, 12.0)));
    EXPECT_EQ(before, 1);
    EXPECT_TRUE(state.playing());
    EXPECT_EQ(script->position, 12.0);
    script->position = 19.0;
    ASSERT_TRUE(apptest::waitUntil([&] { return state.playhead() == 19.0; })); // a follow tick
    EXPECT_TRUE(state.playing());
    EXPECT_EQ(state.playhead(), 19.0);
    script->position = 20.0;
    EXPECT_TRUE(apptest::waitUntil([&] { return !state.playing(); }));

    // Looping restarts at the loop start; toggling the loop stops the preview.
    state.setLoopPreview(true);
    ASSERT_TRUE(started(state.startPlayback(u"/r.wav"_qs, 20.0, false, 12.0)));
    script->position = 21.0;
    EXPECT_TRUE(apptest::waitUntil([&] { return script->position == 12.0; }));
    EXPECT_TRUE(state.playing());
    state.setLoopPreview(true);
    EXPECT_TRUE(state.playing());
    state.setLoopPreview(false);
    EXPECT_FALSE(state.playing());

    // The window follows: span 10 s from 0 → jumps to 7.5 s at a playhead of 9 s.
    state.setTimelineZoomField(6.45);
    state.setTimelineStart(0);
    ASSERT_TRUE(started(state.startPlayback(u"/r.wav"_qs, std::nullopt, false, 0.0)));
    script->position = 9.0;
    EXPECT_TRUE(apptest::waitUntil([&] { return state.timelineStart() == 7.5; }));
    script->position = 63.0;
    EXPECT_TRUE(apptest::waitUntil([&] { return std::abs(state.timelineStart() - 54.5) < 1e-9; }));
    state.stopPreview();

    // A start past the end plays the last tenth; failures leave their messages.
    script->duration = 5.0;
    ASSERT_TRUE(started(state.startPlayback(u"/r.wav"_qs, std::nullopt, false, 30.0)));
    EXPECT_DOUBLE_EQ(script->position, 4.9);
    script->openOK = false;
    ASSERT_TRUE(started(state.startPlayback(u"/gone.wav"_qs, std::nullopt, false, 0.0)));
    EXPECT_EQ(*state.message(), u"Could not play the render."_qs);
    EXPECT_FALSE(state.playing());
    script->openOK = true;
    script->playOK = false;
    ASSERT_TRUE(started(state.startPlayback(u"/r.wav"_qs, std::nullopt, false, 0.0)));
    EXPECT_EQ(*state.message(), u"Could not start playback."_qs);
    EXPECT_FALSE(state.playing());
}

// The file is read on a worker, so the window keeps answering; the output is attached on the GUI
// thread; a stop or another start while the file is read abandons that start.
TEST(StudioPreview, FileIsReadOffTheGuiThread) {
    StudioState state;
    auto script = scripted(state);
    state.setSpec(at120());
    script->holdOpen = true;
    QFuture<void> first = state.startPlayback(u"/r.wav"_qs, std::nullopt, false, 5.0);
    EXPECT_TRUE(state.playing()); // counts as playing while the file is read
    apptest::drainEvents();
    EXPECT_FALSE(first.isFinished());
    state.stopPreview();
    EXPECT_FALSE(state.playing());
    script->holdOpen = false;
    ASSERT_TRUE(started(first));
    EXPECT_NE(script->openThread, QThread::currentThread());
    EXPECT_EQ(script->attachThread, nullptr);
    EXPECT_EQ(script->plays, 0);
    EXPECT_FALSE(state.playing());

    script->holdOpen = true;
    QFuture<void> replaced = state.startPlayback(u"/old.wav"_qs, std::nullopt, false, 5.0);
    apptest::drainEvents();
    script->holdOpen = false;
    ASSERT_TRUE(started(state.startPlayback(u"/new.wav"_qs, std::nullopt, false, 7.0)));
    ASSERT_TRUE(started(replaced));
    EXPECT_EQ(script->attachThread, QThread::currentThread());
    EXPECT_EQ(script->plays, 1);
    EXPECT_EQ(script->position, 7.0);
    EXPECT_TRUE(state.playing());
    state.stopPreview();
}

TEST(StudioPreview, AuditionPlaysFourDeckBeatsAndSpecChangesStop) {
    StudioState state;
    auto script = scripted(state);
    TransitionSpec s = at120();
    s.bpm = 128;
    state.setSpec(s);
    StudioTrackInfo b = track(124, {});
    b.url = u"/b.wav"_qs;
    state.setTrack(Deck::b, b);
    script->duration = 300;
    const double e = state.bEntrySeconds();
    state.setPreviewStart(e + 10);
    ASSERT_TRUE(started(state.auditionDeck(Deck::b)));
    EXPECT_EQ(script->opened, u"/b.wav"_qs);
    const double speed = 128.0 / 124.0;
    EXPECT_NEAR(script->position, 30 + 10 * speed, 1e-9);
    EXPECT_TRUE(state.auditioningSource());
    script->position += speed; // one timeline second later
    ASSERT_TRUE(apptest::waitUntil([&] { return std::abs(state.playhead() - (e + 11)) < 1e-9; }));
    EXPECT_NEAR(state.playhead(), e + 11, 1e-9);
    state.setSpec(state.spec()); // equal: keeps playing
    EXPECT_TRUE(state.playing());
    s.inCurve.toPercent = 85;
    state.setSpec(s);
    EXPECT_FALSE(state.playing());
    EXPECT_FALSE(state.auditioningSource());

    // A cue that maps before B's first sample starts at source 0.
    s.b.phraseStart = 5;
    state.setSpec(s);
    state.setPreviewStart(0);
    ASSERT_TRUE(started(state.auditionDeck(Deck::b)));
    EXPECT_EQ(script->position, 0.0);
}
