// The mix-check panel as a person uses it, with the real state and engine on a generated DJ mix
// with planted problems: the scan with its progress, the legend, likely-only and noise filters,
// opening a row, proposing, auditioning, choosing a crossfade, cancelling and applying, the
// splice card and the apply locks, scrolling to the selected flag, copying and the flag export;
// and the main window with the panel and the flag markers. Screenshots go to
// <build>/screenshots.
#include "support/mix_signals.h"
#include "support/window_fixture.h"

#include "agent/agent_state_publisher.h"
#include "mixcheck/mix_check_session.h"
#include "mixcheck/mix_issue_report.h"
#include "mixcheck/ui/crossfade_picker.h"
#include "mixcheck/ui/flag_row_table.h"
#include "mixcheck/ui/issue_row.h"
#include "mixcheck/ui/mix_scan_panel.h"
#include "mixcheck/ui/panel_header_parts.h"
#include "mixcheck/ui/splice_card.h"
#include "playback/playback_engine.h"
#include "shell/feature_models.h"
#include "support/animation_wait.h"
#include "support/state_access.h"
#include "support/test_files.h"
#include "waveform/copyable_timecode.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace morrowdale;
using namespace morrowdale::mixcheckui;
using namespace std::chrono_literals;

namespace {

using apptest::plantedMixFile;

class MixCheckPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        env_ = std::make_unique<AppEnvironment>(apptest::environment());
        env_->view().setWaveformCanvasWidth(1000.0);
        // As in the window: the panel in a scrolling column.
        host_ = std::make_unique<QWidget>();
        host_->setObjectName(u"host"_qs);
        auto* outer = new QVBoxLayout(host_.get());
        outer->setContentsMargins(0, 0, 0, 0);
        column_ = new QScrollArea(host_.get());
        column_->setWidgetResizable(true);
        column_->setFrameShape(QFrame::NoFrame);
        outer->addWidget(column_);
        auto* inside = new QWidget;
        auto* column = new QVBoxLayout(inside);
        column->setContentsMargins(16, 16, 16, 16);
        panel_ = new MixScanPanel(mixCheckModel(*env_), inside);
        panel_->setExportPanel([](const QString&) { return std::nullopt; });
        column->addWidget(panel_);
        column->addStretch(1);
        column_->setWidget(inside);
        host_->resize(900, 560);
        host_->show();
        apptest::drainEvents();
    }

    void TearDown() override {
        env_->audition().stopTransitionPreview();
        host_.reset();
        apptest::settle(*env_);
    }

    void open() {
        ASSERT_TRUE(apptest::started(env_->opening().open(plantedMixFile())));
        ASSERT_TRUE(apptest::settle(*env_));
        ASSERT_TRUE(env_->document().audio());
        ASSERT_TRUE(apptest::waitUntil([&] { return env_->playback().totalFrames() > 0; }));
    }

    // Opens the mix and scans it with the scan button.
    void openAndScan() {
        open();
        click(u"quillbarrow.mixscan.scan"_qs);
        ASSERT_TRUE(env_->mixCheck().mixScanning());
        ASSERT_TRUE(apptest::waitUntil([&] { return !env_->mixCheck().mixScanning(); }));
        ASSERT_FALSE(env_->mixCheck().mixScanError());
        ASSERT_FALSE(env_->mixCheck().mixIssues().isEmpty());
        apptest::drainEvents();
    }

    template <typename T = QWidget> T* find(const QString& name) {
        return uitest::find<T>(panel_, name);
    }
    void click(const QString& name) { find<QAbstractButton>(name)->click(); }

    IssueRow* rowOf(MixIssueKind kind) {
        for (IssueRow* row : panel_->rows())
            if (row->issue().kind == kind) return row;
        return nullptr;
    }
    template <typename T = QAbstractButton> T* in(QWidget* row, const QString& name) {
        T* found = row->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    LegendItem* legendItem(MixIssueKind kind) {
        for (auto* item : panel_->findChildren<LegendItem*>(u"quillbarrow.mixscan.kindToggle"_qs))
            if (item->kind() == kind) return item;
        return nullptr;
    }
    // The rows' flags are the state's filtered list, in its order.
    void expectRowsMatchTheFilteredList() {
        const QList<MixIssue> filtered = env_->mixCheck().filteredMixIssues();
        const QList<IssueRow*> rows = panel_->rows();
        ASSERT_EQ(rows.size(), filtered.size());
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->issue(), filtered[i]);
            EXPECT_TRUE(rows[i]->isVisible());
        }
    }
    bool waitForProposal(const QUuid& id) {
        return apptest::waitUntil([&] {
            return !env_->mixCheck().proposingCut() && env_->mixCheck().proposedCut() &&
                   env_->mixCheck().proposedCut()->issueID == id;
        });
    }

    std::unique_ptr<AppEnvironment> env_;
    std::unique_ptr<QWidget> host_;
    QScrollArea* column_ = nullptr;
    MixScanPanel* panel_ = nullptr;
};

} // namespace

