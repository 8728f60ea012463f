/*
 * Checks that AppSettings gives back lists and scalars exactly as they were set, and reports a
 * value as absent when it is missing or does not fit the type asked for. Tests either set values
 * through AppSettings or write raw lines into the settings file, then read with a fresh object.
 * reloadFromDisk sits between writing and reading, so that the text in the file is tested and not
 * values QSettings still holds in memory. The file is shared by the whole process, so the fixture
 * deletes it around each test.
 */
#include "base/app_settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <limits>
#include <optional>

using morrowdale::AppSettings;

namespace {

constexpr const char* kKey = "quillbarrow.mixcheck.hiddenKinds";

// The organisation and application names must lead to the file AppSettings itself uses, or the raw
// lines written here would not be seen.
QString settingsFile() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Morrowdale", "Morrowdale")
        .fileName();
}

// Replaces the settings file with `lines` under [General], as another launch (or an older build)
// would have left it. The size always changes, so QSettings reads the file again.
void writeSettingsFile(const QByteArray& lines) {
    // Static, so the count goes on across tests. The third and fourth calls end in "; ---" and ";
    // ----", so equal lines still give files one byte apart; the INI parser skips them as
    // comments.
    static int generation = 0;
    QFile file(settingsFile());
    // Opening a file for writing does not create its folder.
    QDir().mkpath(QFileInfo(file).path());
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + lines + "\n; " + QByteArray(++generation, '-') + "\n");
}

// What the next launch reads: the file as the writer left it, read from disk.
void reloadFromDisk() {
    // The tests call this after the AppSettings that wrote has gone out of scope, so its changes
    // are in the file by then.
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Cuts off the first line, which must be [General], because writeSettingsFile puts that
    // heading back.
    writeSettingsFile(text.mid(text.indexOf('\n') + 1));
}

class AppSettingsTest : public ::testing::Test {
  protected:
    // Also removes what an aborted earlier run left behind; a missing file is no error.
    void SetUp() override { QFile::remove(settingsFile()); }
    void TearDown() override { QFile::remove(settingsFile()); }
};

// Each getter returns nullopt instead of a default, so callers can tell an absent key from a
// stored false, 0 or empty text.
TEST_F(AppSettingsTest, AbsentKeysReadAsNone) {
    AppSettings settings;
    EXPECT_FALSE(settings.contains(kKey));
    EXPECT_EQ(settings.stringList(kKey), std::nullopt);
    EXPECT_EQ(settings.boolValue(kKey), std::nullopt);
    EXPECT_EQ(settings.doubleValue(kKey), std::nullopt);
    EXPECT_EQ(settings.intValue(kKey), std::nullopt);
    EXPECT_EQ(settings.stringValue(kKey), std::nullopt);
}

TEST_F(AppSettingsTest, ListsComeBackAsWritten) {
    // An empty list and a list of one empty string must stay distinct, and elements that look like
    // list syntax or QSettings' own marks must come back as plain text.
    const QStringList cases[] = {
        {},
        {"pitch dip"},
        {"beat clash", "dropout"},
        {""},        // QSettings alone reads this back as []
        {"[\"x\"]"}, // and this as [x]
        {"a, b", "@Invalid()", "\"quoted\"", "", "ü ß", "[x]"},
    };
    for (const QStringList& list : cases) {
        SCOPED_TRACE(list.join('|').toStdString());
        {
            AppSettings settings;
            settings.setStringList(kKey, list);
            EXPECT_EQ(settings.stringList(kKey), list) << "read back by the same launch";
        }
        reloadFromDisk();
        AppSettings later;
        EXPECT_EQ(later.stringList(kKey), list) << "read back by the next launch";
        // Takes the key out again, so the next case does not start from this one's value.
        later.remove(kKey);
        EXPECT_EQ(later.stringList(kKey), std::nullopt);
    }
}

