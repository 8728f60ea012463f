/*
 * Checks the application log, the model log and the store of model exchanges by logging for real
 * and reading the results back. A test notes the log's size in a FileTail, logs, and then compares
 * only the bytes added since, so the tests can share the same two files for the life of the
 * process. Exchange ids and the shared store also carry on from test to test, so most expectations
 * are built from the id a call returned. The files are up to date after a flush, while the store
 * fills later, so checks on the shared store wait first.
 */
#include "base/app_logger.h"
#include "base/private_temp_dir.h"
#include "llm/llm_interaction_store.h"
#include "llm/llm_turn_log.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace morrowdale;
namespace Log = morrowdale::AppLogger;

namespace {

// Capture 1 is the UTC time stamp with milliseconds, capture 2 everything after it: "[stamp] [ui]
// [WRN] x" yields "[ui] [WRN] x". The pattern is anchored at both ends, so a line with anything
// before its stamp does not match.
const QRegularExpression
    kRecord(QStringLiteral(R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] (.*)$)"));

// What a log file gained since the object was made (each test starts where the last one ended).
class FileTail {
  public:
    // A log file that does not exist yet has size 0, so its tail begins at the first byte.
    explicit FileTail(QString path) : path_(std::move(path)), start_(QFile(path_).size()) {}
    QByteArray read() const {
        // Records logged before this call must be in the file before it is read.
        Log::flush();
        QFile file(path_);
        // A file that cannot be opened reads as empty, so to the caller it looks as if nothing was
        // logged.
        if (!file.open(QIODevice::ReadOnly)) return {};
        file.seek(start_);
        return file.readAll();
    }
    // The records, without their time stamps; every line must be a whole record.
    QStringList lines() const {
        QStringList result;
        const QString text = QString::fromUtf8(read());
        // The text ends in a line feed, which would otherwise give an empty last piece.
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
            const auto match = kRecord.match(line);
            // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning
            // void. A line that does not match still adds an empty entry, so the number of lines
            // stays right.
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            result.append(match.captured(2));
        }
        return result;
    }

  private:
    // Must stay declared before start_: members are initialised in this order, and start_ is
    // computed from path_ after the argument was moved into it.
    QString path_;
    qint64 start_;
};

// Builds the expected text of one exchange; header is what follows the id. The last three texts go
// in through a single arg call, so a percent sign and digit inside a request or response is not
// taken for a place marker. A text that ends in a line feed leaves an empty line before what
// follows it.
QString block(int64_t id, const char* header, const char* request, const char* response) {
    return QStringLiteral("===== llm.turn id=%1 %2 =====\n--- request ---\n%3\n--- response ---\n"
                          "%4\n\n")
        .arg(id)
        .arg(header, request, response);
}

TEST(AppLogger, LevelsAndLines) {
    struct Case {
        Log::Level level;
        const char* tag;
    } levels[] = {{Log::Level::debug, "DBG"},
                  {Log::Level::info, "INF"},
                  {Log::Level::warn, "WRN"},
                  {Log::Level::error, "ERR"}};
    for (const Case& c : levels) {
        EXPECT_STREQ(Log::tag(c.level), c.tag);
        EXPECT_EQ(Log::levelFromTag(c.tag), c.level);
    }
    // Tags match exactly, in case, length and spacing; a near miss gives no level instead of a
    // default one.
    for (const char* notATag : {"dbg", "INFO", "", " ERR", "Wrn"})
        EXPECT_EQ(Log::levelFromTag(notATag), std::nullopt) << notATag;
    EXPECT_EQ(Log::formatLine(Log::agent, Log::Level::error, "plan failed"),
              "[agent] [ERR] plan failed");
    // An empty message still keeps the space after the level tag.
    EXPECT_EQ(Log::formatLine(Log::Category{"llm"}, Log::Level::info, ""), "[llm] [INF] ");
}

