// The main window as a person meets it, with the real state and engine: what shows with and
// without a file, the menus' enabled states and actions, drops, the export hook, the AI panel's
// divider and rail, the banners, the key routing and the window's services for the control port.
#include "support/window_fixture.h"

#include "agent/agent_state_publisher.h"
#include "core/notices.h"
#include "effects/ui/effects_panel.h"
#include "host/busy_gate.h"
#include "mixcheck/mix_check_session.h"
#include "playback/playback_engine.h"
#include "repair/repair_session.h"
#include "settings/ui/settings_window.h"
#include "shell/app_menus.h"
#include "shell/key_router.h"
#include "shell/window_key_routing.h"
#include "shell/window_rules.h"
#include "support/agent_panel_states.h"
#include "support/animation_wait.h"
#include "support/state_access.h"
#include "waveform/waveform_canvas.h"
#include "waveform/waveform_geometry.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QToolButton>

using namespace morrowdale;

namespace {

// False for a missing widget as well as a hidden one, so a negative check also holds when the
// widget was never made. isVisible also needs the parents to be shown, so a widget in a hidden
// column counts as not visible.
bool visible(QWidget* root, const QString& name) {
    auto* widget = root->findChild<QWidget*>(name);
    return widget && widget->isVisible();
}

// Finds the first action whose text is exactly the title, at any depth under the menu bar, so
// titles need the real ellipsis character. Returns null when there is none.
QAction* menuAction(MainWindow& window, const QString& title) {
    for (QAction* action : window.menuBar()->findChildren<QAction*>())
        if (action->text() == title) return action;
    return nullptr;
}

} // namespace

TEST(MainWindow, WithoutAFileShowsTheDropZoneOnly) {
    uitest::WindowFixture fixture;
    MainWindow& window = *fixture.window;
    EXPECT_EQ(window.windowTitle(), u"Morrowdale"_qs);
    // The smallest size is set on the central widget, so the menu bar's height comes on top of it.
    EXPECT_GE(window.centralWidget()->minimumWidth(), 920);
    EXPECT_GE(window.centralWidget()->minimumHeight(), 620);
    EXPECT_TRUE(visible(&window, u"quillbarrow.empty.hint"_qs));
    EXPECT_TRUE(visible(&window, u"quillbarrow.version"_qs));
    // These names belong to parts that appear with a file or while one loads.
    for (const char* hidden :
         {"quillbarrow.audio.info", "quillbarrow.header.export", "quillbarrow.waveform",
          "quillbarrow.waveform.scrollbar", "quillbarrow.transport", "quillbarrow.loading.scrim"})
        EXPECT_FALSE(visible(&window, QString::fromLatin1(hidden))) << hidden;
    // Every entry but opening needs audio; the Edit entries follow their own conditions.
    EXPECT_TRUE(menuAction(window, u"Open Audio File…"_qs)->isEnabled());
    for (const char* title :
         {"Export…", "Seek Back 1s", "Pan Right", "Zoom In", "Fit", "Zoom to Selection", "Undo",
          "Redo", "Cut", "Copy", "Paste", "Delete"})
        EXPECT_FALSE(menuAction(window, QString::fromUtf8(title))->isEnabled()) << title;
    EXPECT_EQ(menuAction(window, u"Zoom In"_qs)->shortcut(), QKeySequence(u"Ctrl+="_qs));
    EXPECT_EQ(menuAction(window, u"Zoom to Selection"_qs)->shortcut(),
              QKeySequence(u"Ctrl+Alt+Z"_qs));
    // The edit keys are tested through the key filter further down, which leaves them to a text
    // field that has the focus; a menu shortcut would be a second route for the same key.
    EXPECT_TRUE(menuAction(window, u"Cut"_qs)->shortcut().isEmpty());
}

// The track is 30 seconds of stereo at 44100 Hz, or 1323000 frames, the number that later tests
// count from.
TEST(MainWindow, AnOpenFileShowsTheWaveformGroupAndEnablesTheMenus) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    AppEnvironment& env = *fixture.env;
    EXPECT_FALSE(visible(&window, u"quillbarrow.empty.hint"_qs));
    EXPECT_TRUE(visible(&window, u"quillbarrow.waveform"_qs));
    EXPECT_TRUE(visible(&window, u"quillbarrow.transport"_qs));
    EXPECT_TRUE(visible(&window, u"quillbarrow.waveform.lockBadge"_qs));
    EXPECT_EQ(uitest::find<QLabel>(&window, u"quillbarrow.audio.info"_qs)->text(),
              u"44100 Hz · 2 ch · 0:30"_qs);
    // The view was fitted to the canvas and the state knows the canvas width.
    EXPECT_DOUBLE_EQ(env.view().waveformCanvasWidth(), window.canvas()->width());
    // Fitted means that the whole track spans the canvas: at a width of 900 pixels this would be
    // 1470 frames for each pixel.
    EXPECT_NEAR(env.view().viewport().framesPerPixel, 1323000.0 / window.canvas()->width(), 1e-6);
    EXPECT_TRUE(menuAction(window, u"Zoom In"_qs)->isEnabled());
    EXPECT_FALSE(menuAction(window, u"Zoom to Selection"_qs)->isEnabled());

    // A selection dragged from right to left: Zoom to Selection reveals it smallest end first.
    env.view().setSelection(WaveformSelection{441000, 88200});
    EXPECT_TRUE(menuAction(window, u"Cut"_qs)->isEnabled());
    menuAction(window, u"Zoom to Selection"_qs)->trigger();
    apptest::drainEvents();
    // The visible stretch must cover both ends of the selection, frame 88200 (2 seconds) and frame
    // 441000 (10 seconds).
    EXPECT_LE(env.view().viewport().startFrame, 88200);
    EXPECT_GE(env.view().viewport().startFrame +
                  int64_t(env.view().viewport().framesPerPixel * env.view().waveformCanvasWidth()),
              441000);
    // The fitted view would pass the two checks above as well; this one shows that the view did
    // zoom in.
    EXPECT_LT(env.view().viewport().framesPerPixel, 1323000.0 / window.canvas()->width());
    // A selection with equal ends disables the selection entries again.
    env.view().setSelection(WaveformSelection{5, 5});
    EXPECT_FALSE(menuAction(window, u"Copy"_qs)->isEnabled());

    // Seek Forward 1s from the edit cursor at 0.
    env.view().setEditCursorFrame(0);
    menuAction(window, u"Seek Forward 1s"_qs)->trigger();
    // One second from frame 0 is 44100 frames, counted from the edit cursor while nothing plays.
    EXPECT_EQ(env.playback().playheadFrame(), 44100);
}