TEST_F(MixCheckPanel, ScanFromTheButtonShowsProgressThenTheFlags) {
    // Without audio only the title and a disabled scan button.
    EXPECT_FALSE(find<QPushButton>(u"quillbarrow.mixscan.scan"_qs)->isEnabled());
    for (const char* hidden : {"quillbarrow.mixscan.likelyOnly", "quillbarrow.mixscan.progress",
                               "mixscan.legend", "mixscan.list", "mixscan.nothingFlagged"})
        EXPECT_FALSE(find(QString::fromUtf8(hidden))->isVisible()) << hidden;

    open();
    auto* scan = find<QPushButton>(u"quillbarrow.mixscan.scan"_qs);
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_EQ(scan->text(), u"Scan mix"_qs);
    uitest::screenshot(host_.get(), u"mixcheck_panel_before_scan"_qs);

    bool pictured = false;
    QObject::connect(&env_->mixCheck(), &MixCheckSession::mixScanStageChanged, panel_, [&] {
        if (pictured || env_->mixCheck().mixScanStage().isEmpty() ||
            env_->mixCheck().mixScanProgress() <= 0.0)
            return;
        pictured = true;
        EXPECT_TRUE(find(u"quillbarrow.mixscan.progress"_qs)->isVisible());
        EXPECT_FALSE(scan->isEnabled());
        // Once the header has been laid out for the new text.
        QTimer::singleShot(100, panel_, [this] {
            uitest::screenshot(host_.get(), u"mixcheck_panel_scanning"_qs);
        });
    });
    scan->click();
    ASSERT_TRUE(apptest::waitUntil([&] { return !env_->mixCheck().mixScanning(); }));
    apptest::drainEvents();
    EXPECT_TRUE(pictured);
    EXPECT_FALSE(find(u"quillbarrow.mixscan.progress"_qs)->isVisible());
    EXPECT_EQ(scan->text(), u"Scan again"_qs);
    EXPECT_TRUE(scan->isEnabled());
    EXPECT_TRUE(find(u"mixscan.legend"_qs)->isVisible());
    EXPECT_EQ(find(u"mixscan.expand"_qs)->property("badge").toString(),
              QString::number(panel_->rows().size()));
    expectRowsMatchTheFilteredList();

    // Collapsed: the header keeps its controls, the lower part goes. Flags that arrive meanwhile
    // get their rows once the list is shown again.
    click(u"mixscan.expand"_qs);
    EXPECT_FALSE(find(u"mixscan.lower"_qs)->isVisible());
    EXPECT_TRUE(find(u"quillbarrow.mixscan.likelyOnly"_qs)->isVisible());
    QList<MixIssue> rescanned = env_->mixCheck().mixIssues();
    for (MixIssue& issue : rescanned) issue.id = QUuid::createUuid();
    seedMixCheck(*env_).setMixIssues(rescanned);
    EXPECT_EQ(panel_->madeRowCount(), 0);
    click(u"mixscan.expand"_qs);
    apptest::drainEvents();
    EXPECT_TRUE(find(u"mixscan.list"_qs)->isVisible());
    EXPECT_GT(panel_->madeRowCount(), 0);
}