TEST_F(AppSettingsTest, ListsInOlderFormsStillRead) {
    // Text that parses as a JSON array is taken as the list, but one element that is not a string
    // makes the whole value absent. Text that merely begins with a bracket is kept as a single
    // element. An unquoted comma separates elements, as QSettings itself reads it.
    struct Case {
        QByteArray line;
        std::optional<QStringList> expected;
    } cases[] = {
        {"k=@Invalid()", QStringList{}}, // QSettings' own form of []
        {"k=", QStringList{}},
        {"k=pitch dip", QStringList{"pitch dip"}}, // QSettings' own form of [x]
        {"k=loop, gap", QStringList{"loop", "gap"}},
        {"k=\"[\\\"loop\\\",\\\"gap\\\"]\"", QStringList{"loop", "gap"}},
        {"k=\"[]\"", QStringList{}},
        {"k=\"[\\\"loop\\\",1]\"", std::nullopt}, // an element that is not a string
        {"k=\"[\\\"loop\\\",null]\"", std::nullopt},
        {"k=\"[unclosed\"", QStringList{"[unclosed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        writeSettingsFile(c.line);
        EXPECT_EQ(AppSettings().stringList("k"), c.expected);
    }
}

TEST_F(AppSettingsTest, ScalarsComeBackAsWritten) {
    // One third has no finite decimal form, so exact equality after the reload shows that enough
    // digits were written.
    const double third = 1.0 / 3.0;
    {
        AppSettings settings;
        settings.setBool("b.false", false);
        settings.setBool("b.true", true);
        settings.setDouble("d.third", third);
        settings.setDouble("d.tiny", -1e-9);
        settings.setInt("i.max", std::numeric_limits<int>::max());
        settings.setInt("i.min", std::numeric_limits<int>::min());
        settings.setString("s.empty", "");
        settings.setString("s.commas", "open, all");
        settings.setString("s.at", "@Invalid()");
    }
    reloadFromDisk();
    AppSettings settings;
    EXPECT_EQ(settings.boolValue("b.false"), false);
    EXPECT_EQ(settings.boolValue("b.true"), true);
    EXPECT_EQ(settings.doubleValue("d.third"), third);
    EXPECT_EQ(settings.doubleValue("d.tiny"), -1e-9);
    EXPECT_EQ(settings.intValue("i.max"), std::numeric_limits<int>::max());
    EXPECT_EQ(settings.intValue("i.min"), std::numeric_limits<int>::min());
    // A stored empty text is present: nullopt would not equal QString().
    EXPECT_EQ(settings.stringValue("s.empty"), QString());
    EXPECT_EQ(settings.stringValue("s.commas"), QString("open, all"));
    EXPECT_EQ(settings.stringValue("s.at"), QString("@Invalid()"));
}

TEST_F(AppSettingsTest, ScalarsReadFromTextOrCountAsAbsent) {
    // The quotes around 1,5 keep it one text; without them QSettings would split it into a list,
    // as it does with a, b.
    writeSettingsFile("yes=TRUE\nno=false\none=1\nzero=0\nword=maybe\nhalf=2.5\nwhole=7.0\n"
                      "comma=\"1,5\"\nhuge=99999999999\nlist=a, b\nempty=");
    AppSettings s;
    struct BoolCase {
        const char* key;
        std::optional<bool> expected;
    } bools[] = {{"yes", true},          {"no", false},          {"one", true},
                 {"zero", false},        {"word", std::nullopt}, {"list", std::nullopt},
                 {"empty", std::nullopt}};
    for (const BoolCase& c : bools) EXPECT_EQ(s.boolValue(c.key), c.expected) << c.key;

    // A whole number written as 7.0 still reads as an int, but 2.5 is not rounded, and
    // 99999999999, beyond the int maximum of 2147483647, is absent rather than clamped. A decimal
    // comma is not accepted.
    struct NumberCase {
        const char* key;
        std::optional<double> asDouble;
        std::optional<int> asInt;
    } numbers[] = {
        {"half", 2.5, std::nullopt},           {"whole", 7.0, 7},
        {"comma", std::nullopt, std::nullopt}, {"huge", 99999999999.0, std::nullopt},
        {"word", std::nullopt, std::nullopt},  {"list", std::nullopt, std::nullopt},
        {"empty", std::nullopt, std::nullopt},
    };
    for (const NumberCase& c : numbers) {
        EXPECT_EQ(s.doubleValue(c.key), c.asDouble) << c.key;
        EXPECT_EQ(s.intValue(c.key), c.asInt) << c.key;
    }
    EXPECT_EQ(s.stringValue("half"), QString("2.5"));
    EXPECT_EQ(s.stringValue("list"), std::nullopt) << "a list is not a string";
}

} // namespace