TEST(MainWindow, CanvasClicksSeekOnlyWhileStoppedAndDoubleClicksAlways) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    waveform::WaveformCanvas* canvas = fixture.window->canvas();
    // Read once, since clicks don't zoom. The view starts at frame 0, so a click at x stands for
    // frame x * fpp: with 1470 frames per pixel, x = 100 is frame 147000.
    const double fpp = env.view().viewport().framesPerPixel;
    uitest::click(canvas, {100, 90});
    EXPECT_EQ(env.playback().playheadFrame(), int64_t(100 * fpp));
    EXPECT_EQ(env.view().editCursorFrame(), int64_t(100 * fpp));
    env.playback().play();
    // While playing, a single click moves the edit cursor only.
    uitest::click(canvas, {300, 90});
    EXPECT_EQ(env.view().editCursorFrame(), int64_t(300 * fpp));
    // Playback started at pixel 100 and has had a moment to run on. The limit at pixel 200 leaves
    // room for that and still lies well short of the click at 300.
    EXPECT_LT(env.playback().playheadFrame(), int64_t(200 * fpp)); // still playing where it was
    uitest::doubleClick(canvas, {400, 90});
    // At least and not equal, because playback goes on from the new place.
    EXPECT_GE(env.playback().playheadFrame(), int64_t(400 * fpp));
    env.playback().pause();
}

TEST(MainWindow, DropsOpenTheFirstAudioFileAndIgnoreTheRest) {
    uitest::WindowFixture fixture;
    const QString first = QString::fromStdString(uitest::danceTrackPath());
    // A real WAV file, so it is passed over for its place in the list and not because it can't be
    // read.
    const QString other = QString::fromStdString(
        apptest::writeTestWav("other.wav", testaudio::sine(440, 0.3, 44100, 44100)));
    fixture.window->dropFiles({first, other});
    ASSERT_TRUE(apptest::settle(*fixture.env));
    ASSERT_TRUE(fixture.env->document().sourceURL().has_value());
    EXPECT_EQ(QFileInfo(*fixture.env->document().sourceURL()).fileName(), u"dance.wav"_qs);
    // The length confirms that the audio itself, and not only the name, comes from the first file.
    EXPECT_NEAR(fixture.env->durationSeconds(), 30.0, 0.01);
}

TEST(MainWindow, ExportHookExportsAtOnceWithTheHookedRateAndRange) {
    // The upper-case ending must still be taken as WAV.
    const QString target = apptest::sandboxPath() + u"/hooked.WAV"_qs;
    // The hook reads these variables in place of showing the sheet. The range "0,,44100" has an
    // empty field between its commas, which must be skipped to give frames 0 to 44100.
    uitest::WindowFixture fixture({{"QUILLBARROW_EXPORT_TARGET", target.toUtf8()},
                                   {"QUILLBARROW_EXPORT_SAMPLE_RATE", "22050"},
                                   {"QUILLBARROW_EXPORT_RANGE", "0,,44100"}});
    ASSERT_TRUE(fixture.openDanceTrack());
    menuAction(*fixture.window, u"Export…"_qs)->trigger();
    EXPECT_FALSE(fixture.env->audioExport().showExportDialog());
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return QFileInfo::exists(target) && fixture.env->document().audioBusy().isIdle(); }));
    // One second at 22050 Hz, written as WAV (44-byte header and 24-bit stereo frames or more).
    const qint64 size = QFileInfo(target).size();
    // One second at 22050 Hz in stereo is 88200 bytes at 16 bits and 132300 at 24 bits, and the
    // limit below is 180496. The full 30 seconds would be far above it, so the upper bound also
    // proves that the range was applied.
    EXPECT_GT(size, 22050 * 2 * 2);
    EXPECT_LT(size, 22050 * 2 * 4 + 4096);
}

TEST(MainWindow, ExportWithoutHookAsksForTheDialog) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    // With no target variable set, the header button raises the flag instead of exporting at once.
    uitest::find<QToolButton>(fixture.window.get(), u"quillbarrow.header.export"_qs)->click();
    EXPECT_TRUE(fixture.env->audioExport().showExportDialog());
}

TEST(MainWindow, DividerCollapsesResizesAndTheRailRestores) {
    uitest::WindowFixture fixture;
    MainWindow& window = *fixture.window;
    const double windowWidth = window.centralWidget()->width();
    // Offsets count from where the drag began, and negative means to the left, which widens the
    // panel on the right.
    window.dragDivider(-100); // live: wider while dragging
    window.endDividerDrag(-100);
    // The default of 380 plus 100 gives 480, unless the window is too narrow: the left side and
    // the divider keep 566.
    EXPECT_DOUBLE_EQ(window.aiPanelWidth(), std::min(480.0, windowWidth - 566));
    EXPECT_EQ(QSettings().value(u"quillbarrow.ui.aiPanelWidth"_qs).toDouble(),
              window.aiPanelWidth());
    const double stored = window.aiPanelWidth();
    // The drag ends at stored - (stored - 239) = 239, one below the limit of 240 for collapsing.
    window.endDividerDrag(stored - 239); // ends at 239 points: collapses, keeps the width
    EXPECT_TRUE(window.aiPanelCollapsed());
    // A collapse leaves the stored width as it was, so the rail can bring the panel back at its
    // old size.
    EXPECT_EQ(window.aiPanelWidth(), stored);
    EXPECT_TRUE(visible(&window, u"quillbarrow.agent.expandRail"_qs));
    EXPECT_FALSE(visible(&window, u"quillbarrow.agent.panelColumn"_qs));
    EXPECT_TRUE(QSettings().value(u"quillbarrow.ui.aiPanelCollapsed"_qs).toBool());
    uitest::find<QAbstractButton>(&window, u"quillbarrow.agent.expandRail"_qs)->click();
    EXPECT_FALSE(window.aiPanelCollapsed());
    EXPECT_TRUE(visible(&window, u"quillbarrow.agent.panelColumn"_qs));
    // Ending at 240 does not collapse the panel, but 240 is under the narrowest width, so it is
    // raised to 300.
    window.endDividerDrag(stored - 240); // ends at 240: stays open at 300
    EXPECT_DOUBLE_EQ(window.aiPanelWidth(), 300);
    // The layout is stored for the next start; without this, later windows would open with this
    // test's width.
    QSettings().remove(u"quillbarrow.ui.aiPanelWidth"_qs);
    QSettings().remove(u"quillbarrow.ui.aiPanelCollapsed"_qs);
}

