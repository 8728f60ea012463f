// The transport bar's readouts and controls over the real state and player, the time field's
// commit rules and the copyable timecode.
#include "app_environment_fixture.h"
#include "support/ui_test_support.h"

#include "agent/agent_state_publisher.h"
#include "core/notices.h"
#include "host/track_analysis.h"
#include "playback/playback_engine.h"
#include "shell/transport_binding.h"
#include "support/event_waits.h"
#include "support/state_access.h"
#include "waveform/copyable_timecode.h"
#include "waveform/time_field.h"
#include "waveform/transport_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QVBoxLayout>

using namespace morrowdale;
using namespace morrowdale::waveform;

namespace {

// The order of the members matters: each is built from references to those above it, and C++
// destroys them in reverse, so the bar goes before the host, the locks and the environment it
// uses.
struct TransportFixture : ::testing::Test {
    AppEnvironment env{apptest::environment()};
    TransportBinding locks{env.publisher(), env.audition(), env.mixCheck()};
    TransportHost host{env.view(), locks};
    TransportBar bar{env.document(), env.analysis(), host, env.playback(), env.notices()};

    void SetUp() override {
        bar.resize(900, 30);
        // The bar has to be shown, because isVisible() is false for every child of a hidden parent
        // and the visibility checks would mean nothing.
        bar.show();
    }
    // Runs before the members are destroyed, so work still under way ends while the bar and the
    // environment exist.
    void TearDown() override { apptest::settle(env); }
    QString text(const char* name) {
        return uitest::find<QLabel>(&bar, QString::fromLatin1(name))->text();
    }
    TransportChip* chip(const char* name) {
        return uitest::find<TransportChip>(&bar, QString::fromLatin1(name));
    }
    // A loaded player of `seconds` at `rate`, without the engine.
    void loadPlayer(double seconds, uint32_t rate = 44100) {
        // The product is cut to whole frames: 4000 s at 44100 make 176,400,000. A failed
        // allocation ends this helper through ASSERT_TRUE before the value is taken.
        const auto frames = int64_t(seconds * rate);
        auto audio = PreparedPlayback::allocate(2, frames, double(rate));
        ASSERT_TRUE(audio.ok());
        env.playback().load(std::move(audio).value());
    }
};

} // namespace

TEST_F(TransportFixture, WithoutAudio) {
    EXPECT_EQ(text("quillbarrow.transport.timecode"), u"00:00.000"_qs);
    EXPECT_EQ(text("quillbarrow.transport.total"), u"/ 00:00.000"_qs);
    EXPECT_EQ(chip("quillbarrow.transport.bpm")->text(), u"-- BPM"_qs);
    EXPECT_TRUE(chip("quillbarrow.transport.bpm")->isDimmed());
    EXPECT_EQ(chip("quillbarrow.transport.bpm")->toolTip(), u"Tempo unavailable — load a track"_qs);
    EXPECT_EQ(chip("quillbarrow.transport.key")->text(), u"— · —"_qs);
    EXPECT_TRUE(chip("quillbarrow.transport.key")->isDimmed());
    EXPECT_FALSE(uitest::find(&bar, u"quillbarrow.transport.barStart"_qs)->isVisible());
    EXPECT_FALSE(uitest::find(&bar, u"quillbarrow.transport.selectionReadout"_qs)->isVisible());
}

