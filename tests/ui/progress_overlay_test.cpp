// The busy card: its elapsed-time and percentage texts (fractions that are not finite or lie
// outside 0…1 included), each busy case as shown, the once-a-second elapsed time, the long label
// shortened in the middle, and the card over the main window's waveform during an export.
// Screenshots of its states.
#include "support/event_waits.h"
#include "support/window_fixture.h"

#include "shell/progress_overlay.h"
#include "shell/progress_overlay_text.h"
#include "theme/app_style.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <cmath>
#include <limits>

using namespace morrowdale;

namespace {

// NaN compares unequal even to itself, so the tables below compare the resulting text and never
// the input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Looks the part up by object name, so T must be a class the part really has. The result is null
// when no descendant of that type bears the name; the default T accepts any widget.
template <typename T = QWidget> T* part(QWidget* overlay, const char* id) {
    return overlay->findChild<T*>(u"quillbarrow.progress."_qs + QString::fromLatin1(id));
}

// isVisibleTo(overlay) answers whether the part would be visible once the card is, so it can be
// true on a hidden card; the card's own visibility is therefore asked as well. A part that does
// not exist counts as not shown.
bool shown(QWidget* overlay, const char* id) {
    QWidget* widget = part(overlay, id);
    return widget && widget->isVisibleTo(overlay) && overlay->isVisible();
}

} // namespace