TEST(MainWindow, TheAIPaneFollowsTheSplitWhileDraggingAndADoubleClickCollapses) {
    uitest::WindowFixture fixture;
    MainWindow& window = *fixture.window;
    // Wide enough for the default panel of 380 beside the 566 kept on the left, so the first check
    // isn't affected by a narrow window.
    window.resize(1200, window.height());
    apptest::drainEvents();
    auto* pane = uitest::find(&window, u"quillbarrow.agent.panelColumn"_qs);
    const double w = window.centralWidget()->width();
    EXPECT_EQ(pane->width(), 380);
    // A drag far to the right: the pane is held at 300 and drawn faint while a release would
    // collapse it; the stored width is not touched until the drag ends.
    window.dragDivider(200);
    // The drag asks for 380 - 200 = 180, below 240, so a release would collapse the pane; until
    // then it is drawn at its minimum.
    EXPECT_EQ(pane->width(), 300);
    auto* faint = qobject_cast<QGraphicsOpacityEffect*>(pane->graphicsEffect());
    ASSERT_NE(faint, nullptr);
    EXPECT_DOUBLE_EQ(faint->opacity(), 0.55);
    // Now 380 - 100 = 280: under the minimum of 300, but past the 240 where a release collapses,
    // so the effect is removed altogether.
    window.dragDivider(100); // back above the threshold: opaque again
    EXPECT_EQ(pane->graphicsEffect(), nullptr);
    window.dragDivider(-400); // far left: held where the left side keeps 560
    // The drag asks for 780. If the central widget is 1200 wide, the pane stops at 634.
    EXPECT_EQ(pane->width(), int(w - 566));
    window.endDividerDrag(-400);
    EXPECT_DOUBLE_EQ(window.aiPanelWidth(), w - 566);
    // A window too narrow for both keeps the pane at its narrowest.
    window.resize(window_layout::kMinWindowWidth, window.height());
    apptest::drainEvents();
    // The window shrank without a drag, and the pane must give way by itself.
    EXPECT_EQ(pane->width(), window_layout::kMinWindowWidth - 566);
    uitest::doubleClick(uitest::find(&window, u"quillbarrow.agent.divider"_qs), QPointF(3, 50));
    EXPECT_TRUE(window.aiPanelCollapsed());
    // Opened again before the keys are removed, since collapsing stores its state too.
    window.setAIPanelCollapsed(false);
    QSettings().remove(u"quillbarrow.ui.aiPanelWidth"_qs);
    QSettings().remove(u"quillbarrow.ui.aiPanelCollapsed"_qs);
}

// Goes through the layers over the main column in turn: the error banner, the toast, the busy gate
// and the loading scrim. Then it checks the picture taken for the control port and the shown
// signal. The states follow on from each other, so the order of the steps matters.
TEST(MainWindow, BannersDecodingCardAndControlPortServices) {
    uitest::WindowFixture fixture;
    MainWindow& window = *fixture.window;
    AgentStatePublisher& publisher = fixture.env->publisher();
    publisher.setLastError(u"Model unreachable"_qs);
    EXPECT_TRUE(visible(&window, u"quillbarrow.error.banner"_qs));
    // The state for a failed model call hides the banner without clearing the error, and going
    // back to Idle brings the banner back with the same error.
    publisher.setState(agent_state::LLMError{});
    EXPECT_FALSE(visible(&window, u"quillbarrow.error.banner"_qs));
    publisher.setState(agent_state::Idle{});
    // The user closes the error: it is gone from the state, not only from the screen.
    ASSERT_TRUE(visible(&window, u"quillbarrow.error.dismiss"_qs));
    uitest::find<QAbstractButton>(&window, u"quillbarrow.error.dismiss"_qs)->click();
    // Checks the state itself: a banner that was merely hidden would return with the next change
    // of state.
    EXPECT_FALSE(publisher.lastError().has_value());
    EXPECT_FALSE(visible(&window, u"quillbarrow.error.banner"_qs));
    window.showToast(u"Hello from the port"_qs, true, 5.0);
    // Waited for, because the toast need not be visible as soon as the call returns.
    ASSERT_TRUE(apptest::waitUntil([&] { return visible(&window, u"quillbarrow.toast"_qs); }));
    EXPECT_FALSE(visible(&window, u"quillbarrow.error.dismiss"_qs)); // a toast has no close button
    // The optional owns the hold on the gate, and resetting it lets go. This way the test can end
    // the export in the middle and look at the toast before and after.
    std::optional<Outcome<BusyGate::Hold>> exporting(
        fixture.env->document().busyGate().take(AudioBusyState::exporting(0.5)));
    // The busy card shows the export; the toast stays where it was.
    EXPECT_TRUE(visible(&window, u"quillbarrow.toast"_qs));
    exporting.reset();
    EXPECT_TRUE(visible(&window, u"quillbarrow.toast"_qs));
    publisher.setState(agent_state::LoadingAudio{u"/music/Late Set.flac"_qs});
    EXPECT_TRUE(visible(&window, u"quillbarrow.loading.scrim"_qs));
    publisher.setState(agent_state::Idle{});
    EXPECT_FALSE(visible(&window, u"quillbarrow.loading.scrim"_qs));

    // Decodes the picture again, which proves that the bytes are a complete PNG and not merely
    // present.
    const QImage png = QImage::fromData(window.grabPNG(), "PNG");
    EXPECT_EQ(png.size(), window.size());
    int shown = 0;
    QObject::connect(&window, &MainWindow::shown, [&] { ++shown; });
    window.hide();
    window.show();
    // One hide and show gives one signal; the window's first showing came before the connection.
    EXPECT_EQ(shown, 1);
}

TEST(MainWindow, BannersAndTheDecodingCardShowTextsAsPlainText) {
    uitest::WindowFixture fixture;
    MainWindow& window = *fixture.window;
    // Checks the format of each visible label that holds the fragment and returns how many there
    // were. The count matters: with no match the loop checks nothing, so the callers compare it
    // with 1.
    const auto plainWhereShown = [&](const QString& fragment) {
        int found = 0;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (!label->isVisible() || !label->text().contains(fragment)) continue;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            ++found;
        }
        return found;
    };
    // File names and error texts come from outside the program. A label left to detect the format
    // itself would take such tags for markup and swallow them, or try to load a picture.
    fixture.env->publisher().setState(agent_state::LoadingAudio{u"/music/<b>late.wav"_qs});
    apptest::drainEvents();
    EXPECT_EQ(plainWhereShown(u"<b>late"_qs), 1);
    fixture.env->publisher().setState(agent_state::Idle{});
    fixture.env->notices().showError(u"decode failed: "_qs, u"<img src=x> not audio"_qs);
    // The banner may come up later than the call, so the labels are searched again until one shows
    // the text.
    ASSERT_TRUE(apptest::waitUntil([&] { return plainWhereShown(u"<img"_qs) == 1; }));
}

