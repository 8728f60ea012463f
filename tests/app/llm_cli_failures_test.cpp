// The command-line tools when their model service fails: the cause read from what each tool
// prints, one sentence for the user with no stack frames or timestamps, a tool that retries on its
// own stopped soon after the failure shows, what a failed turn cost still counted, and no tool
// left running when the application goes.
#include "llm/claude_code_cli_provider.h"
#include "llm/cli_failure_cause.h"
#include "llm/cli_process_runner.h"
#include "llm/cli_provider_support.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/app_test_support.h"
#include "support/llm_test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace morrowdale;
using clicause::Cause;

namespace {

// A tool script of the test's own: `body` is /bin/sh; it writes its pid to `pidFile` first.
QString writeTool(const QString& folder, const QString& pidFile, const QByteArray& body) {
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/tool");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho $$ > '" + pidFile.toUtf8() + "'\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

bool running(const QString& pidFile) {
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const pid_t pid = file.readAll().trimmed().toInt();
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // An ended child whose parent went before it may wait as a zombie for its reaper.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray fields = stat.readAll();
    const qsizetype close = fields.lastIndexOf(')');
    return close < 0 || fields.mid(close + 2, 1) != "Z";
}

class CLIFailures : public apptest::LLMTest {
  protected:
    CLIFailures() { cliprovider::setServiceFailureGraceSeconds(0.3); }
    ~CLIFailures() override { cliprovider::setServiceFailureGraceSeconds(graceBefore); }
    const double graceBefore = cliprovider::serviceFailureGraceSeconds();
    QString pidFile() const { return folder.path() + QStringLiteral("/pid"); }
};

} // namespace

TEST(CLIFailureCause, ReadsEachToolsWordsForTheCause) {
    struct Case {
        const char* text;
        std::optional<clicause::Found> found;
    };
    const Case cases[] = {
        {R"(API Error: 429 {"type":"error","error":{"type":"rate_limit_error","message":"x"}})",
         clicause::Found{Cause::rateLimit, 429}},
        {"Attempt 1 failed with status 429. Retrying with backoff... GaxiosError: [{\n"
         "    at async Turn.run (file:///usr/lib/node_modules/chunk-A.js:333001:24) {",
         clicause::Found{Cause::rateLimit, 429}},
        {R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error"}})",
         clicause::Found{Cause::overloaded, 529}},
        {"unexpected status 500 Internal Server Error: {\"error\":\"boom\"}",
         clicause::Found{Cause::overloaded, 500}},
        {"Invalid API key · Please run /login", clicause::Found{Cause::badKey, 0}},
        {"unexpected status 401 Unauthorized: Incorrect API key provided: sk-xx",
         clicause::Found{Cause::badKey, 401}},
        {"[API Error: API key not valid. Please pass a valid API key.] status: 400",
         clicause::Found{Cause::badKey, 0}},
        {"Not logged in · Please run /login", clicause::Found{Cause::notSignedIn, 0}},
        {"Please set an Auth method in your settings.json", clicause::Found{Cause::notSignedIn, 0}},
        {"TypeError: fetch failed\n  cause: Error: connect ECONNREFUSED 127.0.0.1:9",
         clicause::Found{Cause::network, 0}},
        {"stream disconnected before completion: error sending request",
         clicause::Found{Cause::network, 0}},
        {"Gemini CLI: terminated", clicause::Found{Cause::stalled, 0}},
        {"[API Error: Model stream ended without a finish reason.]",
         clicause::Found{Cause::stalled, 0}},
        // Gemini CLI 0.61's words for a 429 carry neither the status nor RESOURCE_EXHAUSTED.
        {"Attempt 1 failed: Resource has been exhausted (e.g. check quota).. Retrying after "
         "5000ms...",
         clicause::Found{Cause::rateLimit, 0}},
        {"API Error: Connection error.", clicause::Found{Cause::network, 0}},
        {"TypeError: fetch failed\n  [cause]: HeadersTimeoutError: Headers Timeout Error\n"
         "    code: 'UND_ERR_HEADERS_TIMEOUT'",
         clicause::Found{Cause::stalled, 0}},
        {"stream disconnected before completion: idle timeout waiting for SSE",
         clicause::Found{Cause::stalled, 0}},
        // The service answered, with something that is no model reply: not the network.
        {"stream disconnected before completion: error decoding response body: expected value "
         "at line 1 column 1",
         clicause::Found{Cause::badReply, 0}},
        {"SyntaxError: Unexpected token '<', \"<html><hea\"... is not valid JSON",
         clicause::Found{Cause::badReply, 0}},
        {"RangeError: Maximum call stack size exceeded", clicause::Found{Cause::badReply, 0}},
        {"We’re currently experiencing high demand, which may cause temporary errors.",
         clicause::Found{Cause::overloaded, 0}},
        {"error: unknown option '--frobnicate'", std::nullopt},
        {"Reading 500 lines of the prompt", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clicause::find(QString::fromUtf8(c.text)), c.found) << c.text;
    EXPECT_EQ(clicause::sentence(QStringLiteral("Gemini CLI"), {Cause::rateLimit, 429}),
              QStringLiteral("Gemini CLI: the model service is rate-limiting requests (HTTP 429); "
                             "wait a minute and retry."));
}

TEST(CLIFailureCause, LeavesOutStackFramesAndTimestamps) {
    const QString printed = QStringLiteral(
        "Attempt 3 failed with status 429. Retrying with backoff...\n"
        "    at async Turn.run (file:///usr/lib/node_modules/x/chunk-ABC.js:333001:24) {\n"
        "  status: 429,\n"
        "}\n"
        "2026-12-16T13:07:55.123456Z ERROR codex_core::client: stream error: timeout\n"
        "[2026-12-16 13:07:55] still waiting\n"
        "Reading additional input from stdin...\n"
        "[STARTUP] Phase 'cleanup_ops' was started but never ended. Skipping metrics.\n"
        "Ripgrep is not available. Falling back to GrepTool.");
    EXPECT_EQ(clicause::withoutInternals(printed).toStdString(),
              "Attempt 3 failed with status 429. Retrying with backoff...\n"
              "stream error: timeout\nstill waiting");
}

// A tool retrying a persistent 429 for minutes is stopped soon after it first says so; the user
// reads the cause naming the tool, and nothing of the tool is left running.
TEST_F(CLIFailures, ARetryingToolIsStoppedWithItsCause) {
    const QString ended = folder.path() + QStringLiteral("/ended");
    const QString tool = writeTool(folder.path() + QStringLiteral("/bin"), pidFile(),
                                   "echo 'Attempt 1 failed with status 429. Retrying...' >&2\n"
                                   "sleep 300 & wait\n: > '" +
                                       ended.toUtf8() + "'\n");
    GeminiCLIProvider gemini(tool);
    LLMTurnRequest request;
    request.userMessage = QStringLiteral("hello");
    request.timeout = 600.0; // past the tool's own end: only its 429 stops it before that
    const LLMTurnOutcome outcome = turn(gemini, request);
    EXPECT_FALSE(QFileInfo::exists(ended)) << "the tool was left to end by itself";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().description(),
              QStringLiteral("Gemini CLI: the model service is rate-limiting requests (HTTP 429); "
                             "wait a minute and retry."));
    EXPECT_FALSE(running(pidFile()));
}

// A reply slower than the turn's limit ends at the limit with what the tool said, never its
// stack frames or timestamps.
TEST_F(CLIFailures, ASlowReplyShowsNoInternals) {
    // The tools' warnings about the terminal and their advice to their own user are no reason
    // either (Gemini CLI's colour warning, Codex 0.177's hints about its reviewer).
    const QString tool =
        writeTool(folder.path() + QStringLiteral("/bin"), pidFile(),
                  "echo 'Warning: 256-color support not detected. Using a terminal with at least "
                  "256-color support is recommended.' >&2\n"
                  "echo 'Waiting for the model' >&2\n"
                  "echo '    at async Turn.run (file:///x/chunk-A.js:333001:24) {' >&2\n"
                  "echo '2026-12-16T13:07:55Z INFO codex_core: still streaming' >&2\n"
                  "echo '- To review requests yourself, run this turn from the TUI.' >&2\n"
                  "echo '- To change the saved reviewer, pass `--config reviewer=x`.' >&2\n"
                  "sleep 30 & wait\n");
    GeminiCLIProvider gemini(tool);
    LLMTurnRequest request;
    request.userMessage = QStringLiteral("hello");
    request.timeout = 0.5;
    const LLMTurnOutcome outcome = turn(gemini, request);
    ASSERT_FALSE(outcome);
    const QString text = outcome.error().description();
    EXPECT_EQ(text.toStdString(), "LLM request timed out. The tool last printed: Waiting for "
                                  "the model | still streaming");
    EXPECT_FALSE(running(pidFile()));
}

// What a failed turn cost is kept with its failure: a turn stopped by the budget cap, and a turn
// the service failed after spending, both count; a later turn of the session counts its part.
TEST_F(CLIFailures, AFailedTurnCarriesWhatItCost) {
    const QString tool =
        writeTool(folder.path() + QStringLiteral("/bin"), pidFile(), "cat \"$ANSWER\"\n");
    const QString answer = folder.path() + QStringLiteral("/answer");
    qputenv("ANSWER", answer.toUtf8());
    const auto say = [&](const QByteArray& bytes) {
        QFile file(answer);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    ClaudeCodeCLIProvider claude(tool, QStringLiteral("claude-opus-4-7"));
    LLMTurnRequest request;
    request.userMessage = QStringLiteral("hello");
    say(R"({"type":"result","result":"ok","session_id":"s1","total_cost_usd":1.5})");
    ASSERT_TRUE(turn(claude, request));
    request.sessionID = LLMSessionID{QStringLiteral("s1")};
    say(R"({"type":"result","subtype":"error_max_budget_usd","is_error":true,)"
        R"("session_id":"s1","total_cost_usd":5.001})");
    const LLMTurnOutcome capped = turn(claude, request);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().description(), QStringLiteral("Budget cap reached."));
    ASSERT_TRUE(capped.error().spentUSD());
    EXPECT_NEAR(*capped.error().spentUSD(), 3.501, 1e-9);

    request.sessionID.reset();
    say(R"({"type":"result","is_error":true,"result":"API Error: 529 overloaded_error",)"
        R"("session_id":"s2","total_cost_usd":0.25})");
    const LLMTurnOutcome failed = turn(claude, request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(),
              QStringLiteral("Claude Code CLI: the model service is overloaded or failing "
                             "(HTTP 529); retry later."));
    EXPECT_EQ(failed.error().spentUSD(), 0.25);
    qunsetenv("ANSWER");
}

// When the application goes, every running tool's group is ended at once, children included.
TEST_F(CLIFailures, QuittingEndsRunningTools) {
    const QString childPid = folder.path() + QStringLiteral("/child");
    const QString ended = folder.path() + QStringLiteral("/ended");
    const QString tool =
        writeTool(folder.path() + QStringLiteral("/bin"), pidFile(),
                  "sh -c 'echo $$ > \"" + childPid.toUtf8() +
                      "\"; sleep 300' &\nsleep 300 & wait\n: > '" + ended.toUtf8() + "'\n");
    std::optional<LLMOutcome<CLIProcessRunner::Output>> result;
    std::thread worker([&] { result = CLIProcessRunner::run(tool, {}, 600.0); });
    QDeadlineTimer started(apptest::kHangDeadline);
    while (!(running(pidFile()) && running(childPid)) && !started.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(running(pidFile()));
    CLIProcessRunner::endAllRunning();
    worker.join();
    EXPECT_FALSE(QFileInfo::exists(ended)) << "the tools were left to end by themselves";
    ASSERT_TRUE(result && !*result);
    EXPECT_FALSE(running(pidFile()));
    EXPECT_FALSE(running(childPid));
}

// Claude Code's own retries are held to two unless the user chose a number.
TEST_F(CLIFailures, ToolRetriesAreBoundedUnlessTheUserChose) {
    const QString tool = writeTool(folder.path() + QStringLiteral("/bin"), pidFile(),
                                   "printf '%s' \"$CLAUDE_CODE_MAX_RETRIES\"\n");
    qunsetenv("CLAUDE_CODE_MAX_RETRIES");
    auto run = CLIProcessRunner::run(tool, {}, 10.0);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdoutBytes, "2");
    qputenv("CLAUDE_CODE_MAX_RETRIES", "5");
    run = CLIProcessRunner::run(tool, {}, 10.0);
    qunsetenv("CLAUDE_CODE_MAX_RETRIES");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stdoutBytes, "5");
}