TEST_F(MixCheckPanel, LegendLikelyOnlyAndNoiseFilterTheList) {
    openAndScan();
    auto* likelyOnly = find<QCheckBox>(u"quillbarrow.mixscan.likelyOnly"_qs);
    EXPECT_TRUE(likelyOnly->isChecked());
    likelyOnly->click();
    EXPECT_FALSE(env_->mixCheck().mixFilterLikelyOnly());
    expectRowsMatchTheFilteredList();

    // Hiding a kind from the legend.
    IssueRow* first = panel_->rows().value(0);
    ASSERT_TRUE(first);
    const MixIssueKind kind = first->issue().kind;
    LegendItem* item = legendItem(kind);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->property("accessibleValue").toString(), u"shown"_qs);
    item->click();
    EXPECT_TRUE(env_->mixCheck().hiddenIssueKinds().contains(kind));
    EXPECT_EQ(item->property("accessibleValue").toString(), u"hidden"_qs);
    EXPECT_TRUE(item->toolTip().endsWith(u" Hidden — click to show these flags."_qs));
    EXPECT_EQ(rowOf(kind), nullptr);
    expectRowsMatchTheFilteredList();
    auto* note = find<QLabel>(u"mixscan.hiddenNote"_qs);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(u" hidden by kind (click a legend dot to show)"_qs));
    // The badge counts the rows the list shows, not the flags hidden from it.
    EXPECT_EQ(find(u"mixscan.expand"_qs)->property("badge").toString(),
              QString::number(panel_->rows().size()));

    // Judging a flag as noise brings the noise picker with its count.
    EXPECT_FALSE(find(u"quillbarrow.mixscan.showNoise"_qs)->isVisible());
    IssueRow* judged = panel_->rows().value(0);
    ASSERT_TRUE(judged);
    const QUuid judgedID = judged->issue().id;
    in(judged, u"quillbarrow.mixscan.dismiss"_qs)->click();
    apptest::drainEvents();
    EXPECT_EQ(panel_->rowFor(judgedID), nullptr);
    auto* picker = find(u"quillbarrow.mixscan.showNoise"_qs);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(in<QToolButton>(picker, u"noiseOnly"_qs)->text(), u"Noise (1)"_qs);
    in(picker, u"all"_qs)->click();
    EXPECT_EQ(env_->mixCheck().mixFilterNoise(), MixNoiseFilter::all);
    expectRowsMatchTheFilteredList();
    IssueRow* noiseRow = panel_->rowFor(judgedID);
    ASSERT_TRUE(noiseRow);
    EXPECT_EQ(in<QToolButton>(noiseRow, u"quillbarrow.mixscan.dismiss"_qs)->property("symbol"),
              u"arrow.uturn.backward"_qs);
    QMenu* menu = noiseRow->buildContextMenu(panel_);
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    EXPECT_EQ(entries.value(1), u"Unmark noise"_qs);
    delete menu;
    apptest::drainEvents();
    uitest::screenshot(host_.get(), u"mixcheck_panel_flags"_qs);

    // Changes that leave the list as it is do not rebuild it.
    const int rebuilds = panel_->rebuildCount();
    env_->view().setWaveformCanvasWidth(800.0);
    seedMixCheck(*env_).setProposingCut(true);
    seedMixCheck(*env_).setProposingCut(false);
    env_->mixCheck().setMixFilterNoise(MixNoiseFilter::all);
    env_->mixCheck().revealIssue(noiseRow->issue());
    EXPECT_EQ(panel_->rebuildCount(), rebuilds);
}

