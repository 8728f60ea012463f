// A conversation with a command-line tool runs in one private working folder from its first turn
// to its end, and at its end the folder and the tool's records of it go. Driven by the scripted
// stand-in tool answering with what the real tools printed.
#include "llm/claude_code_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/app_test_support.h"
#include "support/cli_tool_captures.h"
#include "support/fake_cli_tool.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace morrowdale;

namespace {

const apptest::CLICapture& capture(const char* name) {
    for (const apptest::CLICapture& c : apptest::cliCaptures())
        if (QByteArray(c.name) == name) return c;
    throw std::logic_error(name);
}

class CLIConversations : public apptest::LLMTest {
  protected:
    CLIConversations() {
        apptest::resetFakeTool();
        envFile = folder.path() + QStringLiteral("/env");
        argsFile = folder.path() + QStringLiteral("/args");
        qputenv("FAKE_TOOL_ENV_FILE", envFile.toUtf8());
        qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
        tool = apptest::installFakeTool(folder.path() + QStringLiteral("/bin"),
                                        QStringLiteral("tool"));
    }
    ~CLIConversations() override { apptest::resetFakeTool(); }

    // Answers the next run the way the real tool did in `name`.
    void answer(const char* name) const {
        const apptest::CLICapture& c = capture(name);
        apptest::setFakeToolStdout(folder.path(), c.stdoutBytes);
        apptest::setFakeToolStderr(folder.path(), c.stderrText.toUtf8());
        qputenv("FAKE_TOOL_EXIT", QByteArray::number(c.exitCode));
    }
    // The working folder of the last run.
    QString lastFolder() const {
        QFile file(envFile);
        if (!file.open(QIODevice::ReadOnly)) return QString();
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("PWD=")) return QString::fromUtf8(line.mid(4));
        return QString();
    }
    QStringList recorded() const { return apptest::fakeToolArguments(argsFile); }
    // Drops the test's hold on `provider`; its last turn lets go of it on a worker, where it then
    // ends its conversations, each forgetting the tool's records before removing its folder.
    // Waits until the folder `conversation` is gone.
    template <typename Provider>
    static void endProvider(std::shared_ptr<Provider>& provider, const QString& conversation) {
        provider.reset();
        EXPECT_TRUE(apptest::waitUntil([&] { return !QDir(conversation).exists(); }));
    }

    QString envFile, argsFile, tool;
};

// How the Claude tool names a working folder's project.
QString claudeProjectName(const QString& folder) {
    return QString(folder).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), "-");
}

} // namespace

TEST_F(CLIConversations, ClaudeKeepsOneFolderPerConversationAndCountsEachTurnsCost) {
    const QString projects = home + QStringLiteral("/.claude/projects/");
    QDir().mkpath(projects + QStringLiteral("-somebody-elses-project"));
    auto provider = std::make_shared<ClaudeCodeCLIProvider>(tool, QStringLiteral("m"));

    answer("claude-first");
    const LLMTurnOutcome first = turn(*provider, {.userMessage = QStringLiteral("one")});
    ASSERT_TRUE(first) << first.error().description().toStdString();
    const QString conversation = lastFolder();
    EXPECT_TRUE(QDir(conversation).exists());
    EXPECT_EQ(first->costUSD, 0.000175);
    QDir().mkpath(projects + claudeProjectName(conversation)); // what the tool leaves

    // The tool reports the session's running total: the turn cost the difference.
    answer("claude-resumed");
    const LLMTurnOutcome second =
        turn(*provider, {.sessionID = first->sessionID, .userMessage = QStringLiteral("two")});
    ASSERT_TRUE(second);
    EXPECT_EQ(lastFolder(), conversation);
    EXPECT_NEAR(*second->costUSD, 0.000175, 1e-12);
    EXPECT_EQ(newInteractions().last().costUSD, second->costUSD);

    answer("claude-schema"); // another session
    ASSERT_TRUE(turn(*provider, {.userMessage = QStringLiteral("other")}));
    EXPECT_NE(lastFolder(), conversation);

    // A conversation whose first turn failed ends at once.
    answer("claude-root");
    ASSERT_FALSE(turn(*provider, {.userMessage = QStringLiteral("refused")}));
    EXPECT_FALSE(QDir(lastFolder()).exists());

    endProvider(provider, conversation); // the conversations end with the provider
    EXPECT_FALSE(QDir(projects + claudeProjectName(conversation)).exists());
    EXPECT_TRUE(QDir(projects + QStringLiteral("-somebody-elses-project")).exists());
}

TEST_F(CLIConversations, GeminiResumesInTheConversationsFolderAndForgetsItAtTheEnd) {
    auto provider = std::make_shared<GeminiCLIProvider>(tool);
    answer("gemini-first");
    const LLMTurnOutcome first = turn(*provider, {.userMessage = QStringLiteral("one")});
    ASSERT_TRUE(first) << first.error().description().toStdString();
    const QString conversation = lastFolder();

    answer("gemini-resumed");
    const LLMTurnOutcome second =
        turn(*provider, {.sessionID = first->sessionID, .userMessage = QStringLiteral("two")});
    ASSERT_TRUE(second);
    EXPECT_EQ(lastFolder(), conversation);
    EXPECT_EQ(recorded().mid(recorded().size() - 2),
              (QStringList{QStringLiteral("--resume"), first->sessionID.rawValue}));

    // What the tool keeps about the folder: an entry in its registry and a folder of that name.
    const QString store = home + QStringLiteral("/.gemini/");
    const QString shortName = QDir(conversation).dirName();
    QDir().mkpath(store + QStringLiteral("tmp/") + shortName + QStringLiteral("/chats"));
    QDir().mkpath(store + QStringLiteral("tmp/other"));
    QFile registry(store + QStringLiteral("projects.json"));
    ASSERT_TRUE(registry.open(QIODevice::WriteOnly));
    registry.write(QStringLiteral(R"({"projects":{"%1":"%2","/home/user/work":"other"}})")
                       .arg(conversation, shortName)
                       .toUtf8());
    registry.close();

    endProvider(provider, conversation);
    EXPECT_FALSE(QDir(store + QStringLiteral("tmp/") + shortName).exists());
    EXPECT_TRUE(QDir(store + QStringLiteral("tmp/other")).exists());
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
    const QByteArray left = registry.readAll();
    EXPECT_FALSE(left.contains(shortName.toUtf8())) << left.toStdString();
    EXPECT_TRUE(left.contains("/home/user/work")) << left.toStdString();
}

TEST(CLIConversationFolders, EndTheOldestOverCapacity) {
    QStringList forgotten;
    CLIConversationFolders folders([&](const QString& f) { forgotten.append(f); }, 2);
    QStringList made;
    for (const char* id : {"a", "b", "c"}) {
        const auto folder = folders.makeFolder();
        ASSERT_TRUE(folder);
        made.append(*folder);
        folders.keep(QString::fromLatin1(id), *folder);
    }
    EXPECT_EQ(forgotten, QStringList{made[0]});
    EXPECT_FALSE(QDir(made[0]).exists());
    EXPECT_EQ(folders.folderOf(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(folders.folderOf(QStringLiteral("c")), made[2]);
    EXPECT_EQ(QFile::permissions(made[2]) & 0x0077, QFileDevice::Permissions()); // owner only
}