TEST_F(TransportFixture, TimesTempoAndKeyFollowThePlayhead) {
    // 4000 s are 1 h, 6 min and 40 s, so the total has an hour part while the playhead at 75.25 s
    // has none.
    loadPlayer(4000);
    env.playback().seek(int64_t(75.25 * 44100));
    EXPECT_EQ(text("quillbarrow.transport.timecode"), u"01:15.250"_qs);
    EXPECT_EQ(text("quillbarrow.transport.total"), u"/ 1:06:40.000"_qs);

    // The grid's tempo inside its range (both ends included), the detected one outside it.
    BeatGrid grid;
    grid.bpm = 127.5;
    grid.valid = true;
    grid.sampleRate = 44100;
    // The range ends on the playhead's own frame, 75.25 x 44100 = 3,318,525, to test the inclusive
    // end. The seek one frame further, to 3,318,526, leaves the grid.
    grid.range = {0, int64_t(75.25 * 44100)};
    seed(env).setBeatGrid(grid);
    // The zone spans the whole track, so a detected tempo lies under the playhead where the grid
    // stops. Its different value, 126 against 127.5, shows which source the chip reads.
    env.analysis().setBpmZones({{0, int64_t(4000) * 44100, 126.0}});
    bar.refresh();
    EXPECT_EQ(chip("quillbarrow.transport.bpm")->text(), u"127.50 BPM"_qs);
    EXPECT_TRUE(uitest::find(&bar, u"quillbarrow.transport.barStart"_qs)->isVisible());
    env.playback().seek(int64_t(75.25 * 44100) + 1);
    EXPECT_EQ(chip("quillbarrow.transport.bpm")->text(), u"126 BPM"_qs);
    EXPECT_EQ(chip("quillbarrow.transport.bpm")->toolTip(),
              u"Detected tempo at playhead — zoom in for the beat grid"_qs);
}

TEST_F(TransportFixture, TheTotalShowsTheLengthBeforeThePlayerHasTheAudio) {
    // A player that has not taken the audio over yet, beside the state that already shows it.
    PlaybackEngine notYetLoaded;
    // A second bar over the same document but with an empty player, so the length it shows can
    // come from the document alone.
    TransportBar late{env.document(), env.analysis(), host, notYetLoaded, env.notices()};
    late.resize(900, 30);
    late.show();
    // 48000 x 75 / 2 = 1,800,000 frames, which at 48000 per second last 37.5 s.
    const std::string path =
        apptest::writeTestWav("total.wav", testaudio::sine(440, 0.5, 48000, 48000 * 75 / 2), 48000);
    env.opening().open(QString::fromStdString(path));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.document().audio().has_value(); }));
    EXPECT_EQ(uitest::find<QLabel>(&late, u"quillbarrow.transport.total"_qs)->text(),
              u"/ 00:37.500"_qs);
    // Lets the rest of the opening finish while the second bar and its player are still alive.
    apptest::settle(env);
}

TEST_F(TransportFixture, TheGridHelpNamesTheAltKey) {
    loadPlayer(60);
    BeatGrid grid;
    grid.bpm = 128;
    grid.valid = true;
    grid.sampleRate = 44100;
    // The grid covers the player's full 60 s, so the playhead at the start lies inside it and the
    // chip gives the grid's help, not that of a detected tempo.
    grid.range = {0, 60 * 44100};
    seed(env).setBeatGrid(grid);
    const QString help = chip("quillbarrow.transport.bpm")->toolTip();
    EXPECT_TRUE(help.contains(u"Alt-click a beat to make it bar 1 / phrase 1."_qs))
        << help.toStdString();
    EXPECT_FALSE(help.contains(u"⌥"_qs));
}

TEST_F(TransportFixture, SelectionGroupAndItsButtons) {
    loadPlayer(600);
    // The selection runs from 90 s back to 30 s; the readout must still give the earlier time
    // first.
    env.view().setSelection(
        WaveformSelection{int64_t(90 * 44100), int64_t(30 * 44100)}); // reversed
    QWidget* readout = uitest::find(&bar, u"quillbarrow.transport.selectionReadout"_qs);
    ASSERT_TRUE(readout->isVisible());
    const auto parts = readout->findChildren<QLabel*>();
    ASSERT_EQ(parts.size(), 3);
    // findChildren lists the labels in the order they became children, not from left to right, so
    // they are joined as 0, 2, 1.
    EXPECT_EQ(parts[0]->text() + parts[2]->text() + parts[1]->text(), u"0:30–1:30"_qs);
    // Clear stays enabled during audio work; Splice out does not, except while a plan refreshes.
    bar.setSpliceAvailable(true);
    auto* clear = uitest::find<QToolButton>(&bar, u"quillbarrow.transport.selectionClear"_qs);
    auto* splice = uitest::find<QPushButton>(&bar, u"quillbarrow.splice.out"_qs);
    // The hold sits in an optional so that reset() can give the gate back in the middle of the
    // test, before the next busy state is shown.
    std::optional<Outcome<BusyGate::Hold>> exporting(
        env.document().busyGate().take(AudioBusyState::exporting(0.2)));
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_FALSE(splice->isEnabled());
    exporting.reset();
    env.document().busyGate().showAgentState(AudioBusyState::refreshingPlan(), false);
    EXPECT_TRUE(splice->isEnabled());
    env.publisher().setState(agent_state::ApplyingTool{});
    EXPECT_FALSE(clear->isEnabled());
    // The agent goes back to idle before the click, because click() on a disabled button does
    // nothing and the selection would stay.
    env.publisher().setState(agent_state::Idle{});
    env.document().busyGate().showAgentState(AudioBusyState::idle(), false);
    clear->click();
    EXPECT_EQ(env.view().selection(), std::nullopt);
    EXPECT_FALSE(readout->isVisible());
    // A selection with equal ends shows no group.
    env.view().setSelection(WaveformSelection{100, 100});
    EXPECT_FALSE(readout->isVisible());
}