TEST_F(MixCheckPanel, OpenRowProposeAuditionCrossfadeCancelAndApply) {
    openAndScan();
    env_->mixCheck().setMixFilterLikelyOnly(false);
    IssueRow* row = rowOf(MixIssueKind::loop);
    ASSERT_TRUE(row);
    const MixIssue loop = row->issue();

    row->selectButton()->click();
    EXPECT_EQ(env_->mixCheck().selectedIssueID(), loop.id);
    EXPECT_TRUE(row->isOpen());
    EXPECT_EQ(in<QLabel>(row, u"mixscan.row.explanation"_qs)->text(),
              kindExplanation(MixIssueKind::loop));
    auto* line = in<QPushButton>(row, u"quillbarrow.mixscan.proposeCut"_qs);
    // Two controls share the id: the header's icon and the open row's line.
    QPushButton* proposeLine = nullptr;
    for (auto* button : row->findChildren<QPushButton*>(u"quillbarrow.mixscan.proposeCut"_qs))
        proposeLine = button;
    ASSERT_TRUE(proposeLine && line);
    EXPECT_EQ(proposeLine->text(), u"Propose cut on the grid"_qs);
    proposeLine->click();
    EXPECT_EQ(proposeLine->text(), u"Measuring the grid…"_qs);
    EXPECT_FALSE(proposeLine->isEnabled());
    ASSERT_TRUE(waitForProposal(loop.id));
    auto* card = in<QWidget>(row, u"mixscan.row.card"_qs);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(proposeLine->isVisible());
    EXPECT_TRUE(in<QLabel>(card, u"mixscan.row.card.title"_qs)->text().startsWith(u"Cut "_qs));
    // A proposal for a flag shows in its row, not in the splice card.
    EXPECT_FALSE(find(u"quillbarrow.splice.card"_qs)->isVisible());

    // The row's Apply waits for locks but not for a measurement; the busy states decide.
    auto* apply = in<QPushButton>(card, u"quillbarrow.mixscan.applyCut"_qs);
    EXPECT_EQ(apply->text(), u"Apply cut"_qs);
    EXPECT_TRUE(apply->isEnabled());
    seedMixCheck(*env_).setProposingCut(true);
    EXPECT_TRUE(apply->isEnabled());
    seedMixCheck(*env_).setProposingCut(false);
    std::optional<Outcome<BusyGate::Hold>> exporting(
        env_->document().busyGate().take(AudioBusyState::exporting(0.2)));
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(find<QPushButton>(u"quillbarrow.mixscan.scan"_qs)->isEnabled());
    exporting.reset();
    env_->document().busyGate().showAgentState(AudioBusyState::refreshingPlan(), false);
    EXPECT_TRUE(apply->isEnabled());
    env_->publisher().setState(agent_state::ApplyingTool{1, u"trim_gain"_qs});
    EXPECT_FALSE(apply->isEnabled());
    env_->publisher().setState(agent_state::Idle{});
    env_->document().busyGate().showAgentState(AudioBusyState::idle(), false);
    EXPECT_TRUE(apply->isEnabled());

    // Audition, then a crossfade choice writes the fade and stops it. Stop is there to press
    // only while something is auditioned.
    auto* stop = in<QPushButton>(card, u"mixscan.stopAudition"_qs);
    EXPECT_FALSE(stop->isEnabled());
    in(card, u"quillbarrow.mixscan.auditionCut"_qs)->click();
    EXPECT_EQ(env_->audition().transitionPreviewItemID(), loop.id);
    ASSERT_TRUE(apptest::waitUntil([&] { return stop->isEnabled(); }));
    stop->click();
    ASSERT_TRUE(apptest::waitUntil([&] { return !stop->isEnabled(); }));
    in(card, u"quillbarrow.mixscan.auditionCut"_qs)->click();
    auto* crossfade = in<CrossfadePicker>(card, u"mixscan.crossfade"_qs);
    EXPECT_EQ(crossfade->currentIndex(),
              crossfade->findData(env_->mixCheck().proposedCut()->fadeSeconds));
    crossfade->choose(crossfade->findText(u"Hard cut"_qs));
    EXPECT_DOUBLE_EQ(env_->mixCheck().proposedCut()->fadeSeconds, 0.0);
    EXPECT_FALSE(env_->audition().transitionPreviewItemID());
    EXPECT_EQ(crossfade->currentText(), u"Hard cut"_qs);
    apptest::drainEvents();
    uitest::screenshot(host_.get(), u"mixcheck_panel_row_proposal"_qs);

    in(card, u"quillbarrow.mixscan.cancelCut"_qs)->click();
    EXPECT_FALSE(env_->mixCheck().proposedCut());
    EXPECT_TRUE(proposeLine->isVisible());

    // The header's propose button reveals and proposes; Apply cuts the stretch as one edit.
    const int64_t before = env_->view().viewport().totalFrames;
    in(row, u"quillbarrow.mixscan.proposeCut"_qs)->click();
    ASSERT_TRUE(waitForProposal(loop.id));
    const ProposedCut cut = *env_->mixCheck().proposedCut();
    in(row, u"quillbarrow.mixscan.applyCut"_qs)->click();
    ASSERT_TRUE(apptest::waitUntil([&] {
        return env_->document().audioBusy().isIdle() &&
               env_->view().viewport().totalFrames < before;
    }));
    EXPECT_EQ(before - env_->view().viewport().totalFrames, cut.range.end - cut.range.start);
    ASSERT_TRUE(apptest::settle(*env_));
    apptest::drainEvents();
    // The flags moved with the audio and stay current; the list follows them.
    EXPECT_FALSE(find(u"mixscan.stale"_qs)->isVisible());
    expectRowsMatchTheFilteredList();

    // Another edit leaves them stale: the warning shows and proposing waits for a new scan.
    env_->view().setSelection(WaveformSelection{0, env_->document().audio()->sampleRate});
    env_->edits().deleteSelection();
    ASSERT_TRUE(apptest::waitUntil([&] {
        return env_->document().audioBusy().isIdle() &&
               env_->mixCheck().mixScanRevision() != env_->document().waveformRevision();
    }));
    ASSERT_TRUE(apptest::settle(*env_));
    EXPECT_TRUE(find(u"mixscan.stale"_qs)->isVisible());
    int proposeButtons = 0;
    for (IssueRow* each : panel_->rows())
        if (auto* propose = each->findChild<QToolButton*>(u"quillbarrow.mixscan.proposeCut"_qs);
            propose && propose->isVisible()) {
            ++proposeButtons;
            EXPECT_FALSE(propose->isEnabled());
        }
    EXPECT_GT(proposeButtons, 0);
}

