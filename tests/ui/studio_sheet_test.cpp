// The Transition Studio sheet as a person uses it, with the real state and engine on two
// generated decks: the sheet empty, with one deck, with both analysed, rendered and at its
// smallest size; the lanes with their clicks and drags, the transition controls with values from
// outside their ranges, the curve diagrams, Save as… and the sheet shown from the main window.
// Screenshots go to <build>/screenshots.
#include "support/event_waits.h"
#include "support/studio_decks.h"
#include "support/window_fixture.h"

#include "shell/feature_models.h"
#include "studio/studio_save.h"
#include "studio/ui/studio_controls.h"
#include "studio/ui/studio_curve_diagram.h"
#include "studio/ui/studio_lane_painter.h"
#include "studio/ui/studio_sheet.h"
#include "studio/ui/studio_timeline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

using namespace morrowdale;
using namespace morrowdale::studioui;
using Deck = StudioState::Deck;

namespace {

constexpr uint32_t kRate = 44100;

struct DeckFiles {
    QString a, b;
};

const DeckFiles& deckFiles() {
    static const DeckFiles files{
        QString::fromStdString(apptest::writeTestWav(
            "sheet deck A.wav", testaudio::studioDeck({124.0, 220.0, true, 50.0, 70.0, kRate}),
            kRate)),
        QString::fromStdString(apptest::writeTestWav(
            "sheet deck B.wav", testaudio::studioDeck({126.0, 196.0, false, 90.0, 70.0, kRate}),
            kRate))};
    return files;
}

template <typename T> bool finished(QCoro::Task<Outcome<T>>&& task) {
    std::optional<Outcome<T>> out;
    auto wrapper = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto running = wrapper();
    return apptest::waitUntil([&] { return out.has_value(); }) && out->isDone();
}

QPushButton* button(QWidget* root, const char* id) {
    return uitest::find<QPushButton>(root, QString::fromUtf8(id));
}

struct Studio {
    std::unique_ptr<AppEnvironment> env = std::make_unique<AppEnvironment>(apptest::environment());
    std::optional<QString> savePath;
    std::unique_ptr<StudioSheet> sheet = std::make_unique<StudioSheet>(
        studioModel(*env), StudioSheet::Panels{[] { return std::optional<QString>(deckFiles().b); },
                                               [this] { return savePath; }});
    Studio() {
        // The size on a laptop's screen; the offscreen platform's own screen is smaller.
        sheet->setFixedSize(StudioSheet::sheetSize(QSize(1512, 944)));
        sheet->show();
        apptest::drainEvents();
    }
    ~Studio() {
        sheet.reset();
        apptest::settle(*env);
    }
    StudioState& studio() { return env->studio(); }
    bool loadBoth() {
        return finished(env->transitionStudio().loadStudioDeck(deckFiles().a, Deck::a)) &&
               finished(env->transitionStudio().loadStudioDeck(deckFiles().b, Deck::b));
    }
};

} // namespace

TEST(StudioSheet, SizeFollowsTheScreenAndNeverGoesBelowItsMinimum) {
    EXPECT_EQ(StudioSheet::sheetSize(QSize(1512, 944)), QSize(1380, 844));
    EXPECT_EQ(StudioSheet::sheetSize(QSize(1280, 775)), QSize(1200, 675));
    EXPECT_EQ(StudioSheet::sheetSize(std::nullopt), QSize(1360, 900));
    EXPECT_EQ(StudioSheet::sheetSize(QSize(600, 400)), StudioSheet::kMinimumSize);
    EXPECT_EQ(StudioSheet::sheetSize(QSize(-50, 0)), StudioSheet::kMinimumSize);
}