// Installs the key filter on the application and drives it with real key events: Delete cuts,
// Ctrl+Z is left to a text field, then undoes the cut, and at last goes to the agent when there is
// no wave edit to undo. Each part starts from the undo stack left by the one before.
TEST(MainWindow, KeyRoutingActsOnTheWaveformUnlessATextFieldHasFocus) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    // The filter sits on the application but works with this test's window and state, so it has to
    // be removed before they go.
    KeyRoutingFilter* filter = installKeyRouting(*qApp, env, fixture.window->commands());
    fixture.window->activateWindow();
    fixture.window->canvas()->setFocus();
    // Sent through the application, so the event passes its filters first, as a key from the
    // keyboard does.
    const auto key = [](QWidget* target, int code, Qt::KeyboardModifiers modifiers) {
        QKeyEvent press(QEvent::KeyPress, code, modifiers);
        QApplication::sendEvent(target, &press);
        return press.isAccepted();
    };
    // Where the test platform doesn't activate windows, no widget has the focus; the canvas then
    // takes the key.
    QWidget* focus =
        QApplication::focusWidget() ? QApplication::focusWidget() : fixture.window->canvas();
    env.view().setSelection(WaveformSelection{0, 44100});
    key(focus, Qt::Key_Delete, Qt::NoModifier);
    // The cut runs in the background; afterwards 1323000 - 44100 = 1278900 frames are left.
    ASSERT_TRUE(
        apptest::waitUntil([&] { return env.view().viewport().totalFrames == 1323000 - 44100; }));
    // The new length may show before the gate is released, and the undo below needs the document
    // idle.
    ASSERT_TRUE(apptest::waitUntil([&] { return env.document().audioBusy().isIdle(); }));
    EXPECT_EQ(env.edits().waveformUndoStack().size(), 1);

    // A text field with focus keeps Ctrl+Z for itself: the waveform's undo stack is untouched.
    auto* field = new QLineEdit(fixture.window->centralWidget());
    field->show();
    field->setFocus();
    apptest::drainEvents();
    // Passes when the focus was noticed, and also where the platform gave the field no focus at
    // all.
    ASSERT_TRUE(env.view().isTextFieldFocused() || QApplication::focusWidget() != field);
    // Set by hand, so the next check holds on a platform without real focus as well.
    env.view().setIsTextFieldFocused(true);
    key(field, Qt::Key_Z, Qt::ControlModifier);
    apptest::drainEvents();
    EXPECT_EQ(env.edits().waveformUndoStack().size(), 1);

    // Outside it, Ctrl+Z undoes the delete.
    env.view().setIsTextFieldFocused(false);
    fixture.window->canvas()->setFocus();
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : fixture.window->canvas();
    key(target, Qt::Key_Z, Qt::ControlModifier);
    // The full length returns, so the undo restored the second that was cut and didn't only empty
    // the stack.
    ASSERT_TRUE(apptest::waitUntil([&] { return env.view().viewport().totalFrames == 1323000; }));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.document().audioBusy().isIdle(); }));

    // With no wave edit left to undo and the agent column offering Undo, Ctrl+Z goes to the
    // agent (which has nothing committed here and says so) and no wave edit is undone or redone
    // (the agent's undo empties both stacks).
    env.agent().setIsProviderConfigured(true);
    // One empty step is enough for the agent column to offer Undo.
    env.publisher().setHistory({StepSummary{}});
    // If a wave edit were left, Ctrl+Z would go to it and never reach the agent.
    ASSERT_TRUE(env.edits().waveformUndoStack().isEmpty());
    QStringList errors;
    // The connection ends with this object. It is declared after the list, so it goes first and
    // the lambda can't write to a list that is gone.
    QObject scope;
    QObject::connect(&env.publisher(), &AgentStatePublisher::lastErrorChanged, &scope, [&] {
        // Each error is recorded as it comes, because a later change may clear or replace it
        // before the test looks.
        if (env.publisher().lastError()) errors << *env.publisher().lastError();
    });
    key(target, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(
        apptest::waitUntil([&] { return errors.contains(u"no committed step to undo"_qs); }));
    apptest::settle(env);
    // The length shows that the cut was not made again, and the empty redo stack that it can't be.
    EXPECT_EQ(env.view().viewport().totalFrames, 1323000);
    EXPECT_TRUE(env.edits().waveformRedoStack().isEmpty());
    qApp->removeEventFilter(filter);
}

TEST(MainWindow, ProjectsSaveThroughTheHookAndOpenThroughThePanelAndDrops) {
    const QString project = apptest::sandboxPath() + u"/saved.mdproj"_qs;
    {
        // This window lives in its own block: the project is written and the window gone before a
        // second one opens the file.
        uitest::WindowFixture fixture({{"QUILLBARROW_PROJECT_SAVE_TARGET", project.toUtf8()}});
        ASSERT_TRUE(fixture.openDanceTrack());
        EXPECT_TRUE(menuAction(*fixture.window, u"Save Project…"_qs)->isEnabled());
        menuAction(*fixture.window, u"Save Project…"_qs)->trigger();
        // More than a million bytes shows that the project carries the audio and not just a
        // reference to it.
        ASSERT_TRUE(apptest::waitUntil([&] { return QFileInfo(project).size() > 1000000; }));
        ASSERT_TRUE(apptest::settle(*fixture.env));
    }
    uitest::WindowFixture fixture;
    std::vector<std::pair<WindowCommands::Panel, QString>> asked;
    // Stands in for the system's file panels: it records which panel was asked for and the name
    // suggested, answers the open panel with the project, and cancels the save panel.
    fixture.window->commands().setFilePanel(
        [&](WindowCommands::Panel panel, const QString& name) -> std::optional<QString> {
            asked.emplace_back(panel, name);
            if (panel == WindowCommands::Panel::openProject) return project;
            return std::nullopt; // the save panel is cancelled
        });
    EXPECT_FALSE(menuAction(*fixture.window, u"Save Project…"_qs)->isEnabled());
    menuAction(*fixture.window, u"Open Project…"_qs)->trigger();
    ASSERT_TRUE(apptest::waitUntil([&] { return fixture.env->document().audio().has_value(); }));
    ASSERT_TRUE(apptest::settle(*fixture.env));
    EXPECT_NEAR(fixture.env->durationSeconds(), 30.0, 0.01);
    // This window has no save target in its environment, so saving goes through the panel.
    menuAction(*fixture.window, u"Save Project…"_qs)->trigger();
    // An ASSERT, since the lines below read the second entry.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, WindowCommands::Panel::saveProject);
    EXPECT_TRUE(asked[1].second.endsWith(u".mdproj"_qs)) << asked[1].second.toStdString();

    // A dropped project opens as a project even with a mix open, whatever the case of its name.
    const QString capitals = apptest::sandboxPath() + u"/LOUD.MDPROJ"_qs;
    // QFile::copy refuses to overwrite, so it would fail if the capitals file were already there.
    ASSERT_TRUE(QFile::copy(project, capitals));
    // A mix is already open, so having audio proves nothing; only a new audioChanged signal shows
    // that the drop was loaded.
    int published = 0;
    QObject::connect(&fixture.env->document(), &AudioDocument::audioChanged, [&] { ++published; });
    fixture.window->dropFiles({capitals});
    // On a timeout the message names the busy state, the toast and the last error, which tell
    // where the opening stopped.
    ASSERT_TRUE(apptest::waitUntil([&] { return published > 0; }))
        << int(fixture.env->document().audioBusy().kind()) << " "
        << fixture.env->publisher().toast().value_or(u"-"_qs).toStdString() << " "
        << fixture.env->publisher().lastError().value_or(u"-"_qs).toStdString();
    ASSERT_TRUE(apptest::settle(*fixture.env));
    EXPECT_TRUE(fixture.env->document().audio().has_value());
    EXPECT_TRUE(fixture.env->repair().repairs().isEmpty());
}