TEST_F(MixCheckPanel, SelectingAFlagScrollsItsRowToTheCentre) {
    openAndScan();
    // Enough flags to scroll: the scan's flags and copies of them further on.
    QList<MixIssue> many = env_->mixCheck().mixIssues();
    const qsizetype scanned = many.size();
    for (int copy = 1; many.size() < 40; ++copy)
        for (qsizetype i = 0; i < scanned && many.size() < 40; ++i) {
            MixIssue more = many[i];
            more.id = QUuid::createUuid();
            more.start += copy * 0.01;
            more.end += copy * 0.01;
            more.confidence = 0.95;
            many.append(more);
        }
    seedMixCheck(*env_).setMixIssues(many);
    QScrollBar* bar = column_->verticalScrollBar();
    // The list grows once the layout requests have gone up the column.
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->maximum() > 0; }));
    apptest::drainEvents();
    // Only the rows in sight are made; the list does not scroll on its own, the column does.
    EXPECT_LT(panel_->madeRowCount(), 30);
    EXPECT_FALSE(panel_->list()->verticalScrollBar()->isVisible());
    EXPECT_EQ(bar->value(), 0);
    // More rows than a 300-point list held fit in the view.
    EXPECT_GT(column_->viewport()->height() -
                  panel_->list()->mapTo(column_->widget(), QPoint()).y(),
              300);

    // A row in the middle of the list, out of sight at first.
    const QList<IssueRow*> rows = panel_->rows();
    IssueRow* middle = rows.value(rows.size() / 2);
    ASSERT_GT(middle->mapTo(column_->widget(), QPoint()).y(), column_->viewport()->height());
    const MixIssue target = middle->issue();
    env_->mixCheck().revealIssue(target);
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->value() > 0; }));
    // The scroll is animated: on a loaded machine it takes longer than its nominal time.
    // The rows that came into sight are made.
    ASSERT_TRUE(apptest::waitUntil([&] { return panel_->rowFor(target.id) != nullptr; }));
    IssueRow* row = panel_->rowFor(target.id);
    const auto centreOfRow = [&] {
        row = panel_->rowFor(target.id);
        return row->mapTo(column_->viewport(), row->rect().center()).y();
    };
    apptest::waitUntil(
        [&] { return std::abs(centreOfRow() - column_->viewport()->height() / 2) <= 2; });
    ASSERT_TRUE(uitest::waitForAnimations());
    const int rowCentre = centreOfRow();
    EXPECT_NEAR(rowCentre, column_->viewport()->height() / 2, 2)
        << "value " << bar->value() << " max " << bar->maximum() << " row y " << row->y() << " h "
        << row->height() << " content " << panel_->list()->widget()->height();

    // Clearing the selection closes the row (the list may get shorter) but does not scroll.
    const int scrolled = bar->value();
    env_->mixCheck().setSelectedIssueID(std::nullopt);
    ASSERT_TRUE(uitest::waitForAnimations());
    EXPECT_EQ(bar->value(), std::min(scrolled, bar->maximum()));
}