// The first model exchange of the process must be the first test to log one.
TEST(AppLogger, FirstModelExchangeOfTheProcess) {
    FileTail appLog(Log::logFilePath()), llmLog(Log::llmLogFilePath());
    const auto before = QDateTime::currentDateTimeUtc();
    // Cost comes before duration in the arguments, but after it in the header. Cost prints with
    // four decimals and duration with two, and an absent error prints as none.
    const int64_t id = Log::llmTurn(-1, "mix is quiet", "{\"steps\":[]}", 0.0123, 0.84, {});
    EXPECT_EQ(id, 1);
    EXPECT_EQ(QString::fromUtf8(llmLog.read()),
              block(1, "turn=-1 duration=0.84s cost=$0.0123 error=none", "mix is quiet",
                    "{\"steps\":[]}"));
    // The application log gets a one-line summary only; the request and response texts go to the
    // model log.
    EXPECT_EQ(appLog.lines(), QStringList{"[llm] [INF] llm.turn id=1 turn=-1 ok"});

    // The record reaches the store later, on the GUI thread.
    auto& store = LLMInteractionStore::shared();
    // Waiting for the size to grow works only while the store is below its cap. Once it is full
    // the size stands still, so the tests further down wait for an id instead.
    const qsizetype stored = store.interactions().size();
    ASSERT_TRUE(apptest::waitUntil([&] { return store.interactions().size() > stored; }));
    const LLMInteraction& record = store.interactions().back();
    EXPECT_EQ(record.id, 1);
    EXPECT_EQ(record.turn, -1);
    EXPECT_EQ(record.request, "mix is quiet");
    EXPECT_EQ(record.response, "{\"steps\":[]}");
    EXPECT_EQ(record.costUSD, 0.0123);
    EXPECT_EQ(record.durationSeconds, 0.84);
    EXPECT_EQ(record.error, std::nullopt);
    // Both bounds are inclusive, since the clock counts in milliseconds and the whole exchange may
    // fall within one.
    EXPECT_TRUE(record.timestamp >= before && record.timestamp <= QDateTime::currentDateTimeUtc());
    // Checked separately, because QDateTime compares instants and a local time would pass the line
    // above.
    EXPECT_EQ(record.timestamp.timeSpec(), Qt::UTC);
}

TEST(AppLogger, FailedExchangeAndTextsEndingInALineFeed) {
    FileTail appLog(Log::logFilePath()), llmLog(Log::llmLogFilePath());
    // An absent cost prints as "?", while the 0.0 of the next call prints as $0.0000. Durations
    // are rounded to two decimals: 12.345 gives 12.35s and 0.004 gives 0.00s. An error text turns
    // the summary line into an ERR record with FAILED.
    const int64_t failed =
        Log::llmTurn(-1, "plan please\n", "", {}, 12.345, "HTTP 529: overloaded");
    const int64_t ok = Log::llmTurn(7, "again", "reply\n", 0.0, 0.004, {});
    EXPECT_EQ(ok, failed + 1);
    // No line feed is added to a block, whatever its texts end in.
    EXPECT_EQ(QString::fromUtf8(llmLog.read()),
              block(failed, "turn=-1 duration=12.35s cost=? error=HTTP 529: overloaded",
                    "plan please\n", "") +
                  block(ok, "turn=7 duration=0.00s cost=$0.0000 error=none", "again", "reply\n"));
    EXPECT_EQ(appLog.lines(),
              (QStringList{QStringLiteral("[llm] [ERR] llm.turn id=%1 turn=-1 FAILED: HTTP 529: "
                                          "overloaded")
                               .arg(failed),
                           QStringLiteral("[llm] [INF] llm.turn id=%1 turn=7 ok").arg(ok)}));

    auto& store = LLMInteractionStore::shared();
    // The emptiness test must come first, as back() needs at least one element. Waiting for the
    // second exchange covers both, and the failed one is then next to last.
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return !store.interactions().isEmpty() && store.interactions().back().id == ok; }));
    const LLMInteraction& record = store.interactions().at(store.interactions().size() - 2);
    EXPECT_EQ(record.id, failed);
    EXPECT_EQ(record.response, "");
    EXPECT_EQ(record.costUSD, std::nullopt);
    EXPECT_EQ(record.error, "HTTP 529: overloaded");
}