TEST(MainWindow, FlagMarkersFollowHiddenKindsNoiseAndTheScanRevision) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    // The three issues share their times and confidence and differ only in kind and in the noise
    // mark, so a missing marker can have only one of these causes.
    MixIssue likely;
    likely.kind = MixIssueKind::loop;
    likely.start = 2.0;
    likely.end = 4.0;
    likely.confidence = 0.9;
    MixIssue gap = likely;
    // A copy keeps the id of its original, and the selection goes by id, so each copy needs a new
    // one.
    gap.id = QUuid::createUuid();
    gap.kind = MixIssueKind::gap;
    MixIssue noise = likely;
    noise.id = QUuid::createUuid();
    noise.noise = true; // judged not a problem
    seedMixCheck(env).setMixIssues({likely, gap, noise});
    // Markers show only while the scan belongs to the present waveform; without a matching
    // revision the list would be empty from the start.
    seedMixCheck(env).setMixScanRevision(env.document().waveformRevision());
    const auto markers = [&] { return fixture.window->canvas()->scene().issueMarkers.size(); };
    // Three issues less the one marked as noise leaves two; hiding the gap kind then leaves one.
    EXPECT_EQ(markers(), 2);
    env.mixCheck().setHiddenIssueKinds({MixIssueKind::gap});
    EXPECT_EQ(markers(), 1);
    env.mixCheck().setSelectedIssueID(likely.id);
    EXPECT_TRUE(fixture.window->canvas()->scene().issueMarkers[0].selected);
    seedMixCheck(env).setMixScanRevision(env.document().waveformRevision() -
                                         1); // scanned before the last edit
    // The times in an old scan may no longer fit the edited audio, so markers of an earlier
    // revision are not drawn at all.
    EXPECT_EQ(markers(), 0);
    env.mixCheck().setHiddenIssueKinds({});
}

TEST(MainWindow, ColumnScrollsToANewlyChosenFlagAndToTheWaveformOnItsToken) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    // A panel that fits in the view is brought in whole; a taller one brings its row itself.
    auto* tall = new QWidget;
    const int viewHeight =
        uitest::find<QScrollArea>(fixture.window.get(), u"quillbarrow.mainColumn"_qs)
            ->viewport()
            ->height();
    // Half the height of the view, so the panel can be shown whole, and still enough to give the
    // column something to scroll.
    tall->setFixedHeight(viewHeight / 2);
    fixture.window->placePanel(MainWindow::Place::mixScanPanel, tall);
    apptest::drainEvents();
    QScrollBar* bar = uitest::find<QScrollArea>(fixture.window.get(), u"quillbarrow.mainColumn"_qs)
                          ->verticalScrollBar();
    // Without a range to scroll, the bar would stay at 0 and the checks for no movement would say
    // nothing.
    ASSERT_GT(bar->maximum(), 0);
    // Scrolling is animated, so the bar's value means something only after the animations have
    // ended.
    const auto settled = [] { ASSERT_TRUE(uitest::waitForAnimations()); };
    auto* column = uitest::find<QScrollArea>(fixture.window.get(), u"quillbarrow.mainColumn"_qs);
    QWidget* panel = uitest::find(fixture.window.get(), u"mixscan.panel"_qs);
    QWidget* wave = uitest::find(fixture.window.get(), u"transition.mainWaveform"_qs);
    // Where the bar stands with the panel's bottom at the view's bottom, and the waveform at top.
    const auto panelAtBottom = [&] {
        // Worked out anew at each use, since the layout may shift when a flag is chosen. With the
        // panel's bottom at 900 in the column and a view 600 high, the bar stands at 300.
        return panel->mapTo(column->widget(), QPoint(0, panel->height())).y() -
               column->viewport()->height();
    };
    const int waveformAtTop = wave->mapTo(column->widget(), QPoint(0, 0)).y();
    const QUuid a = QUuid::createUuid();
    // No issue with this id is in the list; the change of the id alone makes the column scroll.
    env.mixCheck().setSelectedIssueID(a);
    settled();
    EXPECT_NEAR(bar->value(), panelAtBottom(), 40);
    // Back to the top, so that a scroll set off by the same id would be noticed.
    bar->setValue(0);
    env.mixCheck().setSelectedIssueID(a); // the same flag again
    settled();
    EXPECT_EQ(bar->value(), 0);
    env.mixCheck().setSelectedIssueID(std::nullopt); // cleared
    settled();
    EXPECT_EQ(bar->value(), 0);
    // A new id after clearing scrolls again, so clearing does not switch the following off.
    env.mixCheck().setSelectedIssueID(QUuid::createUuid());
    settled();
    EXPECT_NEAR(bar->value(), panelAtBottom(), 40);
    // The number has no meaning of its own; raising it asks for the waveform once more, even when
    // the transition is the same.
    env.audition().setTransitionZoomToken(env.audition().transitionZoomToken() + 1);
    settled();
    EXPECT_NEAR(bar->value(), waveformAtTop, 40); // the waveform at the top
}

// The scan's progress at the default window size: every stage's text reads whole, inside the
// window, above its bar.
TEST(MainWindow, TheScanProgressReadsWholeAtTheDefaultSize) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    auto seeded = seedMixCheck(*fixture.env);
    // The progress is part of the scan panel and is seen only while a scan runs, so the scan is
    // seeded as running instead of started.
    seeded.setMixScanning(true);
    QWidget* progress = uitest::find(&window, u"quillbarrow.mixscan.progress"_qs);
    ASSERT_NE(progress, nullptr);
    auto* text = progress->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    // The stages have texts of different length, and the empty one stands for a scan that has not
    // named a stage yet.
    for (const char* stage : {"", "tempo", "levels", "touches", "loops", "timing", "clash"}) {
        SCOPED_TRACE(stage);
        seeded.setMixScanStage(QString::fromUtf8(stage));
        // A two-digit percentage, so the text is tested with its number in place.
        seeded.setMixScanProgress(0.87);
        apptest::drainEvents();
        ASSERT_TRUE(text->isVisible());
        EXPECT_TRUE(text->text().startsWith(u"Listening through the set…"_qs));
        // A label narrower than its size hint would cut its text off.
        EXPECT_GE(text->width(), text->sizeHint().width()) << text->text().toStdString();
        // Positions are mapped to one common origin, because the label's own are relative to its
        // parent.
        const QRect inWindow(text->mapTo(&window, QPoint(0, 0)), text->size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << text->text().toStdString();
        // Not cut by the panel around it either.
        QWidget* panel = uitest::find(&window, u"quillbarrow.mixscan.panel"_qs);
        // A widget can lie within the window and still be clipped by a parent, so the panel's
        // bounds are checked separately.
        EXPECT_TRUE(QRect(QPoint(0, 0), panel->size())
                        .contains(QRect(text->mapTo(panel, QPoint(0, 0)), text->size())));
    }
    seeded.setMixScanStage(u"touches"_qs);
    apptest::drainEvents();
    uitest::screenshot(&window, u"main_window_scanning"_qs);
    seeded.setMixScanning(false);
}