TEST(ProgressOverlayText, ElapsedAndPercentages) {
    // Seconds are cut down, not rounded: 59.9 stays at 0:59. The hours field appears from 3600 on
    // and is not wrapped at a day, so 10 * 3600 + 5 * 60 + 9 = 36309 gives 10:05:09 and 360000
    // gives 100:00:00. Negative values, NaN and minus infinity all read as zero.
    const struct {
        double seconds;
        const char* text;
    } elapsed[] = {{0, "0:00"},           {59.9, "0:59"},    {61, "1:01"},
                   {3599, "59:59"},       {3600, "1:00:00"}, {10 * 3600 + 5 * 60 + 9, "10:05:09"},
                   {360000, "100:00:00"}, {-5, "0:00"},      {kNaN, "0:00"},
                   {-kInf, "0:00"}};
    for (const auto& c : elapsed)
        EXPECT_EQ(progresstext::formatElapsed(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    // Too large for a count: the largest count, never a crash.
    EXPECT_FALSE(progresstext::formatElapsed(kInf).isEmpty());
    EXPECT_FALSE(progresstext::formatElapsed(1e300).isEmpty());

    // Percentages round to the nearest whole, halves upward: 0.125 is 12.5 and gives 13%, 0.005
    // gives 1%, 0.0049 gives 0%. Finite values are held to 0…1, so 1.7 gives 100%, but plus
    // infinity gives 0%: a value that is not finite must be caught before the clamp.
    const struct {
        double fraction;
        const char* text;
    } percents[] = {{0.424, "42%"},  {0.125, "13%"}, {0.005, "1%"}, {0.0049, "0%"},
                    {0.995, "100%"}, {1.0, "100%"},  {1.7, "100%"}, {-0.2, "0%"},
                    {kNaN, "0%"},    {kInf, "0%"},   {-kInf, "0%"}};
    for (const auto& c : percents)
        EXPECT_EQ(progresstext::percentText(c.fraction), QString::fromUtf8(c.text)) << c.fraction;
    // The number behind the text follows the same rule: clamped when finite, zero when not.
    EXPECT_EQ(progresstext::shownFraction(2.0), 1.0);
    EXPECT_EQ(progresstext::shownFraction(kNaN), 0.0);
}

TEST(ProgressOverlay, EachCaseShowsItsParts) {
    QWidget host;
    host.resize(700, 40);
    auto* overlay = new ProgressOverlay(&host);
    overlay->resize(700, 32);
    host.show();
    // The clock is frozen at the moment from which the cases count back, so a start 75 s earlier
    // reads exactly 1:15 however long the loop takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    overlay->setClock([now] { return now; });

    // Showing a parent also shows the children that were not explicitly hidden, so this holds only
    // if the card hides itself while it has nothing to report.
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(shown(overlay, "elapsed"));

    struct Case {
        const char* name;
        AudioBusyState state;
        const char* label;
        const char* elapsed; // empty: not shown
        int bar;             // −1: not shown
        const char* percent;
    };
    // The bar runs from 0 to 1000, so 0.424 stands at 424. A start 3725 s back is 1 h, 2 min and 5
    // s, and a start in the future reads 0:00. No fraction means no bar, while a NaN fraction
    // still shows one, at zero.
    const Case cases[] = {
        {"applying",
         AudioBusyState::applying(u"Cutting selection…"_qs, std::nullopt, now.addSecs(-75)),
         "Cutting selection…", "1:15", -1, ""},
        {"applying_half",
         AudioBusyState::applying(u"Applying Limiter…"_qs, 0.5, now.addSecs(-3725)),
         "Applying Limiter…", "1:02:05", 500, "50%"},
        {"applying_future", AudioBusyState::applying(u"Fading…"_qs, std::nullopt, now.addSecs(30)),
         "Fading…", "0:00", -1, ""},
        {"applying_nan", AudioBusyState::applying(u"Odd…"_qs, kNaN, now), "Odd…", "0:00", 0, "0%"},
        {"applying_over", AudioBusyState::applying(u"Over…"_qs, 3.0, now), "Over…", "0:00", 1000,
         "100%"},
        {"exporting", AudioBusyState::exporting(1.0), "Exporting…", "", 1000, "100%"},
        {"exporting_start", AudioBusyState::exporting(0.424), "Exporting…", "", 424, "42%"},
        {"refreshing", AudioBusyState::refreshingPlan(), "Refreshing plan…", "", -1, ""},
        {"reanalyzing", AudioBusyState::reAnalyzing(), "Re-analyzing track…", "", -1, ""},
        {"metrics", AudioBusyState::analyzingMetrics(), "Analyzing audio…", "", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One card goes through all cases in turn, so parts left over from the case before would
        // be caught: the export after "applying_over" must drop the elapsed time, and the plan
        // refresh must drop the bar.
        overlay->setState(c.state);
        apptest::drainEvents();
        EXPECT_TRUE(overlay->isVisible());
        // The tooltip is compared because it holds the full label; the visible text may have been
        // shortened to fit.
        EXPECT_EQ(part<QLabel>(overlay, "label")->toolTip(), QString::fromUtf8(c.label));
        EXPECT_EQ(shown(overlay, "elapsed"), *c.elapsed != 0);
        if (*c.elapsed)
            EXPECT_EQ(part<QLabel>(overlay, "elapsed")->text(), QString::fromUtf8(c.elapsed));
        EXPECT_EQ(shown(overlay, "bar"), c.bar >= 0);
        EXPECT_EQ(shown(overlay, "percent"), c.bar >= 0);
        if (c.bar >= 0) {
            EXPECT_EQ(part<QProgressBar>(overlay, "bar")->value(), c.bar);
            EXPECT_EQ(part<QLabel>(overlay, "percent")->text(), QString::fromUtf8(c.percent));
        }
        if (std::string_view(c.name) == "applying" || std::string_view(c.name) == "applying_half" ||
            std::string_view(c.name) == "exporting_start" ||
            std::string_view(c.name) == "refreshing")
            uitest::screenshot(&host, u"progress_overlay_"_qs + QString::fromUtf8(c.name));
    }
    overlay->setState(AudioBusyState::idle());
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(shown(overlay, "elapsed"));
}

TEST(ProgressOverlay, ElapsedTicksEachSecondAndLongLabelsLoseTheirMiddle) {
    QWidget host;
    host.resize(420, 40);
    auto* overlay = new ProgressOverlay(&host);
    overlay->resize(420, 32);
    host.show();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // At 59.7 s the reading is still 0:59, and the clock reads this variable by reference, so
    // assigning to it later moves the card's time without waiting a minute.
    QDateTime now = start.addMSecs(59'700);
    overlay->setClock([&now] { return now; });
    const QString label =
        u"Applying the long multi-band equaliser curve to the selected part of the mix…"_qs;
    overlay->setState(AudioBusyState::applying(label, 0.25, start));
    apptest::drainEvents();
    EXPECT_EQ(part<QLabel>(overlay, "elapsed")->text(), u"0:59"_qs);
    // Moved before the wait, so that the card's next reading finds 60.01 s and shows 1:00. Nothing
    // here calls the card again: the new text has to come from its own timer.
    now = start.addMSecs(60'010);
    // The next whole second after the start comes 300 ms after the first reading.
    EXPECT_TRUE(
        apptest::waitUntil([&] { return part<QLabel>(overlay, "elapsed")->text() == u"1:00"_qs; }));

    const QString shownLabel = part<QLabel>(overlay, "label")->text();
    // Both ends of the label must survive: a cut at the right would lose "mix", a cut at the left
    // "Applying".
    EXPECT_LT(shownLabel.size(), label.size());
    EXPECT_TRUE(shownLabel.startsWith(u"Applying"_qs)) << shownLabel.toStdString();
    EXPECT_TRUE(shownLabel.endsWith(u"mix…"_qs)) << shownLabel.toStdString();
    EXPECT_TRUE(shownLabel.contains(QChar(0x2026)));
    uitest::screenshot(&host, u"progress_overlay_long_label"_qs);
}

TEST(ProgressOverlay, TheWindowShowsTheCardWhileAnExportRuns) {
    uitest::WindowFixture fixture;
    ASSERT_TRUE(fixture.openDanceTrack());
    auto* overlay = uitest::find(fixture.window.get(), u"quillbarrow.progress.overlay"_qs);
    ASSERT_NE(overlay, nullptr);
    EXPECT_FALSE(overlay->isVisible());
    ExportOptions options;
    options.sampleRate = 96000; // slow enough to be seen
    fixture.env->audioExport().exportAudio(apptest::sandboxPath() + u"/overlay.wav"_qs, options);
    // Checked straight after the call, with no events drained in between: the busy state has to
    // reach the card before exportAudio returns.
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(part<QLabel>(overlay, "label")->toolTip(), u"Exporting…"_qs);
    EXPECT_FALSE(shown(overlay, "elapsed"));
    EXPECT_TRUE(shown(overlay, "bar"));
    uitest::screenshot(fixture.window.get(), u"progress_overlay_in_window"_qs);
    // The card is the one progress indicator: no banner repeats it.
    QWidget* window = fixture.window.get();
    for (QWidget* widget : window->findChildren<QWidget*>())
        EXPECT_FALSE(widget->isVisible() && widget->objectName().contains(u"progressBanner"_qs));
    // Waiting for idle lets the export end before the fixture goes away, and the card must then
    // leave without a further call.
    ASSERT_TRUE(apptest::waitUntil([&] { return fixture.env->document().audioBusy().isIdle(); }));
    EXPECT_FALSE(overlay->isVisible());
}