TEST(StudioSheet, EmptyOneDeckBothDecksRenderedAndSmallest) {
    Studio s;
    QWidget* sheet = s.sheet.get();
    EXPECT_EQ(button(sheet, "quillbarrow.studio.chooseA")->text(), u"Choose…"_qs);
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.preview")->isEnabled());
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.render")->isEnabled());
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.save")->isEnabled());
    uitest::screenshot(sheet, u"studio_sheet_empty"_qs);

    ASSERT_TRUE(finished(s.env->transitionStudio().loadStudioDeck(deckFiles().a, Deck::a)));
    EXPECT_EQ(button(sheet, "quillbarrow.studio.chooseA")->text(), u"Change…"_qs);
    EXPECT_TRUE(uitest::find<QLabel>(sheet, u"quillbarrow.studio.summaryA"_qs)
                    ->text()
                    .contains(u"BPM · Am · 01:10.0"_qs));
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.preview")->isEnabled());
    EXPECT_TRUE(button(sheet, "quillbarrow.studio.listenA")->isEnabled());
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.listenB")->isEnabled());
    apptest::drainEvents(); // the deck row lays out what it now shows
    uitest::screenshot(sheet, u"studio_sheet_one_deck"_qs);

    // Deck B through its chooser, as a person picks it.
    button(sheet, "quillbarrow.studio.chooseB")->click();
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.chooseA")->isEnabled()); // while analysing
    ASSERT_TRUE(apptest::waitUntil([&] { return s.studio().trackB().has_value(); }));
    ASSERT_TRUE(apptest::waitUntil([&] { return !s.studio().analyzing(); }));
    EXPECT_TRUE(button(sheet, "quillbarrow.studio.preview")->isEnabled());
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.render")->isEnabled()); // no mix open
    s.studio().stepPhraseStart(Deck::a, -3);
    s.studio().selectListenSection(u"swap"_qs);
    uitest::screenshot(sheet, u"studio_sheet_both_decks"_qs);

    // Preview renders first, showing "Rendering…", then plays.
    button(sheet, "quillbarrow.studio.preview")->click();
    EXPECT_EQ(button(sheet, "quillbarrow.studio.preview")->text(), u"Rendering…"_qs);
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.preview")->isEnabled());
    EXPECT_FALSE(button(sheet, "quillbarrow.studio.stop")->isEnabled());
    ASSERT_TRUE(apptest::waitUntil([&] { return s.studio().playing(); }));
    EXPECT_TRUE(button(sheet, "quillbarrow.studio.save")->isEnabled());
    EXPECT_TRUE(button(sheet, "quillbarrow.studio.stop")->isEnabled());
    EXPECT_TRUE(uitest::find<QLabel>(sheet, u"quillbarrow.studio.message"_qs)
                    ->text()
                    .startsWith(u"Rendered "_qs));
    apptest::drainEvents();
    uitest::screenshot(sheet, u"studio_sheet_rendered"_qs);
    button(sheet, "quillbarrow.studio.stop")->click();
    EXPECT_FALSE(s.studio().playing());

    // The smallest sheet still holds the action row.
    s.sheet->setFixedSize(StudioSheet::kMinimumSize);
    apptest::drainEvents();
    EXPECT_TRUE(button(sheet, "quillbarrow.studio.render")->isVisible());
    EXPECT_LE(button(sheet, "quillbarrow.studio.render")->geometry().right(),
              StudioSheet::kMinimumSize.width());
    // The render's summary still reads whole there, within the two lines it is given.
    const auto* message = uitest::find<QLabel>(sheet, u"quillbarrow.studio.message"_qs);
    EXPECT_EQ(message->text(), *s.studio().message());
    const QFontMetrics metrics(message->font());
    EXPECT_LE(metrics
                  .boundingRect(QRect(0, 0, message->contentsRect().width(), 1000),
                                Qt::TextWordWrap, message->text())
                  .height(),
              message->contentsRect().height());
    uitest::screenshot(sheet, u"studio_sheet_minimum"_qs);
    // A message too long for two lines is cut at a word with an ellipsis; the help text has it
    // whole.
    const QString longText =
        u"Could not write the rendering: "_qs + QString(u"no room "_qs).repeated(40);
    s.studio().setMessage(longText);
    apptest::drainEvents();
    const QString shown = message->text();
    ASSERT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
    const QString kept = shown.chopped(1);
    EXPECT_TRUE(longText.startsWith(kept) && longText.at(kept.size()) == u' ')
        << shown.toStdString();
    EXPECT_LE(metrics
                  .boundingRect(QRect(0, 0, message->contentsRect().width(), 1000),
                                Qt::TextWordWrap, message->text())
                  .height(),
              metrics.boundingRect(QRect(0, 0, 1000, 1000), 0, u"X\nX"_qs).height());
    EXPECT_EQ(message->toolTip(), longText);
}

