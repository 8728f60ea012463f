// What the real command-line tools print, replayed through the providers' parsers: every captured
// run gives its answer, or a sentence that names the tool and says what the tool said.
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/cli_tool_captures.h"

#include <gtest/gtest.h>

#include <map>

using namespace morrowdale;

namespace {

// Picks the parser from the start of the capture's name, so that prefix is part of the test data:
// "codex-first" goes to Codex, and a name that starts with neither "claude" nor "codex" falls
// through to Gemini. `wantsStructured` reaches the Codex and Gemini parsers only; the Claude call
// is the same with or without it.
LLMTurnOutcome replay(const apptest::CLICapture& capture, bool wantsStructured = false) {
    const QString name = QString::fromLatin1(capture.name);
    if (name.startsWith(QStringLiteral("claude")))
        return ClaudeCodeCLIProvider::parseOutput(capture.stdoutBytes, capture.stderrText,
                                                  capture.exitCode);
    // Codex takes the structured flag before the exit code, Gemini takes it last, so keep to each
    // signature's own order when changing these calls.
    if (name.startsWith(QStringLiteral("codex")))
        return CodexCLIProvider::parseOutput(capture.stdoutBytes, capture.stderrText,
                                             wantsStructured, capture.exitCode);
    return GeminiCLIProvider::parseOutput(capture.stdoutBytes, capture.stderrText, capture.exitCode,
                                          std::nullopt, wantsStructured);
}

// One row of the table below. On success `text` must equal the whole answer; on failure it need
// only begin the description, so a row may stop before the part that varies, as "Session ID " does
// for gemini-session-id-same-folder.
struct Expected {
    bool success;
    QString text; // the answer, or the start of the error's description
};

} // namespace

TEST(RealToolOutput, GivesTheAnswerOrTheToolsOwnSentence) {
    // The session id that the lost-session rows of all three tools expect to see quoted back in
    // the error.
    const QString lost = QStringLiteral("0b7c2f6e-1d2a-4c3b-9e8f-123456789abc");
    const std::map<std::string, Expected> expected = {
        {"claude-first", {true, "reply to first message; user messages 5"}},
        {"claude-resumed", {true, "reply to second message; user messages 7"}},
        {"claude-schema", {true, R"({"answer":"reply to hello; user messages 5"})"}},
        {"claude-root",
         {false, "Claude Code CLI exited 1: --dangerously-skip-permissions cannot be used with "
                 "root/sudo privileges for security reasons"}},
        {"claude-not-signed-in",
         {false, "LLM API error: Claude Code CLI: Not logged in · Please run /login"}},
        {"claude-lost-session",
         {false, "Claude Code CLI exited 1: No conversation found with session ID: " + lost}},
        {"claude-bad-resume-id",
         {false, "Claude Code CLI exited 1: Error: --resume requires a valid session ID"}},
        {"claude-invalid-schema",
         {false, "Claude Code CLI exited 1: Error: --json-schema is not a valid JSON Schema"}},
        {"claude-budget", {false, "Budget cap reached."}},
        {"claude-api-error",
         {false, "LLM API error: Claude Code CLI: API Error: 400 fake refusal"}},
        {"claude-dash-unfixed",
         {false, "Claude Code CLI exited 1: error: unknown option '-x starts with a dash'"}},
        {"codex-first", {true, "reply to first message; user messages 2"}},
        {"codex-resumed", {true, "reply to second message; user messages 3"}},
        {"codex-reconnect-then-success", {true, "reply to please FLAKY; user messages 2"}},
        {"codex-api-error", {false, "LLM API error: Codex CLI: fake refusal"}},
        {"codex-no-key",
         {false, "LLM API error: Codex CLI: Missing environment variable: `LOOPBACK_API_KEY`."}},
        {"codex-lost-session",
         {false, "Codex CLI exited 1: Error: thread/resume: thread/resume failed: no rollout found "
                 "for thread id " +
                     lost}},
        {"codex-dash-unfixed",
         {false, "Codex CLI exited 2: error: unexpected argument '-x' found"}},
        {"gemini-first", {true, "reply to MSG first message; MSG count 1"}},
        {"gemini-resumed", {true, "reply to MSG second message; MSG count 2"}},
        {"gemini-session-id-same-folder",
         {false, "Gemini CLI exited 42: Error starting session: Session ID "}},
        {"gemini-not-signed-in",
         {false, "LLM API error: Gemini CLI: Invalid auth method selected. Sign in by running "
                 "gemini once in a terminal."}},
        {"gemini-no-key",
         {false, "LLM API error: Gemini CLI: When using Gemini API, you must specify the "
                 "GEMINI_API_KEY environment variable."}},
        {"gemini-lost-session",
         {false, "Gemini CLI exited 42: Error resuming session: Invalid session identifier \"" +
                     lost + "\"."}},
        {"gemini-bad-resume-id",
         {false, "Gemini CLI exited 42: Error resuming session: Invalid session identifier "
                 "\"not-a-session\"."}},
        {"gemini-api-error", {false, "LLM API error: Gemini CLI: fake refusal"}},
        {"gemini-dash-unfixed",
         {false, "Gemini CLI exited 1: Not enough arguments following: prompt"}},
        {"gemini-help-reply",
         {false, "LLM API error: Gemini CLI: printed its usage text instead of an answer"}},
    };
    // Equal sizes, together with the lookup of each capture below, pair captures and rows one to
    // one as long as capture names are distinct. A new capture therefore needs a row here, and a
    // removed one must take its row with it.
    ASSERT_EQ(apptest::cliCaptures().size(), expected.size());
    for (const apptest::CLICapture& capture : apptest::cliCaptures()) {
        const auto found = expected.find(capture.name);
        // Has to stop the test, since the next line dereferences `found`.
        ASSERT_NE(found, expected.end()) << capture.name;
        const Expected& want = found->second;
        // The name's ending chooses the mode: "claude-schema" and "claude-invalid-schema" both
        // count as structured, but only the first gets as far as the answer comparison, as the
        // second is expected to fail.
        const bool structured = QByteArray(capture.name).endsWith("schema");
        const LLMTurnOutcome outcome = replay(capture, structured);
        const std::string label = std::string(capture.name) + " (" + capture.what + ")";
        if (!want.success) {
            // An ASSERT, because `error()` may be read only from a failed outcome. It ends the
            // whole test, while the EXPECT after it lets the remaining captures run.
            ASSERT_FALSE(outcome) << label;
            EXPECT_TRUE(outcome.error().description().startsWith(want.text))
                << label << ": " << outcome.error().description().toStdString();
            continue;
        }
        ASSERT_TRUE(outcome) << label << ": " << outcome.error().description().toStdString();
        // A structured answer is compared as text, so key order and spacing inside the JSON count
        // too.
        const QString answer =
            structured ? QString::fromUtf8(*outcome->structuredOutput) : outcome->freeformResult;
        EXPECT_EQ(answer, want.text) << label;
        // A caller passes this id back to continue the conversation, so a successful parse without
        // one would leave the next turn nothing to resume.
        EXPECT_FALSE(outcome->sessionID.rawValue.isEmpty()) << label;
    }
}