// On a column too narrow for the whole row, the selection group takes a second line instead of
// squeezing the readout and "Splice out…"; on a wide one the bar stays one line.
TEST_F(TransportFixture, ANarrowBarMovesTheSelectionGroupToASecondLine) {
    loadPlayer(600);
    bar.setSpliceAvailable(true);
    bar.setEffectsAvailable(true);
    env.view().setSelection(WaveformSelection{int64_t(5 * 44100), int64_t(12 * 44100)});
    auto* splice = uitest::find<QPushButton>(&bar, u"quillbarrow.splice.out"_qs);
    auto* timecode = uitest::find(&bar, u"quillbarrow.transport.timecode"_qs);
    auto* fit = uitest::find(&bar, u"quillbarrow.transport.fit"_qs);
    // In a column, as in the window: the bar takes the column's width, whatever its row needs.
    QWidget column;
    auto* columnLayout = new QVBoxLayout(&column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    // addWidget makes the column the parent of the bar, which is a member of the fixture.
    columnLayout->addWidget(&bar);
    columnLayout->addStretch(1);
    column.show();
    // The column would delete the bar as its child, and the fixture would then destroy it again.
    // The guard is declared after the column, so it runs first and takes the bar out, also when a
    // check ends the test early.
    const auto giveBack = qScopeGuard([this] { bar.setParent(nullptr); });
    for (const int width : {1200, 480}) {
        SCOPED_TRACE(width);
        column.resize(width, 200);
        // The new width reaches the children through posted layout events, so these are delivered
        // before a position is read.
        QApplication::processEvents();
        const bool oneLine = width == 1200;
        // Both points are mapped into the bar: the button counts as on the second line when its
        // top lies below the bottom edge of the timecode.
        EXPECT_EQ(splice->mapTo(&bar, QPoint(0, 0)).y() >
                      timecode->mapTo(&bar, QPoint(0, timecode->height())).y(),
                  !oneLine);
        EXPECT_GE(splice->width(), splice->sizeHint().width());
        EXPECT_LE(fit->geometry().right(), width);
        EXPECT_LE(splice->mapTo(&bar, QPoint(splice->width(), 0)).x(), width);
    }
    // Clearing the selection gives the second line back.
    env.view().setSelection(std::nullopt);
    QApplication::processEvents();
    // Back on one line, the bar needs no more than the height of a button and 2 pixels.
    EXPECT_LE(bar.sizeHint().height(), fit->height() + 2);
}

TEST_F(TransportFixture, HomeKeepsPlayingFromTheStartAndPlayToggles) {
    loadPlayer(60);
    env.playback().seek(44100 * 30);
    // The cursor starts away from 0, so the check after Home shows that the button moved it as
    // well as the playhead.
    env.view().setEditCursorFrame(44100 * 30);
    auto* play = uitest::find<QToolButton>(&bar, u"quillbarrow.transport.play"_qs);
    play->click();
    ASSERT_TRUE(env.playback().isPlaying());
    uitest::find<QToolButton>(&bar, u"quillbarrow.transport.home"_qs)->click();
    EXPECT_TRUE(env.playback().isPlaying());
    // Playback goes on after the jump, so the playhead may already have left frame 0; less than
    // 44100 frames means within the first second. The edit cursor does not run along and must be
    // exactly 0.
    EXPECT_LT(env.playback().playheadFrame(), 44100);
    EXPECT_EQ(env.view().editCursorFrame(), 0);
    play->click();
    EXPECT_FALSE(env.playback().isPlaying());
}

TEST(TimeField, CommitsParsedTextAndRestoresTheValueOtherwise) {
    QWidget host;
    auto& field = *new TimeField(u"Start"_qs, 90, &host);
    std::vector<double> edits;
    QObject::connect(&field, &TimeField::secondsEdited, [&](double s) { edits.push_back(s); });
    field.setSeconds(12.5);
    EXPECT_EQ(field.text(), u"0:12.500"_qs);
    field.setText(u"abc"_qs);
    field.commit();
    // Text that cannot be parsed brings the last value back and emits nothing.
    EXPECT_EQ(field.seconds(), 12.5);
    EXPECT_EQ(field.text(), u"0:12.500"_qs);
    EXPECT_TRUE(edits.empty());
    field.setText(u"1:05,5"_qs);
    field.commit();
    // The comma counts as a decimal point: 60 + 5.5 = 65.5, reported once.
    EXPECT_EQ(edits, (std::vector<double>{65.5}));
    field.setText(u"-1:30"_qs);
    field.commit();
    // "-1:30" does parse, as -90, but the field holds no negative time and settles on 0.
    EXPECT_EQ(field.seconds(), 0.0);
    EXPECT_EQ(field.text(), u"0:00.000"_qs);

    // While the user types, an outside change leaves the text alone; leaving the field commits.
    QLineEdit other(&host);
    host.show();
    // Qt gives keyboard focus within the active window, so the host is activated before the field
    // asks for it. Where the platform refuses, the rest of the test is skipped.
    QApplication::setActiveWindow(&host);
    field.setFocus();
    apptest::drainEvents();
    if (!field.hasFocus()) GTEST_SKIP() << "the platform gives no focus";
    field.setText(u"2:00"_qs);
    field.setSeconds(7);
    EXPECT_EQ(field.text(), u"2:00"_qs);
    other.setFocus();
    apptest::drainEvents();
    // Losing the focus commits the typed 2:00 as 120 s; the 7 set from outside in the meantime is
    // overridden.
    EXPECT_EQ(field.seconds(), 120.0);
    EXPECT_EQ(field.text(), u"2:00.000"_qs);
}

TEST(CopyableTimecode, CopiesFlashesAndOffersTheAlternate) {
    CopyableTimecode label;
    QString told;
    label.setOnCopied([&](const QString& text) { told = text; });
    label.setTimecode(u"01:15.250"_qs, u"75.250"_qs);
    EXPECT_EQ(label.menuEntries(), (QStringList{u"Copy 01:15.250"_qs, u"Copy 75.250"_qs}));
    EXPECT_EQ(label.toolTip(), u"Double-click to copy 01:15.250; right-click for 75.250 seconds. "
                               "Either pastes into a join field."_qs);
    // The full sequence of a real double-click is sent, with a single click before it, at a point
    // near the label's top left corner.
    uitest::doubleClick(&label, {5, 5});
    EXPECT_EQ(QApplication::clipboard()->text(), u"01:15.250"_qs);
    EXPECT_EQ(told, u"01:15.250"_qs);
    EXPECT_TRUE(label.isFlashing());
    // The flash has to end by itself, with no further call to the label.
    EXPECT_TRUE(apptest::waitUntil([&] { return !label.isFlashing(); }));
    // Without a second text the label drops the earlier alternate: one menu entry remains and the
    // tooltip no longer mentions the right-click.
    label.setTimecode(u"0:30"_qs);
    EXPECT_EQ(label.menuEntries(), QStringList{u"Copy 0:30"_qs});
    EXPECT_EQ(label.toolTip(), u"Double-click to copy 0:30"_qs);
}