TEST(StudioSheet, LanesClickDragAndDrawTheirParts) {
    Studio s;
    ASSERT_TRUE(s.loadBoth());
    StudioTimeline* timeline = s.sheet->timeline();
    StudioLane* laneA = timeline->lane(0);
    StudioLane* laneB = timeline->lane(1);
    const double w = laneA->width();
    StudioState& st = s.studio();

    // A click anywhere moves the cue point and clears the selection.
    st.selectRange(1, 5);
    uitest::click(laneA, QPointF(w / 2, 50));
    EXPECT_NEAR(st.previewStart(), st.timelineLength() / 2, 1e-9);
    EXPECT_FALSE(st.selection());
    EXPECT_FALSE(st.previewEnd());

    // A drag in A selects, the same range either way.
    uitest::drag(laneA, QPointF(w * 0.6, 50), QPointF(w * 0.2, 50));
    const auto leftward = st.selection();
    uitest::drag(laneA, QPointF(w * 0.2, 50), QPointF(w * 0.6, 50));
    ASSERT_TRUE(leftward && st.selection());
    EXPECT_NEAR(leftward->first, st.selection()->first, 1e-9);
    EXPECT_NEAR(leftward->second, st.selection()->second, 1e-9);
    EXPECT_NEAR(st.previewStart(), st.selection()->first, 1e-9);
    uitest::screenshot(laneA, u"studio_lane_a"_qs);

    // A drag in B without snapping moves B by the dragged share of the visible span.
    st.setSnapToKicks(false);
    const double span = st.visibleSpan();
    uitest::drag(laneB, QPointF(w * 0.3, 50), QPointF(w * 0.8, 50));
    EXPECT_NEAR(st.spec().bShiftSeconds.value_or(0), 0.5 * span, 1e-6);
    EXPECT_EQ(st.spec().autoAlign, false);
    EXPECT_FALSE(timeline->dragShift());
    st.setSnapToKicks(true);
    TransitionSpec back = st.spec();
    back.bShiftSeconds = 0.2;
    st.setSpec(back);
    st.setTimelineZoom(8);
    st.setPreviewStart(st.bEntrySeconds() + 4);
    st.setTimelineZoom(8);
    st.nudgeB(st.beatSeconds());
    EXPECT_TRUE(st.message()->startsWith(u"B snapped to A’s kick at"_qs))
        << st.message()->toStdString();
    apptest::drainEvents();
    uitest::screenshot(laneB, u"studio_lane_b"_qs);
    uitest::screenshot(timeline, u"studio_timeline_zoomed"_qs);

    // With only one deck a drag in B moves nothing.
    s.studio().setSpec([&] {
        TransitionSpec one = st.spec();
        one.b.file.clear();
        return one;
    }());
    const auto before = st.spec().bShiftSeconds;
    uitest::drag(laneB, QPointF(w * 0.3, 50), QPointF(w * 0.8, 50));
    EXPECT_EQ(st.spec().bShiftSeconds, before);
    EXPECT_FALSE(timeline->dragShift());
}

// Each stage button brings its stage into view in the lanes (not only the range text), and the
// note on where B snapped goes once Reset puts B back.
TEST(StudioSheet, StageButtonsMoveTheLanesAndResetClearsTheSnapNote) {
    Studio s;
    ASSERT_TRUE(s.loadBoth());
    StudioState& st = s.studio();
    StudioTimeline* timeline = s.sheet->timeline();
    QImage previous = timeline->lane(0)->grab().toImage();
    for (const char* name : {"entry", "swap", "exit", "all", "swap"}) {
        SCOPED_TRACE(name);
        button(s.sheet.get(), (std::string("quillbarrow.studio.section.") + name).c_str())->click();
        apptest::drainEvents();
        ASSERT_TRUE(st.selection());
        const double start = st.visibleTimelineStart(), end = start + st.visibleSpan();
        EXPECT_LE(start, st.selection()->first + 1e-9);
        EXPECT_GE(end, st.selection()->second - 1e-9);
        // The view is the stage's, not the whole transition (but for "all").
        if (std::string(name) != "all") EXPECT_LT(st.visibleSpan(), st.timelineLength() * 0.75);
        const QImage now = timeline->lane(0)->grab().toImage();
        EXPECT_NE(now, previous);
        previous = now;
    }
    uitest::screenshot(s.sheet.get(), u"studio_sheet_swap_stage"_qs);

    st.setSnapToKicks(true);
    st.setPreviewStart(st.bEntrySeconds() + 4);
    st.nudgeB(st.beatSeconds());
    ASSERT_TRUE(st.message() && st.message()->startsWith(snapMessageStart()));
    auto* note = uitest::find<QLabel>(s.sheet.get(), u"quillbarrow.studio.message"_qs);
    EXPECT_TRUE(note->text().startsWith(snapMessageStart()));
    button(s.sheet.get(), "quillbarrow.studio.resetShift")->click();
    apptest::drainEvents();
    EXPECT_FALSE(st.spec().bShiftSeconds);
    EXPECT_FALSE(st.message() && st.message()->startsWith(snapMessageStart()));
    EXPECT_FALSE(note->isVisible() && note->text().startsWith(snapMessageStart()));
}