// Takes one window through the answers in turn. The question is replaced by a counter, so the
// number asked shows both that it appears and that it stays away when nothing is unsaved. The
// edits carry over from one answer to the next.
TEST(MainWindow, ClosingOrQuittingWithUnsavedEditsAsksToSaveDiscardOrCancel) {
    const QString project = apptest::sandboxPath() + u"/before-quit.mdproj"_qs;
    // The save target lets the Save answer write the project without opening a file panel.
    uitest::WindowFixture fixture({{"QUILLBARROW_PROJECT_SAVE_TARGET", project.toUtf8()}});
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    AppEnvironment& env = *fixture.env;
    QAction* quit = menuAction(window, u"Quit"_qs);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(u"Ctrl+Q"_qs));

    int asked = 0;
    MainWindow::CloseAnswer answer = MainWindow::CloseAnswer::cancel;
    window.setCloseQuestion([&] {
        ++asked;
        return answer;
    });
    // Cuts the first second and reports whether it went through. The length is read on each call,
    // because the second cut starts from 1278900 frames and not from 1323000.
    const auto edit = [&] {
        const int64_t before = env.view().viewport().totalFrames;
        env.view().setSelection(WaveformSelection{0, 44100});
        env.edits().deleteSelection();
        return apptest::waitUntil(
                   [&] { return env.view().viewport().totalFrames == before - 44100; }) &&
               apptest::waitUntil([&] { return env.document().audioBusy().isIdle(); });
    };
    ASSERT_TRUE(edit());
    ASSERT_TRUE(env.edits().hasUnsavedEdits());

    // Cancel keeps the window, from the close button and from File > Quit alike.
    EXPECT_FALSE(window.close());
    quit->trigger();
    // The close button and the Quit entry each asked once.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(window.isVisible());

    // Save runs the project save and closes once the edits are written.
    answer = MainWindow::CloseAnswer::save;
    // False although the answer was Save: the project is written in the background, and the window
    // closes by itself when that is done.
    EXPECT_FALSE(window.close());
    ASSERT_TRUE(apptest::waitUntil([&] { return !window.isVisible(); }));
    // Still one question for this close; when the window closes after the save, nothing is unsaved
    // and it must not ask again.
    EXPECT_EQ(asked, 3);
    EXPECT_GT(QFileInfo(project).size(), 1000000);
    EXPECT_FALSE(env.edits().hasUnsavedEdits());

    // Nothing unsaved: no question. Discard closes without saving.
    window.show();
    // Closing only hid the window, so the test can show it again and go on with the same document.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 3);
    window.show();
    ASSERT_TRUE(edit());
    answer = MainWindow::CloseAnswer::discard;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 4);
    // Discard does not touch the edits themselves; they stay marked as unsaved in memory.
    EXPECT_TRUE(env.edits().hasUnsavedEdits());
    ASSERT_TRUE(apptest::settle(env));
}

TEST(MainWindow, AFittedViewKeepsTheWholeAudioWhenAScrollbarNarrowsTheCanvas) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    waveform::WaveformCanvas* canvas = fixture.window->canvas();
    // The column without its scrollbar first (at this size it may already need one), then the
    // scrollbar comes, as when the flag list grows until the column needs it.
    auto* column = uitest::find<QScrollArea>(fixture.window.get(), u"quillbarrow.mainColumn"_qs);
    ASSERT_NE(column, nullptr);
    // Fixes the starting point: the canvas has its full width whatever the column's contents need.
    column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QCoreApplication::processEvents();
    ASSERT_TRUE(apptest::settle(env));
    const int wide = canvas->width();
    // The view is fitted before the change, which the rest of the test depends on.
    ASSERT_GE(waveform::visibleEnd(env.view().viewport(), wide), env.view().viewport().totalFrames);
    column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The new width arrives with the next layout, so it is waited for.
    ASSERT_TRUE(apptest::waitUntil([&] { return canvas->width() < wide; }));
    EXPECT_EQ(env.view().viewport().startFrame, 0);
    // The frames per pixel must grow as the canvas narrows, or the end of the audio would slide
    // out of view.
    EXPECT_GE(waveform::visibleEnd(env.view().viewport(), canvas->width()),
              env.view().viewport().totalFrames);
    // Two pixels fewer would no longer reach the end. With 1323000 frames on 900 pixels it is 1470
    // for each, and 898 pixels cover only 1320060.
    EXPECT_LT(waveform::visibleEnd(env.view().viewport(), canvas->width() - 2),
              env.view().viewport().totalFrames); // fitted, not merely zoomed out
    // A view the user zoomed stays as it is.
    fixture.window->commands().zoomIn();
    const WaveformViewport zoomed = env.view().viewport();
    column->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ASSERT_TRUE(apptest::waitUntil([&] { return canvas->width() == wide; }));
    // The width changed again, but a scale chosen by the user must not be fitted anew.
    EXPECT_EQ(env.view().viewport().framesPerPixel, zoomed.framesPerPixel);
}

TEST(MainWindow, TheToastLeavesTheFileInformationAndTheExportButtonUncovered) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    // The text is long on purpose: a short toast would be too narrow to reach the header's parts
    // and the test would prove nothing.
    window.showToast(u"A long message from the mastering agent that fills the banner to its widest "
                     "width, so that it reaches across the header"_qs,
                     true, 30.0);
    ASSERT_TRUE(apptest::waitUntil([&] { return visible(&window, u"quillbarrow.toast"_qs); }));
    QWidget* banner = uitest::find(&window, u"quillbarrow.toast"_qs);
    // The banner and the header's widgets have different parents, so their rectangles are mapped
    // to the window before they are compared.
    const QRect bannerRect(banner->mapTo(&window, QPoint(0, 0)), banner->size());
    for (const QString& name : {u"quillbarrow.audio.info"_qs, u"quillbarrow.header.export"_qs}) {
        QWidget* widget = uitest::find(&window, name);
        // A hidden widget would pass the check for overlap without meaning anything.
        ASSERT_TRUE(widget && widget->isVisible()) << name.toStdString();
        const QRect rect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        EXPECT_FALSE(bannerRect.intersects(rect)) << name.toStdString();
    }
    uitest::screenshot(&window, u"main_window_toast"_qs);
}

// The other tests replace the question; this one lets the real message box open and reads its
// buttons and text.
TEST(MainWindow, TheUnsavedEditsQuestionOffersSaveDiscardAndCancel) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    env.view().setSelection(WaveformSelection{0, 44100});
    env.edits().deleteSelection();
    ASSERT_TRUE(apptest::waitUntil([&] { return env.edits().hasUnsavedEdits(); }));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.document().audioBusy().isIdle(); }));
    QStringList buttons;
    QString question;
    // Set up before the close, because close() doesn't return while the modal box is open. The
    // timer fires inside the box's own event loop.
    QTimer::singleShot(100, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        uitest::screenshot(box, u"unsaved_edits_question"_qs);
        question = box->text() + u" "_qs + box->informativeText();
        // The ampersand marks the keyboard mnemonic and isn't part of the word shown.
        for (QAbstractButton* button : box->buttons()) buttons << button->text().remove(u'&');
        // Ends the box's event loop, so close() can return, and with Cancel it must return false.
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(fixture.window->close());
    EXPECT_TRUE(fixture.window->isVisible());
    // The order of the buttons depends on the platform's style, so they are sorted before
    // comparing.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u"Cancel"_qs, u"Discard"_qs, u"Save"_qs}));
    // It says the edits go into a project, not back into the audio file it names.
    EXPECT_TRUE(question.contains(u"as a project"_qs)) << question.toStdString();
    EXPECT_TRUE(question.contains(u"audio file itself is not changed"_qs))
        << question.toStdString();
}

