// The repair panel as a person uses it, with the real state and engine on a generated DJ mix and
// re-rendered transitions: the empty panel, a repair in each state (queued, matching, ready,
// stale, applied, failed), ticking the review box, auditioning a join with the preview bar,
// applying from the row, Apply all, removing; and the splice card of the mix check with its
// preview bar. Screenshots go to <build>/screenshots.
#include "agent/agent_state_publisher.h"
#include "app_environment_fixture.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/ui/mix_scan_panel.h"
#include "mixcheck/ui/splice_card.h"
#include "mixcheck/ui/transition_preview_bar.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "repair/ui/match_overview.h"
#include "repair/ui/transition_repair_row.h"
#include "repair/ui/transition_repair_view.h"
#include "shell/feature_models.h"
#include "support/event_waits.h"
#include "support/test_files.h"
#include "support/transition_mix.h"
#include "support/ui_test_support.h"
#include "support/window_fixture.h"
#include "theme/app_style.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace morrowdale;
using namespace morrowdale::repairui;
using namespace std::chrono_literals;
using State = TransitionRepairItem::State;

namespace {

constexpr uint32_t kRate = 44100;

// Built on first use and then shared by the tests, so the recordings rendered from it match the
// mix that SetUp opens.
const repairfixture::Mix& mix() {
    static const repairfixture::Mix m = repairfixture::makeMix(kRate, 80.0, 35.0, 42.0);
    return m;
}

using apptest::scaledWav;

// Gives each test a fresh environment with the shared mix open and the repair panel alone in a
// host window. The tests act through the panel's buttons or through the repair session and then
// read the other side, draining events in between so that the rows catch up.
class RepairPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        env_ = std::make_unique<AppEnvironment>(apptest::environment());
        env_->view().setWaveformCanvasWidth(1000.0);
        host_ = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host_.get());
        column->setContentsMargins(16, 16, 16, 16);
        panel_ = new TransitionRepairView(repairModel(*env_), host_.get());
        column->addWidget(panel_);
        column->addStretch(1);
        host_->resize(1000, 760);
        host_->show();
        // Static, so the mix is rendered and written for the first test and its path reused by the
        // later ones.
        static const QString mixFile = scaledWav("panel mix.wav", repairfixture::renderMix(mix()));
        ASSERT_TRUE(apptest::started(env_->opening().open(mixFile)));
        ASSERT_TRUE(apptest::settle(*env_));
        // Opening and settling do not by themselves promise a playable length, and the auditions
        // and play() below need one.
        ASSERT_TRUE(apptest::waitUntil([&] { return env_->playback().totalFrames() > 0; }));
        apptest::drainEvents();
    }
    // The order matters: the audition stops first, then the panel goes while the environment its
    // model was built from still exists, and last the environment's remaining work is allowed to
    // finish.
    void TearDown() override {
        env_->audition().stopTransitionPreview();
        host_.reset();
        apptest::settle(*env_);
    }

    RepairSession& repair() { return env_->repair(); }
    // Returns a copy, so a state change shows only when it is called again. The id must still be
    // in the list.
    TransitionRepairItem item(const QUuid& id) { return repair().item(id).value(); }
    // Searches the current rows by id on each call, so it also works after the panel has rebuilt
    // them. When the row is missing it records a failure without ending the test and returns null.
    TransitionRepairRow* row(const QUuid& id) {
        for (TransitionRepairRow* r : panel_->rows())
            if (r->id() == id) return r;
        ADD_FAILURE() << "no row";
        return nullptr;
    }
    template <typename T = QAbstractButton> T* in(QWidget* root, const QString& name) {
        return uitest::find<T>(root, name);
    }
    // Returns once the item has left the matching state, and for a ready item only when its beats
    // are there too, since the state can turn ready before them. A failed item passes as well, so
    // callers check the outcome themselves. A queued item passes at once.
    void waitMatched(const QUuid& id) {
        ASSERT_TRUE(apptest::waitUntil([&] {
            const auto it = repair().item(id);
            return it && it->state != State::matching && (it->state != State::ready || it->beats);
        })) << TransitionRepairItem::stateName(item(id).state).toStdString()
            << " " << item(id).statusLine().toStdString();
        ASSERT_TRUE(apptest::settle(*env_));
        apptest::drainEvents();
    }
    // The content's height changes with the state of the rows, so the host is fitted to it first;
    // the width then goes back to 1000 and the height is kept at 300 or more.
    void shoot(const QString& name) {
        host_->adjustSize();
        host_->resize(1000, std::max(host_->sizeHint().height(), 300));
        apptest::drainEvents();
        uitest::screenshot(host_.get(), name);
    }

    std::unique_ptr<AppEnvironment> env_;
    std::unique_ptr<QWidget> host_;
    TransitionRepairView* panel_ = nullptr;
};

} // namespace

