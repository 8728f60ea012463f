// The three command-line providers driving the real tools (installed by scripts/test from the npm
// registry at pinned versions into the build folder), offline: each tool's own base-URL setting
// points it at a loopback stand-in of its model service. Two turns of one conversation (the
// second must carry the first), a turn the service refuses, and a message that starts with "-",
// through the application's providers. Skipped when the tools are not installed.
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/app_test_support.h"
#include "support/fake_model_services.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace morrowdale;

namespace {

constexpr double kTurnSeconds = 60; // a turn takes a few seconds; a hang fails, not stalls
// Every variable a test sets for the tools, cleared afterwards.
const char* const kToolVariables[] = {
    "ANTHROPIC_BASE_URL",  "ANTHROPIC_API_KEY",      "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC",
    "DISABLE_AUTOUPDATER", "DISABLE_TELEMETRY",      "LOOPBACK_OPENAI_KEY",
    "GEMINI_API_KEY",      "GOOGLE_GEMINI_BASE_URL", "GEMINI_CLI_NO_RELAUNCH"};

// Where scripts/test installed the tools: $MORROWDALE_CLI_TOOLS, else "cli-tools" in the build
// folder that holds this test.
QString toolsBin() {
    QStringList roots;
    if (const QString given = qEnvironmentVariable("MORROWDALE_CLI_TOOLS"); !given.isEmpty())
        roots.append(given);
    for (QDir dir(QCoreApplication::applicationDirPath()); !dir.isRoot(); dir.cdUp())
        roots.append(dir.filePath(QStringLiteral("cli-tools")));
    for (const QString& root : roots) {
        const QString bin = root + QStringLiteral("/node_modules/.bin");
        if (QFileInfo(bin + QStringLiteral("/claude")).isExecutable() &&
            QFileInfo(bin + QStringLiteral("/codex")).isExecutable() &&
            QFileInfo(bin + QStringLiteral("/gemini")).isExecutable())
            return bin;
    }
    return QString();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class RealCLITools : public apptest::LLMTest {
  protected:
    void SetUp() override {
        bin = toolsBin();
        if (bin.isEmpty())
            GTEST_SKIP() << "The real command-line tools are not installed: scripts/test installs "
                            "them into <build>/cli-tools from the npm registry, which it could "
                            "not reach (or npm is missing). Set MORROWDALE_CLI_TOOLS to a folder "
                            "holding node_modules/.bin/{claude,codex,gemini} to run this test.";
    }
    ~RealCLITools() override {
        for (const char* name : kToolVariables) qunsetenv(name);
    }

    QString tool(const char* name) const { return bin + u'/' + QString::fromLatin1(name); }

    // The conversation, the refused turn and the message that starts with "-", through
    // `provider`; `toolName` is the name its failures carry.
    void converse(LLMProvider& provider, const QString& toolName) {
        const LLMTurnOutcome first = turn(provider, {.systemPrompt = QStringLiteral("Be brief."),
                                                     .userMessage = QStringLiteral("MSG one"),
                                                     .timeout = kTurnSeconds});
        ASSERT_TRUE(first) << first.error().description().toStdString();
        EXPECT_EQ(first->freeformResult, QStringLiteral("reply to MSG one; MSG count 1"));

        const LLMTurnOutcome second = turn(provider, {.sessionID = first->sessionID,
                                                      .userMessage = QStringLiteral("MSG two"),
                                                      .timeout = kTurnSeconds});
        ASSERT_TRUE(second) << second.error().description().toStdString();
        EXPECT_EQ(second->freeformResult, QStringLiteral("reply to MSG two; MSG count 2"))
            << "the second turn did not carry the first";
        EXPECT_EQ(second->sessionID, first->sessionID);

        const LLMTurnOutcome refused =
            turn(provider, {.userMessage = QStringLiteral("please FAIL"), .timeout = kTurnSeconds});
        ASSERT_FALSE(refused);
        const QString said = refused.error().description();
        EXPECT_TRUE(said.contains(toolName) && said.contains(QStringLiteral("fake refusal")))
            << said.toStdString();

        const LLMTurnOutcome dashed =
            turn(provider, {.userMessage = QStringLiteral("--help MSG starts with dashes"),
                            .timeout = kTurnSeconds});
        ASSERT_TRUE(dashed) << dashed.error().description().toStdString();
        EXPECT_EQ(dashed->freeformResult,
                  QStringLiteral("reply to --help MSG starts with dashes; MSG count 1"));
    }

    // The names in `folder` that start with "conversation-" (our working folders' records).
    static QStringList conversationRecords(const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("*conversation-*")},
                                      QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QString bin;
    apptest::FakeModelServices services;
};

} // namespace

TEST_F(RealCLITools, ClaudeCode) {
    qputenv("ANTHROPIC_BASE_URL", services.baseURL().toUtf8());
    qputenv("ANTHROPIC_API_KEY", "sk-loopback-not-a-key");
    qputenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    qputenv("DISABLE_AUTOUPDATER", "1");
    qputenv("DISABLE_TELEMETRY", "1");
    auto provider =
        std::make_shared<ClaudeCodeCLIProvider>(tool("claude"), QStringLiteral("claude-opus-4-7"));
    converse(*provider, ClaudeCodeCLIProvider::kToolName);
    EXPECT_FALSE(conversationRecords(home + QStringLiteral("/.claude/projects")).isEmpty());
    // The conversations end with the provider (on the worker its last turn ran on): their
    // records in the tool's store go too.
    provider.reset();
    EXPECT_TRUE(apptest::waitUntil(
        [&] { return conversationRecords(home + QStringLiteral("/.claude/projects")).isEmpty(); }));
}

TEST_F(RealCLITools, Codex) {
    // The tool's own setting of its service: a provider at the loopback address; and no update
    // check, plugin sync or metrics, which would reach out past it.
    writeFile(home + QStringLiteral("/.codex/config.toml"),
              QStringLiteral("check_for_update_on_startup = false\n"
                             "model = \"loopback-model\"\n"
                             "model_provider = \"loopback\"\n"
                             "[model_providers.loopback]\n"
                             "name = \"loopback\"\n"
                             "base_url = \"%1/v1\"\n"
                             "env_key = \"LOOPBACK_OPENAI_KEY\"\n"
                             "wire_api = \"responses\"\n"
                             "request_max_retries = 0\n"
                             "stream_max_retries = 0\n"
                             "[features]\n"
                             "plugins = false\n"
                             "[analytics]\n"
                             "enabled = false\n"
                             "[otel]\n"
                             "metrics_exporter = \"none\"\n")
                  .arg(services.baseURL())
                  .toUtf8());
    qputenv("LOOPBACK_OPENAI_KEY", "sk-loopback-not-a-key");
    auto provider = std::make_shared<CodexCLIProvider>(tool("codex"));
    converse(*provider, CodexCLIProvider::kToolName);
}

TEST_F(RealCLITools, Gemini) {
    writeFile(home + QStringLiteral("/.gemini/settings.json"),
              R"({"security":{"auth":{"selectedType":"gemini-api-key"}},
                  "privacy":{"usageStatisticsEnabled":false},"telemetry":{"enabled":false},
                  "general":{"disableAutoUpdate":true,"disableUpdateNag":true}})");
    qputenv("GOOGLE_GEMINI_BASE_URL", services.baseURL().toUtf8());
    qputenv("GEMINI_API_KEY", "loopback-not-a-key");
    qputenv("GEMINI_CLI_NO_RELAUNCH", "true");
    const QString store = home + QStringLiteral("/.gemini/");
    auto provider = std::make_shared<GeminiCLIProvider>(tool("gemini"));
    converse(*provider, GeminiCLIProvider::kToolName);
    EXPECT_FALSE(conversationRecords(store + QStringLiteral("tmp")).isEmpty());
    provider.reset();
    EXPECT_TRUE(apptest::waitUntil(
        [&] { return conversationRecords(store + QStringLiteral("tmp")).isEmpty(); }));
    QFile registry(store + QStringLiteral("projects.json"));
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
    EXPECT_FALSE(registry.readAll().contains("conversation-"));
}