// A logout asks the same question as a close: Cancel keeps the session from ending, Save writes
// the project before it ends, Discard lets it end; without leave to ask, unsaved edits hold it.
TEST(MainWindow, TheSessionsEndAsksTheCloseQuestion) {
    const QString project = apptest::sandboxPath() + u"/before-logout.mdproj"_qs;
    // A file left from an earlier run would satisfy the size check at the end.
    QFile::remove(project);
    uitest::WindowFixture fixture({{"QUILLBARROW_PROJECT_SAVE_TARGET", project.toUtf8()}});
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    AppEnvironment& env = *fixture.env;
    EXPECT_TRUE(window.answerSessionEnd(true)); // nothing unsaved: nothing asked
    int asked = 0;
    MainWindow::CloseAnswer answer = MainWindow::CloseAnswer::cancel;
    window.setCloseQuestion([&] {
        ++asked;
        return answer;
    });
    // Asked again now that the counter is in place: with nothing unsaved the answer is yes and the
    // count stays at 0.
    EXPECT_TRUE(window.answerSessionEnd(true));
    EXPECT_EQ(asked, 0);
    env.view().setSelection(WaveformSelection{0, 44100});
    env.edits().deleteSelection();
    ASSERT_TRUE(apptest::waitUntil([&] { return env.edits().hasUnsavedEdits(); }));
    ASSERT_TRUE(apptest::waitUntil([&] { return env.document().audioBusy().isIdle(); }));

    // The argument says whether the user may be asked. With false, the unsaved edits alone make
    // the answer no.
    EXPECT_FALSE(window.answerSessionEnd(false));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(window.answerSessionEnd(true));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    answer = MainWindow::CloseAnswer::discard;
    // The session may end, but the window and the edits stay as they are, so the next answer can
    // be tried on the same edits.
    EXPECT_TRUE(window.answerSessionEnd(true));
    EXPECT_TRUE(env.edits().hasUnsavedEdits());
    answer = MainWindow::CloseAnswer::save;
    // Unlike a close, which saves and returns at once, this comes back only when the project is
    // written, so the checks below need no wait: after a yes the session may end immediately.
    EXPECT_TRUE(window.answerSessionEnd(true));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(env.edits().hasUnsavedEdits());
    EXPECT_GT(QFileInfo(project).size(), 100000);
    ASSERT_TRUE(apptest::settle(env));
}

// Runs the hook with values it has to refuse and checks three things: an error that names the
// cause, a document left idle, and an untouched file at the target.
TEST(MainWindow, ExportHookValuesThatCannotBeExportedEndInAClearError) {
    const QString target = apptest::sandboxPath() + u"/hook-keep.wav"_qs;
    struct Case {
        QByteArray rate;
        QByteArray range;
        // A part of the expected message, which ties each case to its own reason for failing.
        const char* says;
    };
    // The first two break the rate rule with an empty range. The others have a good rate and a bad
    // range: 44100 down to 0 is reversed, and 99999999 lies beyond the track's 1323000 frames.
    const Case cases[] = {{"0", "", "QUILLBARROW_EXPORT_SAMPLE_RATE must be a positive"},
                          {"-22050", "", "QUILLBARROW_EXPORT_SAMPLE_RATE must be a positive"},
                          {"22050", "44100,0", "must start before it ends"},
                          {"22050", "0,99999999", "runs past the end of the audio"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        {
            // Four bytes already at the target, written anew for each case; the refused export
            // must not even empty the file.
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        // The variables are handed over when the fixture is made, so each case needs a window of
        // its own.
        uitest::WindowFixture fixture({{"QUILLBARROW_EXPORT_TARGET", target.toUtf8()},
                                       {"QUILLBARROW_EXPORT_SAMPLE_RATE", c.rate},
                                       {"QUILLBARROW_EXPORT_RANGE", c.range}});
        ASSERT_TRUE(fixture.openDanceTrack());
        menuAction(*fixture.window, u"Export…"_qs)->trigger();
        // The error alone isn't enough: the flow that raised it may still be ending, and the gate
        // is checked next.
        ASSERT_TRUE(apptest::waitUntil([&] {
            return fixture.env->publisher().lastError() && fixture.env->runningFlows() == 0;
        }));
        EXPECT_TRUE(fixture.env->document().audioBusy().isIdle());
        const auto error = fixture.env->publisher().lastError();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->startsWith(u"export: "_qs));
        EXPECT_TRUE(error->contains(QString::fromUtf8(c.says))) << error->toStdString();
        // Still the 4 bytes of "keep".
        EXPECT_EQ(QFileInfo(target).size(), 4);
    }
}

TEST(MainWindow, TrackInfoEntryOpensTheSheetOnlyWithAudio) {
    uitest::WindowFixture fixture;
    QAction* entry = menuAction(*fixture.window, u"Track Info…"_qs);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->shortcut(), QKeySequence(u"Ctrl+I"_qs));
    EXPECT_FALSE(entry->isEnabled());
    ASSERT_TRUE(fixture.openDanceTrack());
    EXPECT_TRUE(entry->isEnabled());
    entry->trigger();
    EXPECT_TRUE(fixture.env->document().showMetadataEditor());
    // The flag is set at once, but the sheet may take some turns of the event loop. The result is
    // not used here, because the check that follows reports a missing sheet.
    apptest::waitUntil([&] {
        return fixture.window->findChild<QWidget*>(u"quillbarrow.trackInfo.dialog"_qs) != nullptr;
    });
    EXPECT_NE(fixture.window->findChild<QWidget*>(u"quillbarrow.trackInfo.dialog"_qs), nullptr);
}

TEST(MainWindow, ExportHookUsesTheStoredSettingsOfTheGoalsTarget) {
    const QString target = apptest::sandboxPath() + u"/hooked-stored.wav"_qs;
    // The wait below looks for the file's existence, so one from an earlier run would end it too
    // soon.
    QFile::remove(target);
    uitest::WindowFixture fixture({{"QUILLBARROW_EXPORT_TARGET", target.toUtf8()}});
    ASSERT_TRUE(fixture.openDanceTrack());
    // Starts from the options for the goal's target and changes only what the test looks for, so
    // the other values stay valid for that target.
    ExportOptions stored = ExportOptions::forGoalTarget(fixture.env->agentChoices().goal().target,
                                                        ExportOptions::Format::wav, 0);
    // Sixteen-bit mono gives a file of a distinct size, so it shows whether the hook read the
    // stored settings or used others.
    stored.wavEncoding = ExportOptions::WAVEncoding::pcm16;
    stored.channels = ExportOptions::Channels::mono;
    // Stored under the target the goal has now, since the hook exports for that one.
    ExportOptions::save(stored, fixture.env->agentChoices().goal().target);
    menuAction(*fixture.window, u"Export…"_qs)->trigger();
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return QFileInfo::exists(target) && fixture.env->document().audioBusy().isIdle(); }));
    // Thirty seconds of 16-bit mono at the source rate, and its tags.
    const qint64 size = QFileInfo(target).size();
    // 30 * 44100 * 2 is 2646000 bytes. Stereo at 24 bits would be three times as much, so the
    // limits tell the stored settings apart; the 4096 on top are room for the header and tags.
    EXPECT_GE(size, 30 * 44100 * 2);
    EXPECT_LT(size, 30 * 44100 * 2 + 4096);
    QSettings().remove(u"quillbarrow.export.lastResetTarget"_qs);
}

