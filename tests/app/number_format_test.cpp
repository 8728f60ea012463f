/*
 * Checks the number helpers in both directions: a printf-style format with one double to text, and
 * typed text back to a double. Bad input is answered with an empty string or an empty optional.
 * The last test changes the process-wide numeric locale to one with a decimal comma, proves that
 * the change took effect, runs both helpers under it on two threads and then puts the earlier
 * locale back.
 */
#include "base/number_format.h"
#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

using morrowdale::formatNumber;
using morrowdale::parseNumber;

namespace {

TEST(NumberFormat, FormatsWithADecimalPoint) {
    // A null expected text marks the 300-decimal row, which is checked separately in the loop.
    // -3.25 and 7.25 are exact in binary, so they are true ties and go to the even digit: -3.2 and
    // 07.2. Where the sign is dropped, a zero-padded field keeps its width: -0.01 in "%+05.1f"
    // gives 000.0.
    struct Case {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        {"%.2fs", 0.84, "0.84s"},
        {"$%.4f", 0.0123, "$0.0123"},
        {"%.1f", 1.5, "1.5"},
        {"%+.1f dB", -3.25, "-3.2 dB"},
        {"%04.1f", 7.25, "07.2"},
        {"%g", 1234567.0, "1.23457e+06"},
        {"%.3e", 0.000125, "1.250e-04"},
        {"100%% at %.0f", 2.0, "100% at 2"},
        {"−%.1f LUFS", 14.0, "−14.0 LUFS"}, // UTF-8 text around the number survives
        {"%.1f", NAN, "nan"},
        // What rounds to zero reads as zero, without a sign of either kind.
        {"LUFS %.1f", -0.04, "LUFS 0.0"},
        {"recording %+.1f dB", -0.04, "recording 0.0 dB"},
        {"%+.1f dB", 0.0, "0.0 dB"},
        {"%+.0f ms", -0.4, "0 ms"},
        {"%+05.1f", -0.01, "000.0"},
        {"%.2f", -0.0, "0.00"},
        {"%+.1f dB", -0.05001, "-0.1 dB"}, // just past the rounding keeps its sign
        {"%+.1f", 0.06, "+0.1"},
        {"%.300f", 1.0, nullptr}, // longer than the small buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const QString text = formatNumber(c.format, c.value);
        if (c.expected) {
            EXPECT_EQ(text, QString::fromUtf8(c.expected));
        } else {
            // One digit, the point and 300 zeros make 302 characters, so a text cut off at a fixed
            // buffer would fail here.
            EXPECT_EQ(text, QStringLiteral("1.") + QString(300, QLatin1Char('0')));
        }
    }
}

TEST(NumberFormat, RefusesFormatsThatDoNotTakeOneDouble) {
    // printf trusts its format: a second conversion would read an argument that was never passed,
    // and %n would write through one. Such formats must be refused before they get that far. A
    // lone or trailing percent sign and an unfinished "%.2" are refused as well.
    for (const char* format : {"%d", "%s", "%.1f %.1f", "no number", "%", "%.2", "%n", "%lf%"}) {
        SCOPED_TRACE(format);
        EXPECT_TRUE(formatNumber(format, 1.0).isEmpty());
    }
    EXPECT_TRUE(formatNumber(nullptr, 1.0).isEmpty());
}

TEST(NumberFormat, ParsesTypedNumbers) {
    // Spaces around the number are ignored, but not inside it. One sign is allowed, and the point
    // may come first or last. Infinity, NaN and hexadecimal are refused although strtod would read
    // them, and so is 1e999, which overflows a double.
    struct Case {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"1.5", 1.5},
        {"  -3 ", -3.0},
        {"+2e-3", 0.002},
        {".5", 0.5},
        {"7.", 7.0},
        {"1e3", 1000.0},
        {"0", 0.0},
        {"1,5", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5x", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"-inf", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
        {"1 000", std::nullopt},
        {"½", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseNumber(QString::fromUtf8(c.text)), c.expected);
    }
}

// The application runs with the user's locale everywhere except LC_NUMERIC; these helpers must not
// depend even on that, on any thread.
TEST(NumberFormat, IgnoresADecimalCommaLocale) {
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8",
                                  "fr_FR.utf8",  "nl_NL.UTF-8", "ru_RU.UTF-8"};
    // A null locale only asks for the current one. The answer is copied into a string because
    // later setlocale calls may overwrite the buffer it points to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* found = nullptr;
    for (const char* name : commaLocales)
        if (std::setlocale(LC_NUMERIC, name)) {
            found = name;
            break;
        }
    // Machines without a generated German locale (CI) compile one into the test's sandbox.
    const QString localeDir = apptest::sandboxPath() + "/locale";
    if (!found && QDir().mkpath(localeDir) &&
        std::system(qPrintable("localedef -i de_DE -f UTF-8 '" + localeDir +
                               "/de_DE.UTF-8' >/dev/null 2>&1")) == 0) {
        // Must be set before the next setlocale, which looks in this folder for the locale just
        // compiled.
        setenv("LOCPATH", qPrintable(localeDir), 1);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) found = "de_DE.UTF-8 (compiled here)";
    }
    if (!found) GTEST_SKIP() << "no decimal-comma locale here and localedef could not make one";

    char probe[16];
    // Shows that plain printf really writes a comma now. Without this the checks below could pass
    // under a locale that changes nothing.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale " << found << " should write a decimal comma";

    // Under this locale the C library would read "0,84" as a number, so refusing it shows that the
    // parser does not follow the locale.
    auto check = [] {
        EXPECT_EQ(formatNumber("%.2fs", 0.84), QStringLiteral("0.84s"));
        EXPECT_EQ(parseNumber(QStringLiteral("0.84")), 0.84);
        EXPECT_EQ(parseNumber(QStringLiteral("0,84")), std::nullopt);
    };
    check();
    // A new thread starts with the global locale, so a helper that had only switched the first
    // thread's locale would fail here.
    std::thread(check).join();

    morrowdale::useCNumericLocale();
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1.5");
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_NUMERIC, previous.c_str());
    unsetenv("LOCPATH");
}

} // namespace
