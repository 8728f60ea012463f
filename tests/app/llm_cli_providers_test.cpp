// The three command-line providers: argument lists byte for byte, their output parsers as tables,
// and whole turns through a scripted stand-in tool, logged like the HTTP providers' turns.
#include "agent/agent_reply.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"

#include "support/app_test_support.h"
#include "support/fake_cli_tool.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace morrowdale;

namespace {

// Text that the Codex and Gemini tests expect in front of the schema, because those two providers
// fold the schema into the prompt. Claude's provider passes it through its own option instead. The
// expectations below are byte for byte, so a change of wording in the providers has to be repeated
// here.
const QString kPreamble =
    QStringLiteral("Respond ONLY with JSON conforming to this schema (no prose, no fences):\n");

// Builds the expected list with each item kept separate, so a comparison also catches two
// arguments merged into one or an empty argument that was dropped.
QStringList list(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* item : items) out.append(QString::fromUtf8(item));
    return out;
}

// Fixture for whole turns: it installs the scripted tool under the test's folder, and the tests
// then hand its path to a provider as if it were the real program. The script is steered through
// environment variables, which belong to the whole process, so the fixture resets them both before
// and after each test.
class CLIProviders : public apptest::LLMTest {
  protected:
    CLIProviders() {
        apptest::resetFakeTool();
        argsFile = folder.path() + QStringLiteral("/args");
        qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
        tool = apptest::installFakeTool(folder.path() + QStringLiteral("/bin"),
                                        QStringLiteral("tool"));
    }
    ~CLIProviders() override { apptest::resetFakeTool(); }
    // Sets what the tool prints from now on. It holds for later turns too until it is called
    // again, which the Codex thread test relies on for its first two turns.
    void answer(const QByteArray& out) const { apptest::setFakeToolStdout(folder.path(), out); }
    // Yields the arguments of the latest run only, so it has to be read before the next turn
    // starts.
    QStringList recorded() const { return apptest::fakeToolArguments(argsFile); }

    QString argsFile;
    QString tool;
};

} // namespace

TEST(ClaudeCodeArguments, FollowTheTurn) {
    // The model given here is the fallback: the first three cases leave the request's model unset
    // and expect this one, while the last case overrides it with "m-1".
    const ClaudeCodeCLIProvider provider(QStringLiteral("/x/claude"),
                                         QStringLiteral("claude-opus-4-7"));
    // The tool refuses to bypass its permission prompts for root.
    const char* mode = "dontAsk";
    // The empty string after "--tools" is an argument in its own right and must survive. The list
    // stops at "--model", so every tail below has to begin with the model's name.
    const QStringList fixed = list(
        {"-p", "--output-format", "json", "--tools", "", "--permission-mode", mode, "--model"});
    const QStringList message = list({"--", "U"}); // last, after the options' end
    struct Case {
        const char* what;
        LLMTurnRequest request;
        QStringList tail;
    };
    // Resuming replaces the system prompt with the session id: "S" is absent from the continued
    // case although the request carries it. An empty system prompt is left out, whereas an empty
    // schema that was set is still passed, as "". Budgets keep a decimal point or an exponent: 2
    // becomes "2.0" and 0.00001 becomes "1e-05".
    const std::vector<Case> cases = {
        {"first turn",
         {.systemPrompt = QStringLiteral("S"),
          .userMessage = QStringLiteral("U"),
          .jsonSchema = QStringLiteral("{}"),
          .maxBudgetUSD = 0.5},
         list({"claude-opus-4-7", "--system-prompt", "S", "--json-schema", "{}", "--max-budget-usd",
               "0.5"})},
        {"continued",
         {.sessionID = LLMSessionID{QStringLiteral("s1")},
          .systemPrompt = QStringLiteral("S"),
          .userMessage = QStringLiteral("U"),
          .jsonSchema = QStringLiteral("{}"),
          .maxBudgetUSD = 0.5},
         list({"claude-opus-4-7", "--resume", "s1", "--json-schema", "{}", "--max-budget-usd",
               "0.5"})},
        {"empty system prompt, whole budget",
         {.systemPrompt = QString(), .userMessage = QStringLiteral("U"), .maxBudgetUSD = 2},
         list({"claude-opus-4-7", "--max-budget-usd", "2.0"})},
        {"model and tiny budget",
         {.userMessage = QStringLiteral("U"),
          .jsonSchema = QString(),
          .model = QStringLiteral("m-1"),
          .maxBudgetUSD = 0.00001},
         list({"m-1", "--json-schema", "", "--max-budget-usd", "1e-05"})},
    };
    for (const Case& c : cases) {
        const auto args = provider.arguments(c.request);
        ASSERT_TRUE(args) << c.what;
        // For the third case this adds up to the fixed options, then "claude-opus-4-7
        // --max-budget-usd 2.0", then "-- U".
        EXPECT_EQ(*args, fixed + c.tail + message) << c.what;
    }
    // A message that begins with a dash is accepted, since it stands behind "--" and cannot be
    // taken for an option.
    EXPECT_EQ(provider.arguments({.userMessage = QStringLiteral("-x")})->last(),
              QStringLiteral("-x"));
    // Session ids and model names stand before "--", so their form is checked: a leading dash, or
    // a name with a space and a semicolon, yields no argument list at all.
    for (const LLMTurnRequest& refused :
         {LLMTurnRequest{.sessionID = LLMSessionID{QStringLiteral("--dangerously")}},
          LLMTurnRequest{.model = QStringLiteral("m; rm -rf")}})
        EXPECT_FALSE(provider.arguments(refused));
}