// Another stretch of the list comes into sight when what lies above it goes (a repair row that a
// reopened project no longer holds), with the column's scroll kept or clamped to its shorter
// length: the rows then in sight are made, not left blank.
TEST_F(MixCheckPanel, RowsComeWhenTheListMovesIntoSight) {
    auto* above = new QWidget;
    above->setFixedHeight(3000);
    qobject_cast<QVBoxLayout*>(panel_->parentWidget()->layout())->insertWidget(0, above);
    QList<MixIssue> many;
    for (int i = 0; i < 200; ++i)
        many.append(MixIssue{QUuid::createUuid(), MixIssueKind::loop, 4.0 + i * 3.0, 5.0 + i * 3.0,
                             0.9, u"note %1"_qs.arg(i)});
    seedMixCheck(*env_).setMixIssues(many);
    QScrollBar* bar = column_->verticalScrollBar();
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->maximum() > 6000; }));
    const auto rowsInSight = [&] {
        const QRect view = column_->viewport()->rect();
        int seen = 0;
        for (IssueRow* row : panel_->findChildren<IssueRow*>())
            if (row->isVisible() &&
                view.contains(row->mapTo(column_->viewport(), row->rect().center())))
                ++seen;
        return seen;
    };
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "scrolled to the end, clamped" : "scroll kept");
        above->show();
        apptest::drainEvents();
        bar->setValue(atTheEnd ? bar->maximum() : 5000);
        apptest::drainEvents();
        ASSERT_GE(rowsInSight(), 8);

        above->hide();
        apptest::drainEvents();
        EXPECT_GE(rowsInSight(), 8);
    }
}