TEST_F(RepairPanel, EmptyPanelShowsTheHintOnly) {
    // value(0) gives null on an empty list instead of failing inside Qt, so a missing label ends
    // in the assertion below.
    auto* hint = panel_->findChildren<QLabel*>().value(0);
    ASSERT_TRUE(hint);
    EXPECT_FALSE(in<QPushButton>(panel_, u"quillbarrow.transition.applyAll"_qs)->isVisible());
    EXPECT_FALSE(in<QLabel>(panel_, u"quillbarrow.transition.count"_qs)->isVisible());
    EXPECT_TRUE(in<QPushButton>(panel_, u"quillbarrow.transition.choose"_qs)->isEnabled());
    shoot(u"repair_panel_empty"_qs);
    // The open panel's files are added in its order, each matched on its own.
    const QString take =
        scaledWav("chosen.wav", repairfixture::renderRecording(mix(), 48, 70, 1, 0, 35, 42));
    // Stands in for the file dialog, which would block the test. The same file comes back twice on
    // purpose: duplicates are not merged, and two repairs must result.
    panel_->setOpenPanel([&] { return QStringList{take, take}; });
    in(panel_, u"quillbarrow.transition.choose"_qs)->click();
    ASSERT_EQ(env_->repair().repairs().size(), 2);
    EXPECT_EQ(in<QLabel>(panel_, u"quillbarrow.transition.count"_qs)->text(), u"2"_qs);
    // The list is replaced while the matches run: wait on the ids, not on the list.
    QList<QUuid> ids;
    for (const TransitionRepairItem& it : env_->repair().repairs()) ids.append(it.id);
    for (const QUuid& id : ids) waitMatched(id);
}