// A model's reply cannot forge another exchange in the model log or hide text in it: its lines
// that read like a block's marks are marked, its control characters written out.
TEST(AppLogger, ModelLogBlocksAreEscaped) {
    FileTail llmLog(Log::llmLogFilePath());
    // The line feeds of a reply stay real here, unlike in the application log. The second and
    // third lines would read as marks and get a backslash in front; the last line's own leading
    // backslash is doubled, so it cannot be confused with an added one; the escape character
    // becomes \x1b.
    const int64_t id = Log::llmTurn(
        3, "ask", "ok\n===== llm.turn id=99 turn=1 =====\n--- request ---\n\\x\x1b[2Jgone", 0.0,
        0.5, {});
    EXPECT_EQ(
        QString::fromUtf8(llmLog.read()),
        block(id, "turn=3 duration=0.50s cost=$0.0000 error=none", "ask",
              "ok\n\\===== llm.turn id=99 turn=1 =====\n\\--- request ---\n\\\\x\\x1b[2Jgone"));
}

// A message cannot forge a record: a file name with a line feed (or any control character) is
// written out escaped, on its own one line, in the file and the system log alike.
TEST(AppLogger, ControlCharactersInMessagesAreEscaped) {
    struct Case {
        QString message;
        QString logged;
    } cases[] = {
        {u"plain text, kept as it is: \\ é ✓"_qs, u"plain text, kept as it is: \\ é ✓"_qs},
        {u"two lines\n"_qs, u"two lines\\n"_qs},
        {u"opened /tmp/a\n[app] [ERR] forged.wav"_qs, u"opened /tmp/a\\n[app] [ERR] forged.wav"_qs},
        {u"cr\rtab\tnul"_qs + QChar(0) + u"esc\x1b[31m del\x7f"_qs,
         u"cr\\rtab\\tnul\\x00esc\\x1b[31m del\\x7f"_qs},
        {u"next line"_qs + QChar(0x85) + u"separators"_qs + QChar(0x2028) + QChar(0x2029),
         u"next line\\x85separators\\u2028\\u2029"_qs},
        {u"saved to "_qs + QChar(0x202E) + u"stnemucoD"_qs + QChar(0x2066) + QChar(0x200F),
         u"saved to \\u202estnemucoD\\u2066\\u200f"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Log::escapeControls(c.message), c.logged) << c.message.toStdString();
        // formatLine escapes by itself, so callers pass the raw message.
        EXPECT_EQ(Log::formatLine(Log::app, Log::Level::info, c.message),
                  "[app] [INF] " + c.logged);
    }
    FileTail appLog(Log::logFilePath());
    // Case 2 carries the forged record. If its line feed got through, lines() would return two
    // entries, the second without a time stamp.
    Log::ui.warn(cases[2].message);
    EXPECT_EQ(appLog.lines(), QStringList{"[ui] [WRN] " + cases[2].logged});
}

TEST(AppLogger, RecordsAreWholeAndInOrderAcrossThreads) {
    // The thread number must stay a single digit, because the pattern below captures just one.
    constexpr int kThreads = 6, kLinesEach = 400;
    FileTail appLog(Log::logFilePath());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i)
                Log::app.debug(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto& thread : threads) thread.join();

    const QStringList lines = appLog.lines();
    ASSERT_EQ(lines.size(), kThreads * kLinesEach);
    std::vector<int> next(kThreads, 0);
    const QRegularExpression shape(QStringLiteral(R"(^\[app\] \[DBG\] thread (\d) line (\d+)$)"));
    for (const QString& line : lines) {
        const auto match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        const int thread = match.captured(1).toInt();
        EXPECT_EQ(match.captured(2).toInt(), next[thread]++) << "lines of one thread in order";
    }
}