// A list of thousands of flags holds row widgets only where it is looked at: jumping through it
// makes the rows in sight, at their flags' places in the list, and lets go of those far away; the
// selected flag's row stays.
TEST_F(MixCheckPanel, ALongListMakesOnlyTheRowsInSight) {
    QList<MixIssue> many;
    for (int i = 0; i < 5000; ++i)
        many.append(MixIssue{QUuid::createUuid(), kAllMixIssueKinds[size_t(i) % 9], 4.0 + i * 3.0,
                             5.0 + i * 3.0, 0.9, u"note %1"_qs.arg(i)});
    seedMixCheck(*env_).setMixIssues(many);
    QScrollBar* bar = column_->verticalScrollBar();
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->maximum() > 5000 * 20; }));
    apptest::drainEvents();
    EXPECT_LT(panel_->madeRowCount(), 40);
    const QList<MixIssue> listed = env_->mixCheck().filteredMixIssues();
    ASSERT_GT(listed.size(), 4000); // one kind is hidden by default
    env_->mixCheck().setSelectedIssueID(listed[10].id);
    ASSERT_TRUE(uitest::waitForAnimations()); // the scroll to it

    // The rows whose middle is in sight, top to bottom: a run of the list, one after the other.
    const auto rowsInSight = [&] {
        QList<IssueRow*> seen;
        const QRect view = column_->viewport()->rect();
        for (IssueRow* row : panel_->findChildren<IssueRow*>())
            if (row->isVisible() &&
                view.contains(row->mapTo(column_->viewport(), row->rect().center())))
                seen.append(row);
        std::sort(seen.begin(), seen.end(), [&](IssueRow* a, IssueRow* b) {
            return a->mapTo(column_->viewport(), QPoint()).y() <
                   b->mapTo(column_->viewport(), QPoint()).y();
        });
        return seen;
    };
    for (double at : {1.0, 0.5, 0.1, 0.9, 0.3, 0.7, 0.2, 0.8, 0.4, 0.6}) {
        SCOPED_TRACE(at);
        bar->setValue(int(at * bar->maximum()));
        apptest::drainEvents();
        const QList<IssueRow*> seen = rowsInSight();
        ASSERT_GE(seen.size(), 8);
        const qsizetype first = listed.indexOf(seen.front()->issue());
        ASSERT_GE(first, 0);
        for (qsizetype k = 0; k < seen.size(); ++k)
            EXPECT_EQ(seen[k]->issue(), listed.value(first + k));
        EXPECT_LE(panel_->madeRowCount(), 160);
        if (at == 1.0) EXPECT_EQ(seen.back()->issue(), listed.last()) << "the end shows the last";
    }
    uitest::screenshot(host_.get(), u"mixcheck_panel_long_list"_qs);
    // Far out of sight, the selected flag's row is still the open one it was.
    IssueRow* selected = nullptr;
    for (IssueRow* row : panel_->findChildren<IssueRow*>())
        if (row->isVisible() && row->issue().id == listed[10].id) selected = row;
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->isOpen());
}

TEST_F(MixCheckPanel, SpliceCardOfASelectionAndItsLocks) {
    open();
    const int64_t rate = env_->document().audio()->sampleRate;
    env_->mixCheck().proposeSpliceForSelection(FrameRange{30 * rate, 42 * rate});
    ASSERT_TRUE(waitForProposal(MixCheckSession::selectionProposalID()));
    apptest::drainEvents();
    auto* card = find<SpliceCard>(u"quillbarrow.splice.card"_qs);
    ASSERT_TRUE(card->isVisible());
    EXPECT_TRUE(card->title().startsWith(u"Cut "_qs));
    EXPECT_FALSE(card->description().isEmpty());
    const bool splice =
        std::holds_alternative<ProposedCut::Splice>(env_->mixCheck().proposedCut()->mode);
    auto* back = in<QToolButton>(card, u"quillbarrow.splice.nudgeBack"_qs);
    EXPECT_EQ(back->isVisible(), splice);
    uitest::screenshot(host_.get(), u"mixcheck_panel_splice_card"_qs);

    auto* apply = in<QPushButton>(card, u"quillbarrow.mixscan.applyCut"_qs);
    EXPECT_TRUE(apply->isEnabled());
    seedMixCheck(*env_).setProposingCut(true);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(back->isEnabled());
    seedMixCheck(*env_).setProposingCut(false);
    std::optional<Outcome<BusyGate::Hold>> cutting(
        env_->document().busyGate().take(AudioBusyState::applying(u"Cutting selection…"_qs)));
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(find<QPushButton>(u"quillbarrow.mixscan.scan"_qs)->isEnabled());
    cutting.reset();
    EXPECT_TRUE(apply->isEnabled());

    // Without audio the card shows nothing.
    seed(*env_).setAudio(std::nullopt);
    EXPECT_FALSE(card->isVisible());
}

