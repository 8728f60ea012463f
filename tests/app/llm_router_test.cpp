// The router over the six providers and the readiness check of the selected kind, with the HTTP
// providers pointed at a local server and stand-in tools in a temporary home folder.
#include "app_environment_fixture.h"

#include "base/app_settings.h"
#include "core/app_environment.h"
#include "core/mastering_agent.h"
#include "llm/anthropic_api_provider.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_router.h"
#include "llm/llm_settings_notifier.h"
#include "llm/openai_api_provider.h"

#include "support/app_test_support.h"
#include "support/fake_cli_tool.h"
#include "support/fake_http_server.h"
#include "support/llm_test_support.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace morrowdale;
using apptest::FakeHttpServer;

namespace {

class Router : public apptest::LLMTest {
  protected:
    Router() {
        storeKey(QStringLiteral("anthropic"), QStringLiteral("a-key"));
        storeKey(QStringLiteral("openai"), QStringLiteral("o-key"));
        router = std::make_shared<LLMRouter>(
            LLMRouter::BaseURLs{server.baseURL(), server.baseURL(), server.baseURL()});
    }
    // The variables belong to the process, not to the fixture, so they would reach the next test
    // if they were left set.
    ~Router() override {
        qunsetenv("QUILLBARROW_FORCE_HIDE_CLI");
        apptest::resetFakeTool();
    }
    LLMTurnOutcome run(LLMTurnRequest request) { return turn(*router, std::move(request)); }
    // Writes the raw setting directly instead of calling llmkind::setCurrent, which would also
    // post a settings change. The tests can then tell a new selection from a change notice.
    static void select(LLMProviderKind kind) {
        AppSettings().setString(QStringLiteral("quillbarrow.llm.provider"),
                                llmkind::rawValue(kind));
    }

    // Declared before the router because members are built in this order: the server must exist
    // when the constructor asks for its base URL, and it outlives the fixture's hold on the
    // router.
    FakeHttpServer server;
    std::shared_ptr<LLMRouter> router;
};

// The smallest Messages reply these tests need, a single text block. It is used wherever the
// wording of the answer does not matter.
const QByteArray kText = R"({"content":[{"type":"text","text":"A"}]})";

} // namespace

TEST_F(Router, BuildsEachProviderOnceAndFollowsTheSelection) {
    LLMSettingsNotifier::shared().postDidChange(); // nothing built yet: nothing to clear
    // isBuilt only looks. Were it to create a provider, the later checks on which kinds were built
    // would prove nothing.
    for (LLMProviderKind kind : kAllLLMProviderKinds) EXPECT_FALSE(router->isBuilt(kind));
    server.enqueue(200, kText);
    server.enqueue(200, kText);
    ASSERT_TRUE(run({.userMessage = QStringLiteral("U1"), .timeout = 10}));
    // Kept across the second turn so that the next comparison can show that the same object served
    // both.
    const auto anthropic = router->providerFor(LLMProviderKind::anthropicAPI);
    ASSERT_TRUE(run({.userMessage = QStringLiteral("U2"), .timeout = 10}));
    EXPECT_EQ(router->providerFor(LLMProviderKind::anthropicAPI), anthropic);
    EXPECT_TRUE(dynamic_cast<AnthropicAPIProvider*>(anthropic.get()));

    // The same router follows the new selection on its next turn, with no change posted and no
    // rebuilding.
    select(LLMProviderKind::openaiAPI);
    // A reply with no choices still gives a successful outcome, which is enough here because only
    // the request path is examined.
    server.enqueue(200, R"({"choices":[]})");
    ASSERT_TRUE(run({.userMessage = QStringLiteral("U3"), .timeout = 10}));
    EXPECT_EQ(server.requests().last().path, "/v1/chat/completions");
    // Switching away does not discard a provider: both kinds stay built, so going back would find
    // the earlier one.
    EXPECT_TRUE(router->isBuilt(LLMProviderKind::anthropicAPI));
    EXPECT_TRUE(router->isBuilt(LLMProviderKind::openaiAPI));

    // A hidden command-line kind goes to the Anthropic API.
    select(LLMProviderKind::openaiCLI);
    qputenv("QUILLBARROW_FORCE_HIDE_CLI", "1");
    server.enqueue(200, kText);
    ASSERT_TRUE(run({.userMessage = QStringLiteral("U4"), .timeout = 10}));
    EXPECT_EQ(server.requests().last().path, "/v1/messages");
    // The fallback is decided before a provider is made, so the hidden kind leaves nothing behind.
    EXPECT_FALSE(router->isBuilt(LLMProviderKind::openaiCLI));

    // Errors reach the caller unchanged.
    KeychainStore::defaultStore().remove(QStringLiteral("anthropic"));
    // This provider has already completed turns with the key, so the failure shows that the key is
    // looked up again for a turn and not kept from the first use. No reply is queued, as none is
    // needed.
    const LLMTurnOutcome missing = run({.userMessage = QStringLiteral("U5"), .timeout = 10});
    EXPECT_EQ(*missing.error().llmError(), LLMError::missingAPIKey(LLMProviderKind::anthropicAPI));
}