// Codex's retries of the provider the user's config selects are held to two of each kind unless
// the user set them; a built-in provider (no table of its own, which Codex would refuse to amend)
// and a name that could not stand in a setting are left alone.
TEST_F(CLIFailures, CodexRetriesOfTheSelectedProviderAreBounded) {
    const auto overrides = [&](const QByteArray& config) {
        QDir().mkpath(home + QStringLiteral("/.codex"));
        QFile file(home + QStringLiteral("/.codex/config.toml"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
        file.close();
        const auto args = CodexCLIProvider(QStringLiteral("/bin/true"))
                              .arguments({.userMessage = QStringLiteral("hello")});
        EXPECT_TRUE(args);
        QStringList settings;
        for (qsizetype i = 0; args && i + 1 < args->size(); ++i)
            if (args->at(i) == QStringLiteral("-c")) settings << args->at(i + 1);
        return settings;
    };
    const QByteArray own = "model_provider = \"mine\" # a comment\n"
                           "[model_providers.mine]\nbase_url = \"http://127.0.0.1:9/v1\"\n";
    EXPECT_EQ(overrides(own), QStringList({"model_providers.mine.request_max_retries=2",
                                           "model_providers.mine.stream_max_retries=2"}));
    EXPECT_EQ(overrides(own + "stream_max_retries = 9\n"),
              QStringList({"model_providers.mine.request_max_retries=2"}));
    EXPECT_EQ(overrides("model_provider = \"openai\"\n[model_providers.mine]\nname = \"x\"\n"),
              QStringList());
    EXPECT_EQ(overrides("[model_providers.mine]\nname = \"x\"\n"), QStringList());
    EXPECT_EQ(overrides("model_provider = \"a.b\"\n[model_providers.\"a.b\"]\nname = \"x\"\n"),
              QStringList());
    // A key of the same name in another table is not the selection.
    EXPECT_EQ(overrides("[profiles.fast]\nmodel_provider = \"mine\"\n"
                        "[model_providers.mine]\nname = \"x\"\n"),
              QStringList());
}

// What each tool prints when its model service fails, in the pinned and the newest shapes, read
// as the cause in the application's words. A tool that retries on its own (waiting 30 s between
// attempts here) is stopped after its first attempt: the user hears of the failure without
// waiting out the tool's retries.
TEST_F(CLIFailures, EachToolsWordsForAFailureReadAsItsCause) {
    enum class Stream { err, out };
    struct Case {
        const char* what;
        const char* tool;
        Stream stream;
        const char* printed;
        bool retries; // false: the tool prints its result and exits 1
        const char* said;
    };
    const QString rateLimited = QStringLiteral(
        "%1: the model service is rate-limiting requests%2; wait a minute and retry.");
    const char* const badReply =
        ": the model service answered with something that is not a model reply; retry later.";
    const char* const stalled = ": the model service stopped answering (no reply in time, or a "
                                "reply cut short); retry later.";
    const char* const network =
        ": the model service could not be reached (network); check the connection and retry.";
    const Case cases[] = {
        {"Gemini 0.61, 429 with a 5-s hint", "gemini", Stream::err,
         "Attempt 1 failed: Resource has been exhausted (e.g. check quota).. Retrying after "
         "5000ms...",
         true, ""},
        {"Gemini 0.72, 429", "gemini", Stream::err,
         "Attempt 1 failed with status 429. Retrying with backoff... "
         R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).",)"
         R"("status":"RESOURCE_EXHAUSTED"}})",
         true, " (HTTP 429)"},
        {"Gemini, a hung service", "gemini", Stream::err,
         "Error when talking to Gemini API TypeError: fetch failed\n"
         "  [cause]: HeadersTimeoutError: Headers Timeout Error\n"
         "    code: 'UND_ERR_HEADERS_TIMEOUT'",
         true, stalled},
        {"Gemini, a web page", "gemini", Stream::err,
         "Error when talking to Gemini API SyntaxError: Unexpected token '<', \"<html><hea\"... "
         "is not valid JSON",
         true, badReply},
        {"Gemini, JSON nested absurdly deep", "gemini", Stream::err,
         "Error when talking to Gemini API RangeError: Maximum call stack size exceeded", true,
         badReply},
        {"Codex, a reply that is no JSON", "codex", Stream::out,
         R"j({"type":"error","message":"Reconnecting... 1/5 (stream disconnected before )j"
         R"j(completion: error decoding response body: expected value at line 1 column 1)"})j",
         true, badReply},
        {"Codex, overloaded", "codex", Stream::out,
         R"j({"type":"error","message":"Reconnecting... 1/5 (We're currently experiencing high )j"
         R"j(demand, which may cause temporary errors.)"})j",
         true, ": the model service is overloaded or failing; retry later."},
        {"Codex, no connection", "codex", Stream::out,
         R"j({"type":"error","message":"Reconnecting... 1/5 (stream disconnected before )j"
         R"j(completion: error sending request for url (http://127.0.0.1:9/v1/responses))"})j",
         true, network},
        {"Claude, no connection", "claude", Stream::out,
         R"({"type":"result","is_error":true,"result":"API Error: Connection error.",)"
         R"("session_id":"s1"})",
         false, network},
        {"Claude, a web page", "claude", Stream::out,
         R"({"type":"result","is_error":true,"result":"API Error: Unexpected token '<', )"
         R"(\"<!DOCTYPE \"... is not valid JSON","session_id":"s1"})",
         false, badReply},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = folder.path() + QStringLiteral("/case%1").arg(++index);
        QDir().mkpath(dir);
        const QString printed = dir + QStringLiteral("/printed");
        const QString attempts = dir + QStringLiteral("/attempts");
        {
            QFile file(printed);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(c.printed) + '\n');
        }
        const QByteArray redirect = c.stream == Stream::err ? " >&2" : "";
        const QByteArray attempt = "n=$((n+1)); echo $n > '" + attempts.toUtf8() + "'; cat '" +
                                   printed.toUtf8() + "'" + redirect + "\n";
        const QString tool =
            writeTool(dir + QStringLiteral("/bin"), pidFile(),
                      c.retries ? "n=0\nwhile :; do\n" + attempt + "sleep 30 & wait\ndone\n"
                                : "n=0\n" + attempt + "exit 1\n");
        const QString toolName = QString::fromLatin1(c.tool);
        std::unique_ptr<BlockingLLMProvider> provider;
        QString named;
        if (toolName == QStringLiteral("gemini")) {
            provider = std::make_unique<GeminiCLIProvider>(tool);
            named = GeminiCLIProvider::kToolName;
        } else if (toolName == QStringLiteral("codex")) {
            provider = std::make_unique<CodexCLIProvider>(tool);
            named = CodexCLIProvider::kToolName;
        } else {
            provider = std::make_unique<ClaudeCodeCLIProvider>(tool, QStringLiteral("m"));
            named = ClaudeCodeCLIProvider::kToolName;
        }
        // The turn's own limit is far off: only the early stop ends a retrying tool in time.
        const LLMTurnOutcome outcome =
            provider->runTurnNow({.userMessage = QStringLiteral("hello"), .timeout = 600});
        ASSERT_FALSE(outcome);
        const QString expected = QByteArray(c.said).startsWith(':')
                                     ? named + QString::fromUtf8(c.said)
                                     : rateLimited.arg(named, QString::fromUtf8(c.said));
        EXPECT_EQ(outcome.error().description(), expected);
        QFile counted(attempts);
        ASSERT_TRUE(counted.open(QIODevice::ReadOnly));
        EXPECT_EQ(counted.readAll().trimmed(), "1");
        EXPECT_FALSE(running(pidFile()));
    }
}