TEST(MainWindow, KeysOnASheetOrPopoverStayThere) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    KeyRoutingFilter* filter = installKeyRouting(*qApp, env, fixture.window->commands());
    const int64_t frames = env.view().viewport().totalFrames;
    // Gives Delete something to cut; without a selection nothing would happen even if the key
    // reached the waveform.
    env.view().setSelection(WaveformSelection{0, 44100});
    env.audioExport().setShowExportDialog(true);
    apptest::drainEvents();
    auto* sheet = fixture.window->findChild<QWidget*>(u"quillbarrow.export.dialog"_qs);
    ASSERT_NE(sheet, nullptr);
    auto* format = uitest::find(sheet, u"quillbarrow.export.format"_qs);
    format->setFocus();
    // The focus may lie in a part of the format box, or nowhere if the platform doesn't activate
    // windows; the sheet itself is then the target.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : sheet;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    apptest::drainEvents();
    // The length and the undo stack together show that no cut was made.
    EXPECT_EQ(env.view().viewport().totalFrames, frames);
    EXPECT_TRUE(env.edits().waveformUndoStack().isEmpty());
    // The filter works with this test's state and must not outlive it on the application.
    qApp->removeEventFilter(filter);
}

// The port's screenshot is what the user sees: the window with the effects panel that hangs
// from it, and the settings window when that is the one in front.
TEST(MainWindow, TheCaptureShowsTheActiveWindowWithItsOpenPanels) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    MainWindow& window = *fixture.window;
    window.activateWindow();
    auto* button = uitest::find<QToolButton>(&window, u"quillbarrow.effects.button"_qs);
    ASSERT_NE(button, nullptr);
    button->click();
    apptest::drainEvents();
    QWidget* panel = nullptr;
    // The panel is a window of its own, so it is looked for among the top-level widgets by its
    // class.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<EffectsPanel*>(widget) && widget->isVisible()) panel = widget;
    ASSERT_NE(panel, nullptr);
    // The panel stays within the window at its default size.
    EXPECT_TRUE(window.geometry().contains(panel->geometry()))
        << panel->geometry().bottom() << " > " << window.geometry().bottom();
    // Takes a new picture at each call, so the same helper serves the window with its panel, the
    // settings window and the window alone.
    const auto captured = [&] {
        const ControlWindowHost::Capture capture = window.captureWindowPNG();
        EXPECT_TRUE(capture.error.isEmpty()) << capture.error.toStdString();
        return QImage::fromData(capture.png, "PNG");
    };
    const QImage withPanel = captured();
    // The smallest rectangle around both windows, in screen coordinates; the picture must have
    // exactly this size, with the union's top left as its origin.
    const QRect whole = window.geometry() | panel->geometry();
    EXPECT_EQ(withPanel.size(), whole.size());
    // The panel's own pixels where it stands.
    const QImage panelPicture = panel->grab().toImage();
    const QPoint inPanel(panel->width() / 2, 12);
    // Both corners are in screen coordinates, so their difference is the panel's place in the
    // picture. A panel 300 right of and 80 below the origin puts its point (x, 12) at (300 + x,
    // 92).
    EXPECT_EQ(withPanel.pixel(panel->geometry().topLeft() - whole.topLeft() + inPanel),
              panelPicture.pixel(inPanel));
    QDir().mkpath(QStringLiteral(MORROWDALE_SCREENSHOT_DIR));
    withPanel.save(QStringLiteral(MORROWDALE_SCREENSHOT_DIR "/capture_with_effects_panel.png"));
    panel->close();
    apptest::drainEvents();

    SettingsWindow* settings = SettingsWindow::showShared();
    apptest::drainEvents();
    // The settings window is now in front, and the picture has its size alone, without the main
    // window behind it.
    EXPECT_EQ(captured().size(), settings->size());
    settings->close();
    apptest::drainEvents();
    // With the panel and the settings both closed, the picture goes back to the main window.
    EXPECT_EQ(captured().size(), window.size());
}

// The busy card that shows while a step applies takes no room from the column: the metrics under
// the waveform stay in sight and the column gains no scrollbar.
TEST(MainWindow, AStepAtWorkLeavesTheMetricsInSight) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    AppEnvironment& env = *fixture.env;
    // Fills the metrics, so the check is about a block with content and not an empty place.
    env.publisher().setCurrentMetrics(uitest::sampleMetrics());
    auto* column = uitest::find<QScrollArea>(fixture.window.get(), u"quillbarrow.mainColumn"_qs);
    auto* metrics = uitest::find(fixture.window.get(), u"quillbarrow.place.metrics"_qs);
    ASSERT_TRUE(column && metrics);
    // In sight means wholly inside the visible part of the column, with no scrollbar. Events are
    // drained first, because a change of layout is applied only when they run.
    const auto inSight = [&] {
        apptest::drainEvents();
        const QRect shown(metrics->mapTo(column->viewport(), QPoint(0, 0)), metrics->size());
        return metrics->isVisible() && column->viewport()->rect().contains(shown) &&
               !column->verticalScrollBar()->isVisible();
    };
    // Checked before the step as well, so a later failure is due to the busy card and not to the
    // window's size.
    EXPECT_TRUE(inSight());
    // The gate is taken in the agent's name, as when one of its steps runs, and stays taken until
    // the optional is reset.
    std::optional<Outcome<BusyGate::Hold>> hold = env.document().busyGate().take(
        AudioBusyState::applying(u"Applying Limiter…"_qs), BusyAdmission{BusyHolder::agent});
    // The gate may refuse, and without the hold the card would not stand for a step at work.
    ASSERT_TRUE(*hold);
    env.publisher().setState(agent_state::ApplyingTool{1, u"apply_limiter"_qs});
    ASSERT_TRUE(visible(fixture.window.get(), u"quillbarrow.progress.overlay"_qs));
    EXPECT_TRUE(inSight());
    uitest::screenshot(fixture.window.get(), u"main_window_step_applying"_qs);
    hold.reset();
    env.publisher().setState(agent_state::Idle{});
    // Also once the card is gone: taking it away must not leave the column with a different
    // layout.
    EXPECT_TRUE(inSight());
}