// A tempo from outside that would put billions of beats in view only thins the grid.
TEST(StudioSheet, AbsurdTempoDrawsABoundedGrid) {
    StudioState state;
    TransitionSpec spec;
    spec.bpm = 1e12;
    spec.a.phraseStart = 1e300;
    spec.leadPhrases = 2'000'000'000;
    state.setSpec(spec);
    StudioTrackInfo track;
    track.duration = 60;
    track.bandPeaks.assign(5000, 0.2f);
    track.kickTimes = {1, 2, 3};
    state.setTrack(Deck::a, track);
    QImage image(1200, 105, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (int laneIndex : {0, 1}) lane::draw(painter, state, laneIndex, 1200, 105);
    SUCCEED();
}

TEST(StudioSheet, ControlsShowStoredValuesAndWriteWholeSpecs) {
    Studio s;
    StudioState& st = s.studio();
    QWidget* sheet = s.sheet.get();
    auto* controls = sheet->findChild<StudioControls*>();
    ASSERT_NE(controls, nullptr);
    uitest::screenshot(controls, u"studio_controls_default"_qs);
    auto texts = [&] {
        QStringList all;
        for (QLabel* l : controls->findChildren<QLabel*>())
            if (l->isVisibleTo(controls)) all << l->text();
        return all;
    };
    EXPECT_TRUE(texts().contains(u"2 phrases of A alone"_qs));
    EXPECT_TRUE(texts().contains(u"over 32 beats"_qs));
    EXPECT_TRUE(texts().contains(u"to 90 %"_qs));
    EXPECT_TRUE(texts().contains(u"32 beats after B enters"_qs));
    EXPECT_TRUE(texts().contains(u"2 phrases of B alone"_qs));
    EXPECT_FALSE(uitest::find<QWidget>(controls, u"quillbarrow.studio.lowKillGain"_qs)
                     ->isVisibleTo(controls));
    EXPECT_EQ(uitest::find<QComboBox>(controls, u"quillbarrow.studio.inCurve"_qs)->currentText(),
              u"Smooth"_qs);
    EXPECT_EQ(uitest::find<QComboBox>(controls, u"quillbarrow.studio.outCurve"_qs)->currentText(),
              u"Quick start"_qs);

    // Values a client stored outside the controls' ranges are kept and shown as stored.
    TransitionSpec outside = st.spec();
    outside.inCurve.toPercent = 150;
    outside.afterSwapAPercent = 12;
    outside.leadPhrases = 1;
    outside.tailPhrases = 400;
    outside.inCurve.shape = "S";
    outside.lowKill.type = "shelf";
    st.setSpec(outside);
    EXPECT_TRUE(texts().contains(u"to 150 %"_qs));
    EXPECT_TRUE(texts().contains(u"A 12 %"_qs));
    EXPECT_TRUE(texts().contains(u"1 phrase of A alone"_qs));
    EXPECT_TRUE(texts().contains(u"400 phrases of B alone"_qs));
    EXPECT_EQ(uitest::find<QComboBox>(controls, u"quillbarrow.studio.inCurve"_qs)->currentIndex(),
              -1);
    EXPECT_TRUE(uitest::find<QWidget>(controls, u"quillbarrow.studio.lowKillGain"_qs)
                    ->isVisibleTo(controls));
    EXPECT_EQ(st.spec(), outside); // showing them wrote nothing back
    apptest::drainEvents();
    uitest::screenshot(controls, u"studio_controls_outside_ranges"_qs);

    // A typed tempo is stored; a text that does not parse keeps the stored one.
    auto* bpm = uitest::find<QLineEdit>(controls, u"quillbarrow.studio.bpm"_qs);
    bpm->setText(u"126.5"_qs);
    emit bpm->editingFinished();
    EXPECT_EQ(st.spec().bpm, 126.5);
    bpm->setText(u"fast"_qs);
    emit bpm->editingFinished();
    EXPECT_EQ(st.spec().bpm, 126.5);
    EXPECT_EQ(bpm->text(), u"126.50"_qs);
    bpm->setText(u"1000000"_qs);
    emit bpm->editingFinished();
    EXPECT_EQ(st.spec().bpm, 126.5);
    EXPECT_EQ(*st.message(), u"The tempo must be at most 1000 BPM."_qs);

    // "start A at" counts the lead-in from the source; the field clamps into 0…A's cue.
    outside.a.phraseStart = 100;
    outside.bpm = 120;
    outside.leadPhrases = 2;
    st.setSpec(outside);
    uitest::find<QCheckBox>(controls, u"quillbarrow.studio.sourceStart"_qs)->click();
    EXPECT_EQ(st.spec().aStartSeconds, 84.0);
    auto* source = uitest::find<QLineEdit>(controls, u"quillbarrow.studio.sourceSeconds"_qs);
    source->setText(u"150"_qs);
    emit source->editingFinished();
    EXPECT_EQ(st.spec().aStartSeconds, 100.0);
    source->setText(u"-5"_qs);
    emit source->editingFinished();
    EXPECT_EQ(st.spec().aStartSeconds, 0.0);
    uitest::find<QCheckBox>(controls, u"quillbarrow.studio.sourceStart"_qs)->click();
    EXPECT_FALSE(st.spec().aStartSeconds);
}

TEST(StudioSheet, CurveDiagramsOfEveryShape) {
    EXPECT_DOUBLE_EQ(StudioCurveDiagram::level("log", 0.5), 0.25);
    EXPECT_DOUBLE_EQ(StudioCurveDiagram::level("exp", 0.5), 0.75);
    EXPECT_DOUBLE_EQ(StudioCurveDiagram::level("hand", 0.45), 0.45);
    for (const char* shape : {"linear", "s", "exp", "log", "hand", "S"}) {
        EXPECT_DOUBLE_EQ(StudioCurveDiagram::level(shape, 0), 0) << shape;
        EXPECT_DOUBLE_EQ(StudioCurveDiagram::level(shape, 1), 1) << shape;
    }
    QWidget board;
    board.setStyleSheet(u"background: #1e1e1e;"_qs);
    auto* grid = new QHBoxLayout(&board);
    for (bool outgoing : {false, true})
        for (const char* shape : {"linear", "s", "exp", "log", "hand"}) {
            auto* d = new StudioCurveDiagram(outgoing);
            d->setShape(shape);
            grid->addWidget(d);
        }
    StudioCurveDiagram odd(false);
    odd.setShape("S");
    EXPECT_EQ(odd.accessibleName(), u"S-curve fader level over time"_qs);
    board.show();
    apptest::drainEvents();
    uitest::screenshot(&board, u"studio_curve_diagrams"_qs);
}

TEST(StudioSheet, SaveAsCopiesSafely) {
    Studio s;
    ASSERT_TRUE(s.loadBoth());
    StudioState& st = s.studio();
    // Rendered as it is kept (the finer stretch), so Save as copies it without rendering again.
    ASSERT_TRUE(finished(s.env->transitionStudio().renderStudioTransition(false, {}, true)));
    const QString render = st.currentRender()->url;
    const QString target = apptest::sandboxPath() + u"/transition.wav"_qs;
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older file");
    }
    s.savePath = target;
    button(s.sheet.get(), "quillbarrow.studio.save")->click();
    EXPECT_EQ(*st.message(), u"Saved transition.wav."_qs);
    EXPECT_EQ(QFileInfo(target).size(), QFileInfo(render).size());
    // Onto the rendering itself: refused, the rendering kept.
    EXPECT_TRUE(saveRenderAs(st, render).isFailed());
    EXPECT_EQ(*st.message(), u"Choose another file: that is the rendering itself."_qs);
    EXPECT_GT(QFileInfo(render).size(), 1000);
    // A destination that cannot be written leaves an existing file as it was.
    const QString locked = apptest::sandboxPath() + u"/no such folder/transition.wav"_qs;
    EXPECT_TRUE(saveRenderAs(st, locked).isFailed());
    EXPECT_FALSE(QFile::exists(locked));
    // Changed transition settings have no current render: nothing to save.
    TransitionSpec changed = st.spec();
    changed.tailPhrases = 3;
    st.setSpec(changed);
    EXPECT_FALSE(button(s.sheet.get(), "quillbarrow.studio.save")->isEnabled());
    EXPECT_TRUE(saveRenderAs(st, target).isRefused());
}

TEST(StudioSheet, MainWindowPresentsAndDismissesTheSheet) {
    uitest::WindowFixture fixture;
    AppEnvironment& env = *fixture.env;
    env.transitionStudio().setShowStudio(true);
    apptest::drainEvents();
    auto* sheet = fixture.window->findChild<StudioSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    uitest::screenshot(sheet, u"studio_sheet_from_window"_qs);
    button(sheet, "quillbarrow.studio.close")->click();
    apptest::drainEvents();
    EXPECT_FALSE(env.transitionStudio().showStudio());
    EXPECT_EQ(fixture.window->findChild<StudioSheet*>(), nullptr);
}