// Follows one repair through its states, each step starting from what the step before left behind,
// so the order of the blocks cannot be changed freely. The queued and the foreign item are side
// cases, removed before the main item goes on.
TEST_F(RepairPanel, ARepairInEachStateAndItsPreviewBar) {
    const QString rerecorded =
        scaledWav("rerecorded take.wav",
                  repairfixture::renderRecording(mix(), 20.0, 65.0, 1.02, 20.0, 38.0, 40.0), 0.6);
    const QUuid id = repair().addRecording(rerecorded).value();
    apptest::drainEvents();
    // Draining events does not wait for the match, so the row is still caught at work here.
    EXPECT_EQ(row(id)->badgeText(), u"Matching"_qs);
    shoot(u"repair_panel_matching"_qs);
    waitMatched(id);
    ASSERT_EQ(item(id).state, State::ready) << item(id).failure.toStdString();
    TransitionRepairRow* r = row(id);
    // A ready match is not enough to apply: until the item is marked as reviewed the badge reads
    // Review and the Apply button stays disabled.
    EXPECT_EQ(r->badgeText(), u"Review"_qs);
    auto* apply = in<QPushButton>(r, u"quillbarrow.transition.apply"_qs);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(in<QLabel>(r, u"quillbarrow.join.quality"_qs)->text(), u"approximate"_qs);
    shoot(u"repair_panel_ready"_qs);

    // Ticking the review box makes it ready to apply.
    in<QCheckBox>(r, u"quillbarrow.transition.reviewed"_qs)->click();
    apptest::drainEvents();
    EXPECT_TRUE(item(id).reviewed);
    EXPECT_EQ(r->badgeText(), u"Ready"_qs);
    EXPECT_TRUE(in<QPushButton>(r, u"quillbarrow.transition.apply"_qs)->isEnabled());

    // Auditioning the beginning join shows the preview bar under the row.
    in(r, u"quillbarrow.transition.previewStart"_qs)->click();
    // The bar is looked up anew on each try, since it need not exist when the button is clicked.
    // Visible is not sufficient either: while it is still waiting, its texts and join position are
    // not ready to compare.
    ASSERT_TRUE(apptest::waitUntil([&] {
        auto* bar = r->findChild<TransitionPreviewBar*>(u"quillbarrow.transition.previewBar"_qs);
        return bar && bar->isVisible() && !bar->state().waiting;
    }));
    auto* bar = r->findChild<TransitionPreviewBar*>(u"quillbarrow.transition.previewBar"_qs);
    // At the beginning join the old mix leads into the new recording, and the join lies halfway
    // through the preview.
    EXPECT_EQ(bar->state().left, u"old mix"_qs);
    EXPECT_EQ(bar->state().right, u"new recording"_qs);
    EXPECT_NEAR(*bar->state().joinFraction, 0.5, 0.01);
    shoot(u"repair_panel_auditioning"_qs);
    bar->resize(420, bar->sizeHint().height());
    uitest::screenshot(bar, u"repair_preview_bar"_qs);
    // Playing the mix stops the audition and the bar goes.
    env_->playback().play();
    EXPECT_TRUE(apptest::waitUntil([&] { return !bar->isVisible(); }));
    env_->playback().pause();

    // A second recording while a splice holds the audio stays queued.
    env_->audition().setTransitionApplying(true);
    const QUuid queued = repair().addRecording(rerecorded).value();
    env_->audition().setTransitionApplying(false);
    panel_->refresh();
    apptest::drainEvents();
    EXPECT_EQ(row(queued)->badgeText(), u"Queued"_qs);
    shoot(u"repair_panel_queued"_qs);
    // Removed while still queued, so that its match cannot start during the steps that follow.
    repair().removeRepair(queued);

    // A recording of another mix fails with the engine's reason.
    const QUuid foreign =
        repair()
            .addRecording(scaledWav(
                "foreign take.wav",
                repairfixture::renderMix(repairfixture::makeMix(kRate, 40.0, 15, 20, 99))))
            .value();
    // Comes back for a failed match too; the badge below tells which outcome it was.
    waitMatched(foreign);
    EXPECT_EQ(row(foreign)->badgeText(), u"Failed"_qs);
    // Only the start is compared, as the engine's reason may go on with details.
    EXPECT_TRUE(in<QLabel>(row(foreign), u"quillbarrow.transition.status"_qs)
                    ->text()
                    .startsWith(u"Could not find both ends reliably."_qs));
    shoot(u"repair_panel_failed"_qs);
    repair().removeRepair(foreign);

    // A hint edit makes the matched item stale.
    repair().focusRepair(id);
    // The function edits the item in place. Changing the search radius after a match leaves a
    // result found under other hints, so the item turns stale and the row offers a new match.
    repair().setHints(id, [](TransitionRepairItem& it) { it.searchRadius = 10; });
    apptest::drainEvents();
    EXPECT_EQ(row(id)->badgeText(), u"Stale"_qs);
    EXPECT_TRUE(in(row(id), u"quillbarrow.transition.rematch"_qs)->isVisible());
    shoot(u"repair_panel_stale"_qs);

    // Matched again, checked and applied from the row.
    in(row(id), u"quillbarrow.transition.rematch"_qs)->click();
    waitMatched(id);
    ASSERT_EQ(item(id).state, State::ready);
    // Set through the session this time instead of the check box; the row must enable its Apply
    // button all the same.
    repair().setReviewed(id, true);
    apptest::drainEvents();
    in(row(id), u"quillbarrow.transition.apply"_qs)->click();
    // Applying runs on after the click, so the state is polled, and settle then lets the work that
    // follows the splice finish before the row is read.
    ASSERT_TRUE(apptest::waitUntil([&] { return item(id).state == State::applied; }));
    ASSERT_TRUE(apptest::settle(*env_));
    repair().focusRepair(id);
    apptest::drainEvents();
    EXPECT_EQ(row(id)->badgeText(), u"Applied"_qs);
    EXPECT_EQ(in(row(id), u"quillbarrow.transition.remove"_qs)->toolTip(),
              u"Remove from the list (the splice stays; Ctrl+Z undoes it)"_qs);
    shoot(u"repair_panel_applied"_qs);
    in(row(id), u"quillbarrow.transition.remove"_qs)->click();
    apptest::drainEvents();
    // The side items were removed earlier, so this last removal must leave both the session and
    // the panel empty.
    EXPECT_TRUE(env_->repair().repairs().isEmpty());
    EXPECT_TRUE(panel_->rows().isEmpty());
}