TEST_F(Router, ASettingsChangeForgetsTheHTTPConversations) {
    server.enqueue(200, kText);
    server.enqueue(200, kText);
    const LLMTurnOutcome first = run({.userMessage = QStringLiteral("U1"), .timeout = 10});
    ASSERT_TRUE(first);
    // The HTTP provider keeps the conversation under its session id and sends the earlier messages
    // again, which is why U1 must appear in the second body.
    ASSERT_TRUE(
        run({.sessionID = first->sessionID, .userMessage = QStringLiteral("U2"), .timeout = 10}));
    EXPECT_TRUE(server.requests().last().body.contains("U1"));

    llmkind::setCLIDisabled(LLMProviderKind::googleCLI, false); // any settings change
    server.enqueue(200, kText);
    // An id from before the change is not an error. The turn succeeds as a new conversation with a
    // new id, and U1 is no longer sent.
    const LLMTurnOutcome after =
        run({.sessionID = first->sessionID, .userMessage = QStringLiteral("U3"), .timeout = 10});
    ASSERT_TRUE(after);
    EXPECT_NE(after->sessionID, first->sessionID);
    EXPECT_FALSE(server.requests().last().body.contains("U1"));
}

TEST_F(Router, CommandLineKindsRunTheInstalledTool) {
    apptest::installFakeTool(home + QStringLiteral("/.local/bin"), QStringLiteral("claude"));
    const QString argsFile = folder.path() + QStringLiteral("/args");
    qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
    apptest::setFakeToolStdout(folder.path(), R"({"result":"hi","session_id":"c1"})");
    select(LLMProviderKind::anthropicCLI);
    // Switching a tool off affects readiness, as the table in the next test shows, but not
    // routing: the turn below still runs it.
    llmkind::setCLIDisabled(LLMProviderKind::anthropicCLI, true); // still routed to
    const LLMTurnOutcome outcome = run({.userMessage = QStringLiteral("U"), .timeout = 10});
    ASSERT_TRUE(outcome) << outcome.error().description().toStdString();
    // The id comes from session_id in the tool's output, so a later turn can name the tool's own
    // session.
    EXPECT_EQ(outcome->sessionID.rawValue, QStringLiteral("c1"));
    const auto* claude = dynamic_cast<ClaudeCodeCLIProvider*>(
        router->providerFor(LLMProviderKind::anthropicCLI).get());
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->executablePath(), home + QStringLiteral("/.local/bin/claude"));
    // Takes the two arguments at indexes 7 and 8, counted from zero. Adding or removing an
    // argument before --model therefore breaks this check even if the model is right.
    EXPECT_EQ(apptest::fakeToolArguments(argsFile).mid(7, 2),
              (QStringList{"--model", "claude-opus-4-7"}));
    llmkind::setCLIDisabled(LLMProviderKind::anthropicCLI, false);
}