TEST(ClaudeCodeOutput, ParsesTheToolsResult) {
    // A case with an error set is compared on that error alone. The other fields default to empty
    // or absent, so a short row still asserts that nothing unexpected was filled in.
    struct Case {
        const char* what;
        QByteArray out;
        std::optional<LLMError> error;
        QString session = {};
        QString result = {};
        std::optional<QByteArray> structured = {};
        std::optional<double> cost = {};
    };
    // Structured output is rewritten in one fixed form: keys sorted, the number 3 as 3.0, the
    // slash escaped; a null counts as absent. A list takes its answer from the "result" element,
    // and without one still succeeds with an empty answer. The budget match is narrow: "Exceeded
    // max budget" or the subtype error_max_budget_usd gives budgetExceeded, while "Budget
    // exceeded" stays an ordinary API error. Several errors are joined with "; ". A malformed
    // envelope quotes the output, cut to 160 characters, so 500 become 160.
    const std::vector<Case> cases = {
        {"result",
         R"({"type":"result","is_error":false,"result":"ok","session_id":"s1","total_cost_usd":0.0123})",
         {},
         "s1",
         "ok",
         {},
         0.0123},
        {"structured",
         R"({"session_id":"s1","structured_output":{"n":3,"s":"a/b","l":[true,null]}})",
         {},
         "s1",
         "",
         QByteArray(R"({"l":[true,null],"n":3.0,"s":"a\/b"})")},
        {"null structured", R"({"session_id":"s1","structured_output":null})", {}, "s1"},
        {"list with a result",
         R"([{"type":"system","session_id":"s1"},{"type":"result","session_id":"s1","result":"done"}])",
         {},
         "s1",
         "done"},
        {"list without a result",
         R"([{"type":"assistant","session_id":"s1"},{"type":"assistant"}])",
         {},
         "s1"},
        {"budget", R"({"is_error":true,"result":"Exceeded max budget"})",
         LLMError::budgetExceeded()},
        {"Budget", R"({"is_error":true,"result":"Budget exceeded"})",
         LLMError::apiError("Claude Code CLI: Budget exceeded")},
        {"over the limit, no result",
         R"({"type":"result","subtype":"error_max_budget_usd","is_error":true,"errors":["Reached maximum"],"session_id":"s"})",
         LLMError::budgetExceeded()},
        {"errors only", R"({"is_error":true,"errors":["one","two"],"session_id":"s"})",
         LLMError::apiError("Claude Code CLI: one; two")},
        {"error without text", R"({"is_error":true})",
         LLMError::apiError("Claude Code CLI: unknown API error")},
        {"no session", R"({"result":"ok"})", LLMError::malformedEnvelope("missing session_id")},
        {"empty", "", LLMError::malformedEnvelope("empty stdout")},
        {"not JSON", "hello", LLMError::malformedEnvelope("hello")},
        {"wrong type", R"({"session_id":"s1","is_error":"no"})",
         LLMError::malformedEnvelope(R"({"session_id":"s1","is_error":"no"})")},
        {"not UTF-8", "\xff\xfe", LLMError::malformedEnvelope("<non-utf8>")},
        {"long", QByteArray(500, 'z'), LLMError::malformedEnvelope(QString(160, u'z'))},
    };
    for (const Case& c : cases) {
        // The parser is static and takes captured text, so these rows need no process. The empty
        // stderr given here is why rawStderr is expected to be absent, not an empty string.
        const LLMTurnOutcome outcome = ClaudeCodeCLIProvider::parseOutput(c.out, QString());
        if (c.error) {
            ASSERT_FALSE(outcome) << c.what;
            EXPECT_EQ(*outcome.error().llmError(), *c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().description().toStdString();
        EXPECT_EQ(outcome->sessionID.rawValue, c.session) << c.what;
        EXPECT_EQ(outcome->freeformResult, c.result) << c.what;
        EXPECT_EQ(outcome->structuredOutput, c.structured) << c.what;
        EXPECT_EQ(outcome->costUSD, c.cost) << c.what;
        EXPECT_EQ(outcome->modelID, std::nullopt) << c.what;
        EXPECT_EQ(outcome->rawStderr, std::nullopt) << c.what;
    }
    // Text on stderr does not fail a turn whose stdout is usable; it is handed on with the
    // outcome.
    EXPECT_EQ(ClaudeCodeCLIProvider::parseOutput(R"({"session_id":"s"})", "warning: x")->rawStderr,
              QStringLiteral("warning: x"));
    // Nothing on stdout: the tool said why on stderr.
    EXPECT_EQ(
        *ClaudeCodeCLIProvider::parseOutput("", "\nNo conversation found\n", 1).error().llmError(),
        LLMError::processFailed(1, "No conversation found", "Claude Code CLI"));
}

TEST(CodexArguments, NewAndResumedThreads) {
    const CodexCLIProvider provider(QStringLiteral("/x/codex"));
    // The folded prompt is the preamble, the schema "J", a blank line, "Request:", the system
    // prompt "S", a blank line and the message "U".
    const QString prompt = kPreamble + QStringLiteral("J\n\nRequest:\nS\n\nU");
    // Schema and system prompt have no option of their own here, so everything travels as the
    // single argument after "--".
    EXPECT_EQ(*provider.arguments({.systemPrompt = QStringLiteral("S"),
                                   .userMessage = QStringLiteral("U"),
                                   .jsonSchema = QStringLiteral("J"),
                                   .model = QStringLiteral("M")}),
              list({"exec", "--skip-git-repo-check", "--json", "--model", "M", "--"}) << prompt);
    // On a resumed thread "resume" and the thread id follow "exec" directly, and the requested
    // model "M" is not passed on. The empty system prompt adds neither text nor blank lines, which
    // leaves "U" alone.
    EXPECT_EQ(*provider.arguments({.sessionID = LLMSessionID{QStringLiteral("T")},
                                   .systemPrompt = QString(),
                                   .userMessage = QStringLiteral("U"),
                                   .model = QStringLiteral("M")}),
              list({"exec", "resume", "T", "--skip-git-repo-check", "--json", "--", "U"}));
    // The thread id is a bare argument before "--", so one with a leading dash would be read as an
    // option; it is refused.
    EXPECT_FALSE(provider.arguments({.sessionID = LLMSessionID{QStringLiteral("-T")}}));
}

TEST(CodexOutput, ReadsTheEventStream) {
    struct Case {
        const char* what;
        QByteArray out;
        // Passed on to the parser as the flag that asks for the answer to be read as JSON as well.
        bool schema;
        std::optional<LLMError> error;
        QString answer = {};
        QString thread = {}; // empty: a fresh id
        std::optional<QByteArray> structured = {};
    };
    // Completed items replace one another, so "A" then "B" gives "B", whereas deltas are appended:
    // "x", "y" and "z" give "xyz", with the noise line skipped. An error event decides the turn
    // unless turn.completed follows, so a reconnect notice does no harm. A failure message that is
    // itself JSON is unpacked down to "quota". A stream with a thread but no text answers "ok",
    // and an object spread over several lines is read as a whole. The structured copy has sorted
    // keys while the answer keeps the tool's own order.
    const std::vector<Case> cases = {
        {"item text",
         "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n"
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"A\"}}\n",
         false,
         {},
         "A",
         "T"},
        {"last completed wins",
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"A\"}}\r\n"
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"B\"}}\r\n",
         false,
         {},
         "B"},
        {"deltas",
         "{\"delta\":\"x\"}\nnoise\n{\"delta\":{\"text\":\"y\"}}\n{\"delta\":\"z\"}\n",
         false,
         {},
         "xyz"},
        {"msg", "{\"msg\":{\"type\":\"agent_message\",\"message\":\"A\"}}\n", false, {}, "A"},
        {"started, no text",
         "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n{\"type\":\"turn.completed\"}\n",
         false,
         {},
         "ok",
         "T"},
        {"error after an answer, no end",
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"A\"}}\n"
         "{\"type\":\"error\",\"message\":\"M\"}\n",
         false, LLMError::apiError("Codex CLI: M")},
        {"a reconnect, then a completed turn",
         "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n"
         "{\"type\":\"error\",\"message\":\"Reconnecting... 1/5\"}\n"
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"A\"}}\n"
         "{\"type\":\"turn.completed\"}\n",
         false,
         {},
         "A",
         "T"},
        {"a failed turn",
         "{\"type\":\"thread.started\",\"thread_id\":\"T\"}\n"
         "{\"type\":\"turn.failed\",\"error\":{\"message\":\"{\\\"error\\\":{\\\"message\\\":"
         "\\\"quota\\\"}}\"}}\n",
         false, LLMError::apiError("Codex CLI: quota")},
        {"budget", "{\"type\":\"turn.error\",\"message\":\"over budget\"}\n", false,
         LLMError::budgetExceeded()},
        {"whole object",
         "{\n \"result\": \"R\",\n \"session_id\": \"S\"\n}\n",
         false,
         {},
         "R",
         "S"},
        {"plain text", "hello\nworld\n", false,
         LLMError::malformedEnvelope("no assistant message in codex output: hello\nworld\n")},
        {"structured",
         "{\"type\":\"item.completed\",\"item\":{\"text\":\"{\\\"b\\\":1,\\\"a\\\":2}\"}}\n",
         true,
         {},
         "{\"b\":1,\"a\":2}",
         {},
         QByteArray("{\"a\":2,\"b\":1}")},
        {"content parts",
         "{\"type\":\"item.completed\",\"item\":{\"content\":[{\"text\":\"p\"},{\"x\":1},{\"text\":"
         "\"q\"}]}}\n",
         false,
         {},
         "pq"},
        {"empty with stderr", "", false, LLMError::malformedEnvelope("empty stdout, stderr: E")},
    };
    for (const Case& c : cases) {
        // Only the row with empty stdout gets text on stderr, because its expected message quotes
        // that "E".
        const QString stderrText = c.out.isEmpty() ? QStringLiteral("E") : QString();
        const LLMTurnOutcome outcome = CodexCLIProvider::parseOutput(c.out, stderrText, c.schema);
        if (c.error) {
            ASSERT_FALSE(outcome) << c.what;
            EXPECT_EQ(*outcome.error().llmError(), *c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().description().toStdString();
        EXPECT_EQ(outcome->freeformResult, c.answer) << c.what;
        // An id made up by the provider differs from run to run, so only its length is checked: 36
        // characters, as in a UUID written with hyphens and without braces.
        if (!c.thread.isEmpty())
            EXPECT_EQ(outcome->sessionID.rawValue, c.thread) << c.what;
        else
            EXPECT_EQ(outcome->sessionID.rawValue.size(), 36) << c.what;
        EXPECT_EQ(outcome->structuredOutput, c.structured) << c.what;
    }
    // With empty stdout the exit status picks the kind of error. Without one the envelope is
    // called malformed; with status 1, as in the next check, it is a failed process whose text
    // leaves out the "WARNING:" line and keeps "Error: no rollout".
    EXPECT_EQ(*CodexCLIProvider::parseOutput("", QString(), false).error().llmError(),
              LLMError::malformedEnvelope("empty stdout (no stderr — likely killed by watchdog)"));
    EXPECT_EQ(*CodexCLIProvider::parseOutput("", "WARNING: x\nError: no rollout\n", false, 1)
                   .error()
                   .llmError(),
              LLMError::processFailed(1, "Error: no rollout", "Codex CLI"));
}

TEST(GeminiArguments, FoldThePrompt) {
    // The prompt is joined to its option by "=", so it needs no "--" and may stand first in the
    // list.
    EXPECT_EQ(*GeminiCLIProvider::arguments({.userMessage = QStringLiteral("U")}),
              list({"--prompt=U", "--output-format", "json", "--skip-trust"}));
    // The braces make a list of one element, so the whole folded prompt counts as a single
    // argument.
    const QStringList folded{QStringLiteral("--prompt=") + kPreamble +
                             QStringLiteral("J\n\nRequest:\nS\n\nU")};
    // Unlike Codex, a resumed Gemini session still gets the system prompt and the model.
    EXPECT_EQ(*GeminiCLIProvider::arguments({.sessionID = LLMSessionID{QStringLiteral("s")},
                                             .systemPrompt = QStringLiteral("S"),
                                             .userMessage = QStringLiteral("U"),
                                             .jsonSchema = QStringLiteral("J"),
                                             .model = QStringLiteral("M")}),
              folded + list({"--output-format", "json", "--skip-trust", "--model", "M", "--resume",
                             "s"}));
    // Because of the "=", a message with a leading dash remains the option's value. A model name
    // is a separate argument without that protection, so the next check expects "-x" to be
    // refused.
    EXPECT_EQ(GeminiCLIProvider::arguments({.userMessage = QStringLiteral("-x")})->first(),
              QStringLiteral("--prompt=-x"));
    EXPECT_FALSE(GeminiCLIProvider::arguments({.model = QStringLiteral("-x")}));
}

TEST(GeminiOutput, ReadsJSONTextAndFailures) {
    // The id the caller already holds. It comes back when the output names no session, so a
    // conversation keeps its id.
    const LLMSessionID given{QStringLiteral("given")};
    const QString kSignIn = QStringLiteral("Sign in by running gemini once in a terminal.");
    struct Case {
        const char* what;
        QByteArray out;
        QString err;
        // The exit status matters once stdout is empty: 0 with a quiet stderr is an answer of
        // "ok", while status 2 is a failed process even without any text.
        int32_t exit;
        std::optional<LLMError> error;
        QString answer = {};
        QString session = {}; // empty: a fresh id
        std::optional<double> cost = {};
    };
    // The search for an answer goes from "response" to "result" only if the former is not text: 5
    // is passed over, but an empty string ends the search and gives "ok". An error object is found
    // on stderr even behind warning lines. The sign-in hint is added to the error with code 41, to
    // "AUTHENTICATE" in capitals and to "HTTP 403". Output that is not JSON as a whole is taken as
    // plain text, so a warning before the JSON makes all of it the answer; blank, binary and usage
    // text are refused.
    const std::vector<Case> cases = {
        {"response",
         R"({"response":"R","session_id":"s1","stats":{"totalCostUSD":0.01}})",
         {},
         0,
         {},
         "R",
         "s1",
         0.01},
        {"sessionId wins",
         R"({"response":"R","session_id":"s1","sessionId":"s2"})",
         {},
         0,
         {},
         "R",
         "s2"},
        {"result when response is no text",
         R"({"response":5,"result":"X"})",
         {},
         0,
         {},
         "X",
         "given"},
        {"empty response stops the search",
         R"({"response":"","result":"X"})",
         {},
         0,
         {},
         "ok",
         "given"},
        {"error object",
         R"({"error":{"message":"quota"}})",
         {},
         0,
         LLMError::apiError("Gemini CLI: quota")},
        {"error object on stderr", "",
         "Warning: x\n  at y\n{\n \"error\": {\"message\": \"quota\"}\n}\n", 1,
         LLMError::apiError("Gemini CLI: quota")},
        {"sign-in error on stderr", "", "{\"error\":{\"message\":\"Invalid auth\",\"code\":41}}",
         41, LLMError::apiError("Gemini CLI: Invalid auth. " + kSignIn)},
        {"not signed in", "", "Please AUTHENTICATE first", 1,
         LLMError::apiError("Gemini CLI: Please AUTHENTICATE first. " + kSignIn)},
        {"403", "", "HTTP 403", 0, LLMError::apiError("Gemini CLI: HTTP 403. " + kSignIn)},
        {"empty and quiet", "", "", 0, {}, "ok", "given"},
        {"empty with an error", "", "boom\n", 0, LLMError::processFailed(0, "boom", "Gemini CLI")},
        {"empty with an exit code", "", "", 2, LLMError::processFailed(2, "", "Gemini CLI")},
        {"its usage text", "Usage: gemini [options]\n", "", 0,
         LLMError::apiError("Gemini CLI: printed its usage text instead of an answer")},
        {"warning then JSON",
         "warn\n{\"response\":\"R\"}",
         {},
         0,
         {},
         "warn\n{\"response\":\"R\"}",
         "given"},
        {"blank", " \n \n", {}, 0, LLMError::malformedEnvelope("non-JSON gemini output:  \n \n")},
        {"binary",
         "\xff\xfe\xfd",
         {},
         0,
         LLMError::malformedEnvelope("non-JSON gemini output: <non-utf8>")},
    };
    for (const Case& c : cases) {
        // The final false keeps answers as plain text; the schema case is checked separately after
        // the loop.
        const LLMTurnOutcome outcome =
            GeminiCLIProvider::parseOutput(c.out, c.err, c.exit, given, false);
        if (c.error) {
            ASSERT_FALSE(outcome) << c.what;
            EXPECT_EQ(*outcome.error().llmError(), *c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().description().toStdString();
        EXPECT_EQ(outcome->freeformResult, c.answer) << c.what;
        EXPECT_EQ(outcome->sessionID.rawValue, c.session) << c.what;
        EXPECT_EQ(outcome->costUSD, c.cost) << c.what;
    }
    // With no id from the caller and none in the output, a fresh one of 36 characters is made.
    const auto structured = GeminiCLIProvider::parseOutput(R"({"response":"{\"b\":1,\"a\":2}"})",
                                                           {}, 0, std::nullopt, true);
    EXPECT_EQ(structured->structuredOutput, QByteArray(R"({"a":2,"b":1})"));
    EXPECT_EQ(structured->sessionID.rawValue.size(), 36);
    // An answer that happens to be valid JSON is not reported as structured unless the caller
    // asked for a schema.
    EXPECT_EQ(GeminiCLIProvider::parseOutput(R"({"response":"{}"})", {}, 0, std::nullopt, false)
                  ->structuredOutput,
              std::nullopt);
}

TEST_F(CLIProviders, TurnsRunTheToolAndAreLogged) {
    auto claude = std::make_shared<ClaudeCodeCLIProvider>(tool, QStringLiteral("claude-opus-4-7"));
    answer(R"({"type":"result","result":"fine","session_id":"s1","total_cost_usd":0.02})");
    // The variable stays set for the rest of this test, which is where the 1 in "Gemini CLI exited
    // 1: crashed" comes from.
    qputenv("FAKE_TOOL_EXIT", "1"); // the output decides, not the exit status
    const LLMTurnOutcome ok = turn(*claude, {.userMessage = QStringLiteral("U"), .timeout = 10});
    ASSERT_TRUE(ok) << ok.error().description().toStdString();
    EXPECT_EQ(ok->freeformResult, QStringLiteral("fine"));
    EXPECT_EQ(recorded().first(), QStringLiteral("-p"));
    EXPECT_EQ(recorded().last(), QStringLiteral("U"));

    answer("not json");
    EXPECT_FALSE(turn(*claude, {.userMessage = QStringLiteral("V"), .timeout = 10}));
    // This turn fails before the tool runs. Linux limits a single argument to 128 KiB with 4 KiB
    // pages, and 200,000 characters in the system prompt exceed that, so the start fails with the
    // system's "Argument list too long".
    EXPECT_FALSE(turn(*claude, {.systemPrompt = QString(200'000, u's'),
                                .userMessage = QStringLiteral(" huge"),
                                .timeout = 10}));

    auto gemini = std::make_shared<GeminiCLIProvider>(tool);
    // Empty stdout forces the parser to turn to stderr and the exit status.
    answer("");
    apptest::setFakeToolStderr(folder.path(), "crashed\n");
    const LLMTurnOutcome silent =
        turn(*gemini, {.userMessage = QStringLiteral("W"), .timeout = 10});
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().description(), QStringLiteral("Gemini CLI exited 1: crashed"));

    const auto entries = newInteractions();
    // Each of the four turns leaves one entry, in the order they ran, including the one that never
    // started. The count is asserted first because the checks below index into the list.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].response,
              QStringLiteral(
                  R"({"type":"result","result":"fine","session_id":"s1","total_cost_usd":0.02})"));
    EXPECT_EQ(entries[0].costUSD, 0.02);
    // A failed parse is logged with the offending output as the error and with an empty response.
    EXPECT_EQ(entries[1].error, QStringLiteral("not json"));
    EXPECT_EQ(entries[1].response, QString());
    EXPECT_TRUE(entries[2].error->contains(QStringLiteral("Argument list too long")));
    EXPECT_EQ(entries[3].request, QStringLiteral("W"));
}

TEST_F(CLIProviders, CodexStartsANewThreadWhenTheToolNamedNone) {
    // All four turns must go through this one object: it is what remembers the first system prompt
    // and whether the tool ever issued the id it is given.
    auto codex = std::make_shared<CodexCLIProvider>(tool);
    // No thread.started event here, so the id that the first turn returns is the provider's own
    // invention.
    answer("{\"type\":\"item.completed\",\"item\":{\"text\":\"A\"}}\n");
    const LLMTurnOutcome first = turn(
        *codex,
        {.systemPrompt = QStringLiteral("S"), .userMessage = QStringLiteral("U1"), .timeout = 10});
    ASSERT_TRUE(first);
    // The request carries no system prompt; the "S" expected in the arguments can only come from
    // what the provider kept from the first turn.
    const LLMTurnOutcome second =
        turn(*codex,
             {.sessionID = first->sessionID, .userMessage = QStringLiteral("U2"), .timeout = 10});
    ASSERT_TRUE(second);
    // Not "resume" with an id the tool never issued: a new thread, with the first system prompt.
    EXPECT_EQ(recorded(), list({"exec", "--skip-git-repo-check", "--json", "--", "S\n\nU2"}));

    // Now the tool names its thread, and "T9" takes the place of the invented id passed in with
    // the request.
    answer("{\"type\":\"thread.started\",\"thread_id\":\"T9\"}\n{\"type\":\"turn.completed\"}\n");
    const LLMTurnOutcome named =
        turn(*codex,
             {.sessionID = second->sessionID, .userMessage = QStringLiteral("U3"), .timeout = 10});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->sessionID.rawValue, QStringLiteral("T9"));
    // The output again names no thread, but this time the id passed in is the tool's own, so the
    // turn resumes and the outcome keeps "T9".
    answer("{\"type\":\"item.completed\",\"item\":{\"text\":\"B\"}}\n");
    const LLMTurnOutcome resumed =
        turn(*codex,
             {.sessionID = named->sessionID, .userMessage = QStringLiteral("U4"), .timeout = 10});
    ASSERT_TRUE(resumed);
    EXPECT_EQ(recorded(),
              list({"exec", "resume", "T9", "--skip-git-repo-check", "--json", "--", "U4"}));
    EXPECT_EQ(resumed->sessionID.rawValue, QStringLiteral("T9"));
}

// A tool that cannot be started is named in the error, whichever provider it is.
TEST_F(CLIProviders, AToolThatCannotStartIsNamedInTheError) {
    // The path lies in the test's own folder, where nothing of that name is created, so starting
    // it fails on any machine.
    const QString missing = folder.path() + QStringLiteral("/no-such-tool");
    // The -1 stands for a process that never ran and so has no exit status. Only the start of the
    // message is compared, since the reason after the colon is left open.
    const std::vector<std::pair<std::shared_ptr<LLMProvider>, QString>> cases = {
        {std::make_shared<ClaudeCodeCLIProvider>(missing, QStringLiteral("claude-opus-4-7")),
         QStringLiteral("Claude Code CLI exited -1: ")},
        {std::make_shared<CodexCLIProvider>(missing), QStringLiteral("Codex CLI exited -1: ")},
        {std::make_shared<GeminiCLIProvider>(missing), QStringLiteral("Gemini CLI exited -1: ")},
    };
    for (const auto& [provider, start] : cases) {
        const LLMTurnOutcome outcome =
            turn(*provider, {.userMessage = QStringLiteral("U"), .timeout = 10});
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().description().startsWith(start))
            << outcome.error().description().toStdString();
    }
}

// Output built to nest far deeper than any answer (the recursive copy and writer would overflow
// the stack) is never followed: Claude's envelope is refused as malformed, a Codex or Gemini answer
// carries no structured output; an answer of ordinary depth passes.
TEST(CLIOutput, DeeplyNestedAnswersAreRefusedNotFollowed) {
    // Wraps the number 1 in the given number of lists: a depth of 2 gives [[1]].
    const auto nested = [](int depth) {
        return QByteArray(depth, '[') + QByteArray("1") + QByteArray(depth, ']');
    };
    const QByteArray deep = nested(2'000'000);
    // Here the nesting is part of the envelope itself, so parsing the tool's output already meets
    // it. In the Codex and Gemini cases it sits inside a string, where brackets need no escaping,
    // so the envelope is shallow and only the answer's text is deep.
    const QByteArray claude =
        R"({"type":"result","session_id":"s","structured_output":)" + nested(50'000) + "}";
    const auto claudeTurn = ClaudeCodeCLIProvider::parseOutput(claude, QString());
    ASSERT_FALSE(claudeTurn);
    EXPECT_TRUE(claudeTurn.error().is(LLMError::Kind::malformedEnvelope));

    const QByteArray codex = R"({"type":"thread.started","thread_id":"t"})"
                             "\n"
                             R"({"type":"item.completed","item":{"type":"agent_message","text":")" +
                             deep +
                             R"("}})"
                             "\n"
                             R"({"type":"turn.completed"})";
    // The true asks for structured output, without which the deep text would not be read as JSON
    // and the check would prove nothing.
    const auto codexTurn = CodexCLIProvider::parseOutput(codex, QString(), true);
    // Either result is accepted, a refused turn or a plain text answer; what must not appear is a
    // structured value.
    EXPECT_TRUE(!codexTurn || !codexTurn->structuredOutput);

    const QByteArray gemini = R"({"response":")" + deep + R"("})";
    const auto geminiTurn = GeminiCLIProvider::parseOutput(gemini, {}, 0, std::nullopt, true);
    EXPECT_TRUE(!geminiTurn || !geminiTurn->structuredOutput);

    // The agent's reader refuses such a reply too, when it comes by any other way.
    EXPECT_FALSE(responseFromBytes(R"({"decision":{"kind":"plan","steps":[]},"x":)" + deep + "}"));

    // Guards against a limit set too low: 20 levels must still pass. The 1 comes back as 1.0, the
    // same rewriting of numbers as in the table for Claude's output.
    const auto shallow = ClaudeCodeCLIProvider::parseOutput(
        R"({"type":"result","session_id":"s","structured_output":)" + nested(20) + "}", QString());
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->structuredOutput, nested(20).replace("1", "1.0"));
}
