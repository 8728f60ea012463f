// The three command-line providers driving the real tools (installed by scripts/test from the npm
// registry at pinned versions into the build folder), offline: each tool's own base-URL setting
// points it at a loopback stand-in of its model service. Two turns of one conversation (the
// second must carry the first), a turn the service refuses, and a message that starts with "-",
// through the application's providers; then the service failing as real ones do (a rate limit,
// an overload, a rejected key, a cut stream, a reply that never comes) with the tools' retry
// settings as the application leaves them: the user reads one sentence naming the tool and the
// cause (the time it took is printed as a figure), and the next turn works once the service answers
// again. Skipped when the tools are not installed.
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/app_test_support.h"
#include "support/fake_model_services.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

using namespace morrowdale;

namespace {

constexpr double kTurnSeconds = 60; // a turn takes a few seconds; a hang fails, not stalls

using Failure = apptest::FakeModelServices::Failure;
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
    using Failure = apptest::FakeModelServices::Failure;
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

    // With the service failing as `failure`, a turn ends by the tool's own failure or the run's
    // watch, before the turn's time limit (a reply that never comes: at that limit), in one
    // sentence that names `toolName` (but for the time limit) and holds `cause`, with no stack
    // frames, log timestamps or line breaks; once the service answers again, so does the next
    // turn. How long the failing turn took and how many requests it sent are printed as figures:
    // the time depends on the machine, so it is no assertion here (the retries the application
    // allows each tool are held by its own tests). Returns the time, in milliseconds.
    qint64 failsWithCause(LLMProvider& provider, const QString& toolName, Failure failure,
                          const QString& cause, double timeoutSeconds = kTurnSeconds,
                          bool retryAfter = false) {
        services.fail(failure, retryAfter);
        const qsizetype requestsBefore = services.requests().size();
        QElapsedTimer clock;
        clock.start();
        const LLMTurnOutcome failed = turn(
            provider, {.userMessage = QStringLiteral("MSG failing"), .timeout = timeoutSeconds});
        const qint64 took = clock.elapsed();
        const qsizetype sent = services.requests().size() - requestsBefore;
        services.fail(Failure::none);
        if (failed) {
            ADD_FAILURE() << "the turn succeeded against a failing service";
            return took;
        }
        const QString said = failed.error().description();
        static const QRegularExpression internals(QStringLiteral(
            "\\bat (?:async )?\\S+ \\(|file://|\\.js:\\d+|\\d{4}-\\d{2}-\\d{2}T\\d{2}:|"
            "\\b(?:INFO|WARN|ERROR) \\w+::|[\\n\\r]"));
        // A reply that never comes reads as the turn's time limit, whose words are the
        // application's own; the column named the tool it was waiting for.
        if (failure != Failure::slow) {
            EXPECT_TRUE(said.contains(toolName)) << said.toStdString();
            EXPECT_FALSE(failed.error().is(LLMError::Kind::timeout)) << said.toStdString();
        }
        EXPECT_TRUE(said.contains(cause)) << said.toStdString();
        EXPECT_FALSE(internals.match(said).hasMatch()) << said.toStdString();
        std::cout << "[ figures  ] " << toolName.toStdString() << ", " << int(failure) << ": "
                  << took << " ms, " << sent << " requests: " << said.toStdString() << std::endl;

        const LLMTurnOutcome recovered =
            turn(provider, {.userMessage = QStringLiteral("MSG again"), .timeout = kTurnSeconds});
        EXPECT_TRUE(recovered) << recovered.error().description().toStdString();
        return took;
    }

    // Each tool pointed at the loopback services by its own settings, with no update check,
    // telemetry or other traffic that would reach out past it, and its retry settings left as
    // the application leaves them.
    std::shared_ptr<ClaudeCodeCLIProvider> claude() {
        qputenv("ANTHROPIC_BASE_URL", services.baseURL().toUtf8());
        qputenv("ANTHROPIC_API_KEY", "sk-loopback-not-a-key");
        qputenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        qputenv("DISABLE_AUTOUPDATER", "1");
        qputenv("DISABLE_TELEMETRY", "1");
        return std::make_shared<ClaudeCodeCLIProvider>(tool("claude"),
                                                       QStringLiteral("claude-opus-4-7"));
    }
    std::shared_ptr<CodexCLIProvider> codex() {
        // A provider of the user's own at the loopback address, with no retry settings: the
        // application holds its retries as it would a user's.
        writeFile(home + QStringLiteral("/.codex/config.toml"),
                  QStringLiteral("check_for_update_on_startup = false\n"
                                 "model = \"loopback-model\"\n"
                                 "model_provider = \"loopback\"\n"
                                 "[model_providers.loopback]\n"
                                 "name = \"loopback\"\n"
                                 "base_url = \"%1/v1\"\n"
                                 "env_key = \"LOOPBACK_OPENAI_KEY\"\n"
                                 "wire_api = \"responses\"\n"
                                 "[features]\n"
                                 "plugins = false\n"
                                 "[analytics]\n"
                                 "enabled = false\n"
                                 "[otel]\n"
                                 "metrics_exporter = \"none\"\n")
                      .arg(services.baseURL())
                      .toUtf8());
        qputenv("LOOPBACK_OPENAI_KEY", "sk-loopback-not-a-key");
        return std::make_shared<CodexCLIProvider>(tool("codex"));
    }
    std::shared_ptr<GeminiCLIProvider> gemini() {
        writeFile(home + QStringLiteral("/.gemini/settings.json"),
                  R"({"security":{"auth":{"selectedType":"gemini-api-key"}},
                      "privacy":{"usageStatisticsEnabled":false},"telemetry":{"enabled":false},
                      "general":{"disableAutoUpdate":true,"disableUpdateNag":true}})");
        qputenv("GOOGLE_GEMINI_BASE_URL", services.baseURL().toUtf8());
        qputenv("GEMINI_API_KEY", "loopback-not-a-key");
        qputenv("GEMINI_CLI_NO_RELAUNCH", "true");
        return std::make_shared<GeminiCLIProvider>(tool("gemini"));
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
    auto provider = claude();
    converse(*provider, ClaudeCodeCLIProvider::kToolName);
    EXPECT_FALSE(conversationRecords(home + QStringLiteral("/.claude/projects")).isEmpty());
    // The conversations end with the provider (on the worker its last turn ran on): their
    // records in the tool's store go too.
    provider.reset();
    EXPECT_TRUE(apptest::waitUntil(
        [&] { return conversationRecords(home + QStringLiteral("/.claude/projects")).isEmpty(); }));
}