TEST_F(Router, ReadinessOfTheSelectedKind) {
    // The fixture stored both keys, so they have to go before the "no key" case can hold.
    KeychainStore::defaultStore().remove(QStringLiteral("anthropic"));
    KeychainStore::defaultStore().remove(QStringLiteral("openai"));
    struct Case {
        const char* what;
        LLMProviderKind selected;
        // Changes the surroundings for this row, and the effect stays for the rows after it.
        std::function<void()> arrange;
        bool ready;
    };
    const QString tools = home;
    // The order of the rows matters, since what one arranges is still there for the next. The key
    // "k" from the third row is what makes the hidden tools row ready, because that kind then
    // counts as the Anthropic API. The row after it sets the variable to "true", which does not
    // hide the tools, so codex is looked for and not found until the following row installs it.
    const std::vector<Case> cases = {
        {"no key", LLMProviderKind::anthropicAPI, [] {}, false},
        {"an empty key", LLMProviderKind::anthropicAPI,
         [this] { storeKey(QStringLiteral("anthropic"), QString()); }, false},
        {"a key", LLMProviderKind::anthropicAPI,
         [this] { storeKey(QStringLiteral("anthropic"), QStringLiteral("k")); }, true},
        {"google needs its own key", LLMProviderKind::googleAPI, [] {}, false},
        {"google key", LLMProviderKind::googleAPI,
         [this] { storeKey(QStringLiteral("google"), QStringLiteral("g")); }, true},
        {"hidden tools count as the Anthropic API", LLMProviderKind::openaiCLI,
         [] { qputenv("QUILLBARROW_FORCE_HIDE_CLI", "1"); }, true},
        {"codex not installed", LLMProviderKind::openaiCLI,
         [] { qputenv("QUILLBARROW_FORCE_HIDE_CLI", "true"); }, false},
        {"codex in its own folder", LLMProviderKind::openaiCLI,
         [tools] {
             apptest::installFakeTool(tools + QStringLiteral("/.codex/bin"),
                                      QStringLiteral("codex"));
         },
         true},
        {"claude not installed", LLMProviderKind::anthropicCLI, [] {}, false},
        {"claude whose interpreter is nowhere", LLMProviderKind::anthropicCLI,
         [tools] {
             // Keeps the installed file but replaces its content with a script whose interpreter
             // does not exist. Finding a file named claude is thus not enough to be ready.
             const QString path = apptest::installFakeTool(tools + QStringLiteral("/.local/bin"),
                                                           QStringLiteral("claude"));
             QFile script(path);
             script.open(QIODevice::WriteOnly | QIODevice::Truncate);
             script.write("#!/usr/bin/env no-such-interpreter\n");
         },
         false},
        {"claude installed", LLMProviderKind::anthropicCLI,
         [tools] {
             // Installs over the broken script at the same path. The answer turns to ready, so the
             // earlier failure was not remembered.
             apptest::installFakeTool(tools + QStringLiteral("/.local/bin"),
                                      QStringLiteral("claude"));
         },
         true},
        {"claude switched off", LLMProviderKind::anthropicCLI,
         [] { llmkind::setCLIDisabled(LLMProviderKind::anthropicCLI, true); }, false},
        {"gemini in its own folder", LLMProviderKind::googleCLI,
         [tools] {
             apptest::installFakeTool(tools + QStringLiteral("/.gemini/bin"),
                                      QStringLiteral("gemini"));
         },
         true},
    };
    for (const Case& c : cases) {
        select(c.selected);
        // Runs after the selection and before the check, so readiness is judged on the state this
        // row leaves.
        c.arrange();
        EXPECT_EQ(llmkind::isCurrentConfigured(), c.ready) << c.what;
    }
    llmkind::setCLIDisabled(LLMProviderKind::anthropicCLI, false);
}

TEST_F(Router, TheApplicationStateChecksReadinessAgainOnEveryChange) {
    // Captured by reference below, so the test can change the answer after the application state
    // has been built.
    bool ready = false;
    AppEnvironment::Environment environment = apptest::environment();
    environment.isProviderConfigured = [&ready] { return ready; };
    AppEnvironment state(environment);
    EXPECT_FALSE(state.agent().isProviderConfigured());
    ready = true;
    // The notice makes the state ask the callback again. Without it, the agent could go on showing
    // the false it was given at construction.
    LLMSettingsNotifier::shared().postDidChange();
    EXPECT_TRUE(state.agent().isProviderConfigured());
}