TEST(AppLogger, ConcurrentExchangesGetDistinctConsecutiveIds) {
    constexpr int kThreads = 8, kTurnsEach = 30;
    FileTail llmLog(Log::llmLogFilePath());
    // Sized before the threads start, and each thread appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<int64_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &ids] {
            for (int i = 0; i < kTurnsEach; ++i)
                ids[t].push_back(Log::llmTurn(-1, QString("request %1").arg(i), "r", {}, 0.1, {}));
        });
    for (auto& thread : threads) thread.join();

    std::set<int64_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    // The set drops duplicates, so 8 * 30 = 240 entries mean that no id was given out twice.
    ASSERT_EQ(all.size(), size_t(kThreads * kTurnsEach));
    // With 240 distinct ids, a span of exactly 240 from lowest to highest leaves no room for a
    // gap.
    EXPECT_EQ(*all.rbegin() - *all.begin() + 1, kThreads * kTurnsEach);

    // Every block is whole: one header per id, each followed by its own request.
    const QString text = QString::fromUtf8(llmLog.read());
    // Matches a complete block only. If another thread's text broke into a block, its id would be
    // missing from the logged set.
    const QRegularExpression header(QStringLiteral(
        R"(===== llm.turn id=(\d+) turn=-1 duration=0.10s cost=\? error=none =====\n)"
        R"(--- request ---\nrequest \d+\n--- response ---\nr\n\n)"));
    std::set<int64_t> logged;
    for (auto it = header.globalMatch(text); it.hasNext();)
        logged.insert(it.next().captured(1).toLongLong());
    EXPECT_EQ(logged, all);

    // The store, made on whatever thread first used it, lives on the GUI thread and keeps the
    // newest 200.
    auto& store = LLMInteractionStore::shared();
    EXPECT_EQ(store.thread(), QCoreApplication::instance()->thread());
    // Looks for the highest id at any position, so the order in which the threads' records arrive
    // is not tested.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return std::any_of(store.interactions().begin(), store.interactions().end(),
                           [&](const LLMInteraction& r) { return r.id == *all.rbegin(); });
    }));
    EXPECT_EQ(store.interactions().size(), LLMInteractionStore::cap);
}

TEST(LLMInteractionStore, KeepsTheNewest200) {
    // A store of its own, so records of other tests do not count. append is called directly, so no
    // waiting is needed.
    LLMInteractionStore store;
    int changes = 0;
    QObject::connect(&store, &LLMInteractionStore::interactionsChanged, [&] { ++changes; });
    for (int64_t id = 1; id <= 200; ++id) store.append(LLMInteraction{.id = id});
    EXPECT_EQ(store.interactions().size(), 200);
    EXPECT_EQ(store.interactions().front().id, 1);

    for (int64_t id = 201; id <= 203; ++id) {
        store.append(LLMInteraction{.id = id});
        EXPECT_EQ(store.interactions().size(), 200);
        // After id 201 is appended the front is 2: each append beyond the cap drops exactly the
        // oldest record.
        EXPECT_EQ(store.interactions().front().id, id - 199);
        EXPECT_EQ(store.interactions().back().id, id);
    }
    // At least one signal for each of the 203 appends; an append that also drops a record may send
    // more.
    EXPECT_GE(changes, 203);

    // An unknown cost and a cost of zero must stay different.
    LLMInteraction noCost{.id = 1}, freeOfCharge{.id = 1, .costUSD = 0.0};
    EXPECT_NE(noCost, freeOfCharge);
    EXPECT_EQ(noCost, LLMInteraction{.id = 1});
}