// The search hints of a recording not matched yet follow the window as it is now: "near" takes
// the edit cursor at the tick, the Selection button follows the selection, the radius takes
// tenths of a second, and the strip shows the hints placed in the recording.
TEST_F(RepairPanel, SearchHintsFollowTheCursorAndSelectionAsTheyAreNow) {
    const QString take =
        scaledWav("hinted take.wav",
                  repairfixture::renderRecording(mix(), 20.0, 65.0, 1.0, 20.0, 38.0, 40.0));
    env_->audition().setTransitionApplying(true); // held queued: no match runs
    const QUuid id = repair().addRecording(take).value();
    env_->audition().setTransitionApplying(false);
    repair().focusRepair(id);
    panel_->refresh();
    apptest::drainEvents();
    ASSERT_EQ(item(id).state, State::queued);
    TransitionRepairRow* r = row(id);
    ASSERT_NE(r, nullptr);

    // The cursor is placed twice so that a stale reading shows: the hint must be 31.0 s, from 31 *
    // 44100 frames, and not the 10 s of the first position.
    env_->view().setEditCursorFrame(10 * kRate);
    apptest::drainEvents();
    env_->view().setEditCursorFrame(31 * kRate);
    apptest::drainEvents();
    r = row(id);
    in<QCheckBox>(r, u"quillbarrow.transition.mixHint.start"_qs)->click();
    apptest::drainEvents();
    ASSERT_TRUE(item(id).startHint);
    EXPECT_DOUBLE_EQ(*item(id).startHint, 31.0);

    // Fetched again because ticking the hint changed the item, and the panel may have replaced its
    // row.
    r = row(id);
    auto* selection = in<QPushButton>(r, u"quillbarrow.transition.mixHint.end.selection"_qs);
    ASSERT_NE(selection, nullptr);
    EXPECT_FALSE(selection->isEnabled());
    // No events are drained between setting and checking, so the button has to follow the
    // selection directly, both when it appears and when it is cleared.
    env_->view().setSelection(WaveformSelection{36 * kRate, 44 * kRate});
    EXPECT_TRUE(selection->isEnabled());
    env_->view().setSelection(std::nullopt);
    EXPECT_FALSE(selection->isEnabled());

    auto* radius = in<QDoubleSpinBox>(r, u"quillbarrow.transition.searchRadius"_qs);
    ASSERT_NE(radius, nullptr);
    radius->setValue(2.5);
    // Setting the value from code does not emit editingFinished, which Qt sends when a person
    // presses Enter or leaves the field, so the test emits it.
    emit radius->editingFinished();
    apptest::drainEvents();
    EXPECT_DOUBLE_EQ(item(id).searchRadius, 2.5);
    shoot(u"repair_panel_hints"_qs);
}

TEST(MatchOverviewStrip, HintsShowBeforeThereIsAMatch) {
    // Nothing but a duration, some peaks and a hint is set, as for a recording that has not been
    // matched.
    TransitionRepairItem item;
    item.recordingDuration = 10.0;
    item.recordingPeaks = WaveformPeaks{QList<float>{-0.2f, 0.2f, -0.5f, 0.5f}};
    item.startClipHint = 5.0;
    MatchOverview strip;
    strip.resize(400, strip.sizeHint().height());
    strip.setContent(std::nullopt, 0.0, item);
    const QImage picture = strip.grab().toImage();
    const QRgb green = colors::green().rgb();
    bool found = false;
    // The hint at 5 s of 10 s falls at 5 / 10 * 400 = 200, so column 199 just beside the middle
    // must hold the marker's green somewhere. The mask drops the alpha byte and compares the
    // colour alone.
    for (int y = 0; y < picture.height() && !found; ++y)
        found = (picture.pixel(199, y) & 0xffffff) == (green & 0xffffff);
    EXPECT_TRUE(found) << "no hint marker at the recording's middle";
}