// Looks captures up by name and checks the fields beside the answer. The map holds addresses, so
// the captures must outlive the loop that fills it; `at()` throws on an unknown name, which fails
// the test.
TEST(RealToolOutput, KeepsWhatTheToolReportedBesideTheAnswer) {
    std::map<std::string, const apptest::CLICapture*> byName;
    for (const apptest::CLICapture& capture : apptest::cliCaptures())
        byName[capture.name] = &capture;

    // A reconnect before the turn completed is a note, not the turn's failure.
    const LLMTurnOutcome reconnected = replay(*byName.at("codex-reconnect-then-success"));
    ASSERT_TRUE(reconnected);
    // The note must stay readable in `rawStderr` even though the turn succeeded.
    EXPECT_TRUE(reconnected->rawStderr->contains(QStringLiteral("note: Reconnecting... 1/2")));
    EXPECT_EQ(reconnected->sessionID.rawValue,
              QStringLiteral("01a270a1-20e1-7591-b92f-7faaf940c6db"));
    EXPECT_EQ(reconnected->costUSD, std::nullopt); // the tool reports none: unknown

    // The session ids that continue the conversations, and Claude's running total as parsed.
    const LLMTurnOutcome first = replay(*byName.at("claude-first"));
    const LLMTurnOutcome resumed = replay(*byName.at("claude-resumed"));
    // Resuming keeps the id: two separately parsed runs must report the same one.
    EXPECT_EQ(first->sessionID, resumed->sessionID);
    EXPECT_EQ(first->costUSD, 0.000175);
    // A total for the conversation, not the price of this turn: 0.00035 less the first run's
    // 0.000175 leaves 0.000175 for the second. Whoever wants the cost per turn has to subtract.
    EXPECT_EQ(resumed->costUSD, 0.00035);
    EXPECT_EQ(replay(*byName.at("gemini-first"))->sessionID,
              replay(*byName.at("gemini-resumed"))->sessionID);
    // Unknown must stay distinct from free: a cost of 0.0 would fail here.
    EXPECT_EQ(replay(*byName.at("gemini-first"))->costUSD, std::nullopt);
}