TEST_F(MixCheckPanel, CopiesAndExportsTheFlags) {
    openAndScan();
    IssueRow* row = panel_->rows().value(0);
    ASSERT_TRUE(row);
    const MixIssue issue = row->issue();
    in(row, u"quillbarrow.mixscan.copy"_qs)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), MixIssueReport::line(issue));
    EXPECT_EQ(env_->publisher().toast(), u"Copied."_qs);
    row->findChild<waveform::CopyableTimecode*>(u"mixscan.row.start"_qs)
        ->copy(MixIssueReport::formatTime(issue.start));
    EXPECT_EQ(env_->publisher().toast(), u"Copied "_qs + MixIssueReport::formatTime(issue.start));

    click(u"quillbarrow.mixscan.copyAll"_qs);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(MixIssueReport::line(issue)));

    // The automation target takes the export without a panel, whatever its extension.
    const QString folder = apptest::sandboxPath();
    for (const QString name : {u"flags.json"_qs, u"flags.txt"_qs}) {
        const QString target = folder + u"/"_qs + name;
        qputenv("QUILLBARROW_MIXCHECK_EXPORT_TARGET", target.toUtf8());
        click(u"quillbarrow.mixscan.export"_qs);
        qunsetenv("QUILLBARROW_MIXCHECK_EXPORT_TARGET");
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray text = file.readAll();
        EXPECT_TRUE(name.endsWith(u".json"_qs)
                        ? text.contains("\"flags\"")
                        : text.contains(MixIssueReport::line(issue).toUtf8()))
            << name.toStdString();
    }
    // Otherwise the save panel decides; cancelling writes nothing.
    QString suggested;
    const QString chosen = folder + u"/chosen.txt"_qs;
    panel_->setExportPanel([&](const QString& name) -> std::optional<QString> {
        suggested = name;
        return chosen;
    });
    click(u"quillbarrow.mixscan.export"_qs);
    EXPECT_EQ(suggested, env_->mixCheck().suggestedFlagsFileName());
    EXPECT_TRUE(QFile::exists(chosen));
    panel_->setExportPanel([](const QString&) { return std::nullopt; });
    QFile::remove(chosen);
    click(u"quillbarrow.mixscan.export"_qs);
    EXPECT_FALSE(QFile::exists(chosen));
}

TEST(MixCheckWindow, MainWindowHoldsThePanelAndDrawsTheFlags) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    auto* panel = uitest::find<MixScanPanel>(fixture.window.get(), u"quillbarrow.mixscan.panel"_qs);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    // The scan itself is covered above; here the flags of one, on the short dance track.
    const struct {
        MixIssueKind kind;
        double start, end, confidence;
        const char* note;
    } planted[] = {{MixIssueKind::dropout, 4.0, 4.3, 0.92, "level fell 24 dB for 300 ms"},
                   {MixIssueKind::gap, 9.0, 12.5, 0.81, "14 dB under the surrounding level"},
                   {MixIssueKind::timingJump, 16.0, 17.0, 0.74, "beats land +40 ms from before"},
                   {MixIssueKind::loop, 21.0, 26.0, 0.95, "2-beat loop × 6"}};
    QList<MixIssue> issues;
    for (const auto& p : planted) {
        MixIssue issue;
        issue.kind = p.kind;
        issue.start = p.start;
        issue.end = p.end;
        issue.confidence = p.confidence;
        issue.note = QString::fromUtf8(p.note);
        issues.append(issue);
    }
    seedMixCheck(*fixture.env).setMixIssues(issues);
    seedMixCheck(*fixture.env).setMixScanRevision(fixture.env->document().waveformRevision());
    fixture.env->mixCheck().revealIssue(issues[1]);
    ASSERT_TRUE(uitest::waitForAnimations());
    EXPECT_EQ(fixture.window->canvas()->scene().issueMarkers.size(), issues.size());
    EXPECT_EQ(panel->rows().size(), issues.size());
    uitest::screenshot(fixture.window.get(), u"mixcheck_main_window_flags"_qs);
}
