// The agent's session record on disk: its place, the sorted pretty-printed keys, whole-second UTC
// dates, absent optional keys, and a replace that never leaves the session without a record.
#include "agent/persisted_session.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

using namespace morrowdale;
using json = nlohmann::json;

namespace {

// A session with the optional keys left out. The creation time has 700 ms so that the tests can
// see them dropped.
PersistedSession session() {
    PersistedSession s;
    s.sourceURL = u"file:///music/set.wav"_qs;
    s.goal.target = AgentGoal::Target::club;
    s.goal.targetLUFS = -9.0;
    s.turns = json::array({{{"turn", 1}}});
    s.budgetUSDSpent = 0.25;
    s.createdAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 700), Qt::UTC);
    s.updatedAt = s.createdAt.addSecs(60);
    return s;
}

// Returns empty bytes if the file cannot be opened, so a missing record fails the comparison with
// an encoded one.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(PersistedSession, WritesSortedKeysAndWholeSecondDates) {
    PersistedSession s = session();
    s.llmSessionID = u"conv-1"_qs;
    s.lastExportURL = u"file:///out/set.wav"_qs;
    const auto text = s.encode();
    ASSERT_TRUE(text);
    const json j = json::parse(text->toStdString());
    // The order of the text itself, not just of the parsed map.
    size_t last = 0;
    for (const char* key :
         {"budgetUSDSpent", "createdAt", "finalized", "goal", "lastExportURL", "llmSessionID",
          "sessionID", "sourceURL", "turns", "updatedAt", "version"}) {
        // The key is searched for with its quotes, and each must be found after the one before it.
        // Parsing alone could not show this, because the parsed object sorts its keys anyway.
        const size_t at = size_t(text->indexOf(QByteArray("\"") + key + "\""));
        EXPECT_GT(at, last) << key;
        last = at;
    }
    // 53.7 seconds are written as 53, cut and not rounded; the update 60 seconds later reads
    // 09:27:53.
    EXPECT_EQ(j["createdAt"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(j["updatedAt"], "2025-03-14T09:27:53Z");
    EXPECT_EQ(j["sessionID"], s.sessionIDText().toStdString());
    EXPECT_EQ(s.sessionIDText(), s.sessionIDText().toUpper());
    EXPECT_TRUE(text->contains("\n  \"")); // pretty-printed
    EXPECT_EQ(PersistedSession::decode(*text)->goal, s.goal);

    s.llmSessionID.reset();
    s.lastExportURL.reset();
    const json bare = json::parse(s.encode()->toStdString());
    EXPECT_FALSE(bare.contains("llmSessionID"));
    EXPECT_FALSE(bare.contains("lastExportURL"));

    // The JSON library would write a NaN as null, and the record would lose its number without
    // notice. The encoder has to refuse instead.
    s.budgetUSDSpent = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(s.encode());
}

TEST(PersistedSession, SaveCreatesThenReplacesTheOneRecord) {
    PersistedSession s = session();
    // The folder must lie inside the sandbox, or the test would write among the user's own
    // sessions.
    const QString root = PersistedSession::sessionsDirectory();
    EXPECT_TRUE(root.endsWith(u"/Morrowdale/Sessions"_qs));
    EXPECT_TRUE(root.startsWith(apptest::sandboxPath()));
    const auto saved = PersistedSession::save(s);
    ASSERT_TRUE(saved) << saved.error().text.toStdString();
    const QString folder = root + u"/"_qs + s.sessionIDText();
    // The record has to be the only file listed in its folder, so a temporary file left over from
    // the save would show up here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"session.json"_qs});
    EXPECT_EQ(read(s.recordPath()), *s.encode());
    // The owner's alone: the record 0600 in 0700 folders, also where the folders were looser.
    auto modeOf = [](const QString& path) {
        // Zeroed first, so that a failed stat reads as mode 0 and not as whatever was in memory.
        struct stat info {};
        ::stat(QFile::encodeName(path).constData(), &info);
        // Keeps the permission bits and drops the file type, which st_mode also holds.
        return info.st_mode & 0777;
    };
    EXPECT_EQ(modeOf(s.recordPath()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    // A temporary file an earlier version left is removed; the record is replaced.
    QFile stale(s.recordPath() + u".tmp"_qs);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("stale");
    stale.close();
    // Changes the session so that the second record differs from the first, and a save that left
    // the old file in place would be noticed.
    s.finalized = true;
    s.turns.push_back({{"turn", 2}});
    const auto resaved = PersistedSession::save(s);
    ASSERT_TRUE(resaved) << resaved.error().text.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{u"session.json"_qs});
    EXPECT_EQ(read(s.recordPath()), *s.encode());
    // The permissions have to hold after a replacement too, and the two folders loosened to 0755
    // above must be back at 0700.
    EXPECT_EQ(modeOf(s.recordPath()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(root), 0700u);
}

TEST(PersistedSession, AFailedSaveKeepsThePreviousRecord) {
    PersistedSession s = session();
    ASSERT_TRUE(PersistedSession::save(s));
    // Taken before the session changes, so it is the record with finalized still unset that has to
    // survive.
    const QByteArray before = read(s.recordPath());
    // A file size limit makes the write fail (as a full disk would), for root too.
    s.finalized = true;
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which would end the test process by default. With the
    // signal ignored, the write call returns an error that the save can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    struct rlimit tiny = saved;
    tiny.rlim_cur = 1;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto failed = PersistedSession::save(s);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the signal handler affect the whole process, so both are restored before the
    // checks, which may themselves need to write output.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error().text.isEmpty());
    // The old record must be there byte for byte, neither shortened nor replaced by a partly
    // written one.
    EXPECT_EQ(read(s.recordPath()), before);
}