TEST_F(RealCLITools, Codex) {
    auto provider = codex();
    converse(*provider, CodexCLIProvider::kToolName);
}

TEST_F(RealCLITools, Gemini) {
    const QString store = home + QStringLiteral("/.gemini/");
    auto provider = gemini();
    converse(*provider, GeminiCLIProvider::kToolName);
    EXPECT_FALSE(conversationRecords(store + QStringLiteral("tmp")).isEmpty());
    provider.reset();
    EXPECT_TRUE(apptest::waitUntil(
        [&] { return conversationRecords(store + QStringLiteral("tmp")).isEmpty(); }));
    QFile registry(store + QStringLiteral("projects.json"));
    ASSERT_TRUE(registry.open(QIODevice::ReadOnly));
    EXPECT_FALSE(registry.readAll().contains("conversation-"));
}

// A turn that spends past its budget counts what the tool reported it spent, however it ended:
// the service's reply reads a million tokens, dollars at any model's price, with the cap at
// fifty cents.
TEST_F(RealCLITools, ClaudeCodeCountsWhatACappedTurnSpent) {
    auto provider = claude();
    const LLMTurnOutcome capped =
        turn(*provider, {.systemPrompt = QStringLiteral("Be brief."),
                         .userMessage = QStringLiteral("MSG EXPENSIVE"),
                         .jsonSchema = QStringLiteral(
                             R"({"type":"object","properties":{"answer":{"type":"string"}},)"
                             R"("required":["answer"]})"),
                         .maxBudgetUSD = 0.5,
                         .timeout = kTurnSeconds});
    const std::optional<double> spent = capped ? capped->costUSD : capped.error().spentUSD();
    if (!capped) EXPECT_EQ(capped.error().description(), QStringLiteral("Budget cap reached."));
    ASSERT_TRUE(spent.has_value());
    std::cout << "[ figures  ] capped turn: " << (capped ? "succeeded" : "failed") << ", spent "
              << *spent << " USD" << std::endl;
    EXPECT_GT(*spent, 0.5);
}

TEST_F(RealCLITools, ClaudeCodeWhenTheServiceFails) {
    auto provider = claude();
    const QString tool = ClaudeCodeCLIProvider::kToolName;
    failsWithCause(*provider, tool, Failure::rateLimit, QStringLiteral("rate-limiting"));
    failsWithCause(*provider, tool, Failure::rateLimit, QStringLiteral("rate-limiting"),
                   kTurnSeconds, true);
    failsWithCause(*provider, tool, Failure::overloaded, QStringLiteral("overloaded"));
    failsWithCause(*provider, tool, Failure::badKey, QStringLiteral("API key"));
    failsWithCause(*provider, tool, Failure::cutStream, QStringLiteral("could not be reached"));
    failsWithCause(*provider, tool, Failure::slow, QStringLiteral("timed out"), 5);
}

TEST_F(RealCLITools, CodexWhenTheServiceFails) {
    auto provider = codex();
    const QString tool = CodexCLIProvider::kToolName;
    failsWithCause(*provider, tool, Failure::rateLimit, QStringLiteral("rate-limiting"));
    failsWithCause(*provider, tool, Failure::overloaded, QStringLiteral("overloaded"));
    failsWithCause(*provider, tool, Failure::badKey, QStringLiteral("API key"));
    failsWithCause(*provider, tool, Failure::cutStream, QStringLiteral("not a model reply"));
    failsWithCause(*provider, tool, Failure::slow, QStringLiteral("timed out"), 5);
}

// Gemini CLI retries a rate limit and an overload alike, for minutes, whatever its settings say
// (its model policies choose the attempts): the run's watch stops it, some twenty-five seconds
// in, so the one case stands for both.
TEST_F(RealCLITools, GeminiWhenTheServiceFails) {
    auto provider = gemini();
    const QString tool = GeminiCLIProvider::kToolName;
    failsWithCause(*provider, tool, Failure::rateLimit, QStringLiteral("rate-limiting"));
    failsWithCause(*provider, tool, Failure::badKey, QStringLiteral("API key"));
    failsWithCause(*provider, tool, Failure::cutStream, QStringLiteral("stopped answering"));
    failsWithCause(*provider, tool, Failure::slow, QStringLiteral("timed out"), 5);
}