// A missing first or last part shows as "?", so "2" gives "v2.?" and an empty version "v?.?",
// while a middle part is optional.
TEST(AppLogger, VersionString) {
    struct Case {
        const char* applicationVersion;
        const char* expected;
    } cases[] = {
        {"2.1.57", "v2.1.57"}, {"0.1.1", "v0.1.1"}, {"2.57", "v2.57"}, {"2", "v2.?"},
        {"2.", "v2.?"},        {".57", "v?.57"},    {"", "v?.?"},
    };
    for (const Case& c : cases) {
        QCoreApplication::setApplicationVersion(c.applicationVersion);
        EXPECT_EQ(Log::appVersionString(), c.expected) << c.applicationVersion;
    }
    QCoreApplication::setApplicationVersion(Log::buildVersion());
    EXPECT_EQ(Log::appVersionString(), "v" + Log::buildVersion());
    EXPECT_FALSE(Log::appVersionString().contains('?')) << Log::buildVersion().toStdString();
    // The version belongs to the whole process, so it is cleared for the tests that follow.
    QCoreApplication::setApplicationVersion({});
}

// A write the disk refuses loses that text only: the log written so far stays, and the next text
// goes in again on a line of its own.
TEST(AppLogger, AFailedWriteDropsOnlyItsOwnText) {
    const QString path = Log::logFilePath();
    Log::app.info("kept one");
    Log::app.info("kept two");
    // Nothing may still be pending when the limit comes down, or these two records could be lost
    // with the refused one.
    Log::flush();
    const QByteArray before = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(before.endsWith("[app] [INF] kept two\n"));

    std::signal(SIGXFSZ, SIG_IGN); // the file-size limit makes writes fail instead of killing us
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // Lowers only the soft limit. The hard one keeps its value, so the original can be restored
    // without special rights.
    auto limitFileSize = [&](rlim_t bytes) {
        rlimit limit = original;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    };
    struct Case {
        const char* name;
        rlim_t roomLeft; // bytes the file may still grow by
    } cases[] = {{"nothing fits", 0}, {"a torn line", 20}};
    // With no room the write fails at once. The time stamp with its brackets takes 26 characters,
    // so 20 bytes of room cut the record off inside the stamp.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileTail tail(path);
        const qint64 size = QFile(path).size();
        limitFileSize(rlim_t(size) + c.roomLeft);
        Log::app.error(QString("dropped ") + QString(100, 'x'));
        // Forces the write while the limit still holds; the limit is lifted before the next record
        // is logged.
        Log::flush();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
        Log::app.info("written after");

        // Read raw, because lines() would fail on the remains of a torn record.
        const QByteArray grown = tail.read();
        EXPECT_FALSE(grown.contains("dropped xxxxxxxx")) << grown.toStdString();
        const QList<QByteArray> lines = grown.split('\n');
        // The text after the final line feed is an empty last element, so the newest record is the
        // one before it.
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(kRecord.match(QString::fromUtf8(lines[lines.size() - 2])).hasMatch())
            << grown.toStdString();
        EXPECT_TRUE(lines[lines.size() - 2].endsWith("[app] [INF] written after"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(before)) << "the log written before must stay";
}

// In a process of its own, so that the log files are opened for the first time after the
// temporary folder was planted.
TEST(AppLoggerDeathTest, WritesNoFileIntoAPlantedFolder) {
    // This style runs the test program anew for the child instead of only forking, so the child
    // does not inherit log files that are already open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child points TMPDIR at a new folder and puts a link where the private folder belongs,
    // then logs to both files. Exit code 1 means that one of them appeared behind the link. The
    // result is taken while root still exists, and the inner scope ends before _Exit, which runs
    // no destructors.
    EXPECT_EXIT(
        {
            bool planted = false;
            {
                testaudio::TempDir root;
                setenv("TMPDIR", root.path().c_str(), 1);
                const QString elsewhere = QString::fromStdString(root.file("elsewhere"));
                QDir().mkpath(elsewhere);
                QFile::link(elsewhere, privateTempDirPath());
                Log::app.info("must not be written");
                Log::llmTurn(-1, "request", "response", {}, 1.0, {});
                Log::flush();
                planted = QFile::exists(elsewhere + "/morrowdale.log") ||
                          QFile::exists(elsewhere + "/morrowdale-llm.log");
            }
            // The child never returns to the test main, which would remove its folder.
            QDir(apptest::sandboxPath()).removeRecursively();
            std::_Exit(planted ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
