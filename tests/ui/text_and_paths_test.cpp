// Peak paths, the transport's and the time fields' time texts and the lenient time parser.
#include "base/clock_text.h"
#include "mixcheck/mix_issue_report.h"
#include "waveform/peak_paths.h"
#include "waveform/time_format.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QPainterPath>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

using namespace morrowdale::waveform;
using namespace morrowdale;

namespace {

// The (x, y) of each element of a path, in order.
std::vector<std::pair<double, double>> points(const QPainterPath& path) {
    std::vector<std::pair<double, double>> out;
    for (int i = 0; i < path.elementCount(); ++i)
        out.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return out;
}

using Points = std::vector<std::pair<double, double>>;

} // namespace

TEST(PeakPaths, BarsPath) {
    const QSizeF size(100, 100);
    // Two buckets: centres at 25 and 75; max at the top, min at the bottom.
    EXPECT_EQ(points(waveformBarsPath({-0.5f, 0.5f, -1.0f, 1.0f}, size)),
              (Points{{25, 25}, {25, 75}, {75, 0}, {75, 100}}));
    // An odd count ignores the last float; min = max gives 0.5 points; min > max 0.5 downward.
    EXPECT_EQ(points(waveformBarsPath({0.25f, 0.25f, 0.9f}, size)), (Points{{50, 37.5}, {50, 38}}));
    EXPECT_EQ(points(waveformBarsPath({0.75f, 0.25f}, size)), (Points{{50, 37.5}, {50, 38}}));
    EXPECT_TRUE(waveformBarsPath({}, size).isEmpty());
    EXPECT_TRUE(waveformBarsPath({0.3f}, size).isEmpty());
}

TEST(PeakPaths, EnvelopePath) {
    const QSizeF size(100, 100);
    // Forward along the maxima, back along the minima, closed.
    const QPainterPath two = waveformEnvelopePath({-0.5f, 0.5f, -1.0f, 1.0f}, size);
    EXPECT_EQ(points(two), (Points{{25, 25}, {75, 0}, {75, 100}, {25, 75}, {25, 25}}));
    // One pair: a closed path at x = w ÷ 2.
    EXPECT_EQ(points(waveformEnvelopePath({-0.5f, 0.5f}, size)),
              (Points{{50, 25}, {50, 75}, {50, 25}}));
    EXPECT_TRUE(waveformEnvelopePath({0.5f}, size).isEmpty());
    EXPECT_EQ(points(waveformEnvelopePath({-0.5f, 0.5f, 0.9f}, size)).size(), 3u);
}

TEST(TimeFormats, TransportTexts) {
    struct Case {
        int64_t frame;
        double rate;
        const char* timecode;
        const char* seconds;
        const char* shortTime;
    } cases[] = {
        {0, 44100, "00:00.000", "0.000", "0:00"},
        {int64_t(75.25 * 44100), 44100, "01:15.250", "75.250", "1:15"},
        {int64_t(3725.5 * 48000), 48000, "1:02:05.500", "3725.500", "1:02:05"},
        {int64_t(10970.1019 * 48000), 48000, "3:02:50.101", "10970.102", "3:02:50"},
        {44100 + 44, 0, "00:01.000", "1.001", "0:01"}, // rate 0 counts as 44100; ms truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transportTimecode(c.frame, c.rate), QString::fromLatin1(c.timecode));
        EXPECT_EQ(transportSeconds(c.frame, c.rate), QString::fromLatin1(c.seconds));
        EXPECT_EQ(transportShortTime(c.frame, c.rate), QString::fromLatin1(c.shortTime));
    }
}

TEST(TimeFormats, FieldFormat) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00.000"},      {125.5, "2:05.500"},       {3725, "1:02:05.000"},
                 {-5.25, "-0:05.250"}, {59.9996, "1:00.000"},     {inf, "0:00.000"},
                 {-inf, "0:00.000"},   {std::nan(""), "0:00.000"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatFieldSeconds(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// Every clock text rounds once, then splits: no "00:60.0", hours from an hour on.
TEST(TimeFormats, ClockTextsRoundOnceAndShowHours) {
    struct Case {
        double seconds;
        int decimals;
        const char* text;
    } cases[] = {
        {59.96, 1, "01:00.0"},         {119.95, 1, "02:00.0"},        {75.5, 1, "01:15.5"},
        {3599.9996, 3, "1:00:00.000"}, {10970.101, 3, "3:02:50.101"}, {-0.04, 1, "00:00.0"},
        {-61.25, 2, "-01:01.25"},      {std::nan(""), 1, "00:00.0"},  {42.4, 0, "00:42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clockText(c.seconds, c.decimals), QString::fromLatin1(c.text)) << c.seconds;
    // The texts that use it: the flag list and the repair rows.
    EXPECT_EQ(MixIssueReport::formatTime(59.97), u"01:00.0"_qs);
    EXPECT_EQ(MixIssueReport::formatTime(10970.1), u"3:02:50.1"_qs);
}

TEST(TimeFormats, LenientParser) {
    struct Case {
        QString text;
        std::optional<double> seconds;
    } cases[] = {
        {u"90"_qs, 90},
        {u"1:30"_qs, 90},
        {u"0:01:30"_qs, 90},
        {u"1:30.000"_qs, 90},
        {u"1:05,5"_qs, 65.5},
        {u"1.5:00"_qs, 90},
        {u" 1:30 "_qs, 90},
        {u"\t1:30\u00a0"_qs, 90},
        {u"-1:30"_qs, -90},
        {u"1e2"_qs, 100},
        {u"+5"_qs, 5},
        {u"1:30:00:00"_qs, std::nullopt},
        {u"1:"_qs, std::nullopt},
        {u":30"_qs, std::nullopt},
        {u"1: 30"_qs, std::nullopt},
        {u"1:-30"_qs, std::nullopt},
        {u"inf"_qs, std::nullopt},
        {u""_qs, std::nullopt},
        {u"   "_qs, std::nullopt},
        {u"abc"_qs, std::nullopt},
        {u"1:30\n"_qs, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseFieldSeconds(c.text), c.seconds) << c.text.toStdString();
}

TEST(TimeFormats, ParserAndFormatIgnoreADecimalCommaLocale) {
    // Machines without a generated German locale compile one into the test's sandbox.
    const QString localeDir = apptest::sandboxPath() + u"/locale"_qs;
    bool ready = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!ready && QDir().mkpath(localeDir) &&
        std::system(qPrintable(u"localedef -i de_DE -f UTF-8 '"_qs + localeDir +
                               u"/de_DE.UTF-8' >/dev/null 2>&1"_qs)) == 0) {
        setenv("LOCPATH", qPrintable(localeDir), 1);
        ready = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    if (!ready) GTEST_SKIP() << "no decimal-comma locale";
    EXPECT_EQ(parseFieldSeconds(u"1:05.5"_qs), 65.5);
    EXPECT_EQ(formatFieldSeconds(65.5), u"1:05.500"_qs);
    EXPECT_EQ(transportSeconds(66150, 44100), u"1.500"_qs);
    std::setlocale(LC_NUMERIC, "C");
}