// A Codex run that fails after its turn began (exit 1, no end of the turn, no error event) is
// the tool's failure, logged as one, never an empty answer.
TEST_F(CLIFailures, CodexFailingAfterTheTurnBeganIsAFailure) {
    const QString out = folder.path() + QStringLiteral("/out");
    {
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "{\"type\":\"thread.started\",\"thread_id\":\"t1\"}\n{\"type\":\"turn.started\"}\n");
    }
    const struct {
        const char* stderrText;
        const char* said;
    } cases[] = {
        {"WARNING: proceeding, even though we could not create PATH aliases\\n"
         "Reading additional input from stdin...\\nError: sandbox setup failed: no such file",
         "Codex CLI exited 1: Error: sandbox setup failed: no such file"},
        {"WARNING: proceeding, even though we could not create PATH aliases\\n"
         "Reading additional input from stdin...",
         "Codex CLI exited 1: the turn ended without an answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const QString tool = writeTool(folder.path() + QStringLiteral("/bin"), pidFile(),
                                       "cat '" + out.toUtf8() + "'\nprintf '" +
                                           QByteArray(c.stderrText) + "\\n' >&2\nexit 1\n");
        CodexCLIProvider codex(tool);
        const LLMTurnOutcome outcome = turn(codex, {.userMessage = QStringLiteral("hello")});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().description(), QString::fromUtf8(c.said));
        const QList<LLMInteraction> logged = newInteractions();
        ASSERT_FALSE(logged.isEmpty());
        EXPECT_TRUE(logged.last().error.has_value());
        lastIDBefore = logged.last().id;
    }
}