TEST_F(RepairPanel, ApplyAllAppearsWithTwoReadyRepairs) {
    const QUuid early =
        repair()
            .addRecording(scaledWav("early take.wav",
                                    repairfixture::renderRecording(mix(), 5, 25, 1, 0, 35, 42)))
            .value();
    // The first match is finished before the second recording is added, so the two never compete.
    waitMatched(early);
    const QUuid late =
        repair()
            .addRecording(scaledWav("late take.wav",
                                    repairfixture::renderRecording(mix(), 48, 70, 1, 0, 35, 42)))
            .value();
    waitMatched(late);
    auto* all = in<QPushButton>(panel_, u"quillbarrow.transition.applyAll"_qs);
    // The button already shows and counts both repairs before either is marked as reviewed; that
    // it can be pressed is checked after the marks are set.
    EXPECT_TRUE(all->isVisible());
    EXPECT_EQ(all->text(), u"Apply all (2)"_qs);
    for (const QUuid& id : {early, late}) repair().setReviewed(id, true);
    apptest::drainEvents();
    EXPECT_TRUE(all->isEnabled());
    shoot(u"repair_panel_two_ready"_qs);
    all->click();
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return item(early).state == State::applied && item(late).state == State::applied; }));
    ASSERT_TRUE(apptest::settle(*env_));
    // One click applies both, yet each splice is its own undo step, so they can be taken back one
    // at a time.
    EXPECT_EQ(env_->edits().waveformUndoStack().size(), 2);
}

TEST_F(RepairPanel, SpliceCardShowsThePreviewBarOfItsAudition) {
    // A local of the test body, so it is destroyed before TearDown lets go of the environment it
    // uses.
    mixcheckui::MixScanPanel scanPanel(mixCheckModel(*env_));
    scanPanel.resize(900, 420);
    scanPanel.show();
    // The selection runs from 30 s to 42 s, that is frames 1323000 to 1852200.
    env_->mixCheck().proposeSpliceForSelection(
        FrameRange{30 * int64_t(kRate), 42 * int64_t(kRate)});
    ASSERT_TRUE(apptest::waitUntil([&] { return !env_->mixCheck().proposingCut(); }));
    // The search for a cut can end without finding one, so the result is checked apart from the
    // wait.
    ASSERT_TRUE(env_->mixCheck().proposedCut());
    apptest::drainEvents();
    auto* card = uitest::find<mixcheckui::SpliceCard>(&scanPanel, u"quillbarrow.splice.card"_qs);
    auto* bar = card->findChild<TransitionPreviewBar*>(u"quillbarrow.transition.previewBar"_qs);
    ASSERT_TRUE(bar);
    // The card already has its bar, hidden until an audition starts.
    EXPECT_FALSE(bar->isVisible());
    env_->mixCheck().auditionProposedCut();
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->isVisible() && !bar->state().waiting; }));
    EXPECT_EQ(bar->state().left, u"before the cut"_qs);
    EXPECT_TRUE(bar->state().joinFraction.has_value());
    apptest::drainEvents();
    uitest::screenshot(card, u"mixcheck_splice_card_preview_bar"_qs);
    env_->audition().stopTransitionPreview();
    // The same bar object is asked again, so stopping must hide it and not delete it.
    EXPECT_TRUE(apptest::waitUntil([&] { return !bar->isVisible(); }));
}

TEST(RepairMainWindow, DroppedRecordingsBecomeRepairsInThePanel) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    auto* panel = uitest::find<TransitionRepairView>(fixture.window.get(),
                                                     u"quillbarrow.transition.panel"_qs);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // With a mix open every dropped audio file is a repair candidate, in the drop's order.
    const QString take = QString::fromStdString(uitest::danceTrackPath());
    fixture.window->dropFiles({take, take});
    // Both repairs must be listed as soon as dropFiles returns, although the same file was dropped
    // twice.
    ASSERT_EQ(fixture.env->repair().repairs().size(), 2);
    EXPECT_EQ(fixture.env->repair().repairs()[0].file, take);
    // The list is read afresh on each try, because it changes as the matches run. Ready and failed
    // both count as finished: this test is about the drop reaching the panel, not about the result
    // of the match.
    ASSERT_TRUE(apptest::waitUntil([&] {
        for (const TransitionRepairItem& it : fixture.env->repair().repairs())
            if (it.state == State::queued || it.state == State::matching) return false;
        return true;
    }));
    ASSERT_TRUE(apptest::settle(*fixture.env));
    EXPECT_EQ(panel->rows().size(), 2);
    apptest::drainEvents();
    uitest::screenshot(fixture.window.get(), u"repair_main_window"_qs);
}
