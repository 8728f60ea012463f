// The settings forms against the loopback vendor server and the fake command-line tool: a key
// stored, its models listed, one picked, the key checked and then used by the router; refused
// keys, failing and hanging services; clearing the key resets the agent surface; the tool form's
// presence check, test prompt and disconnection; the provider pickers.
#include "app_environment_fixture.h"
#include "support/await_future.h"
#include "support/fake_cli_tool.h"
#include "support/llm_test_support.h"
#include "support/operation_outcome.h"

#include "agent/agent_state_publisher.h"
#include "base/app_settings.h"
#include "base/flow.h"
#include "core/app_environment.h"
#include "core/mastering_agent.h"
#include "core/provider_settings_reactions.h"
#include "llm/llm_router.h"
#include "llm/llm_settings_notifier.h"
#include "llm/secrets_store.h"
#include "settings/api_provider_form_model.h"
#include "settings/cli_provider_form_model.h"
#include "settings/provider_selection.h"

#include <QDir>

namespace morrowdale {
// Failures show the state as text.
void PrintTo(const APIProviderFormModel::ValidateState& state, std::ostream* out) {
    *out << int(state.kind) << " \"" << state.message.toStdString() << "\"";
}
void PrintTo(const CLIProviderFormModel::ValidateState& state, std::ostream* out) {
    *out << int(state.kind) << " " << state.path.toStdString() << " \""
         << state.message.toStdString() << "\"";
}
} // namespace morrowdale

using namespace morrowdale;
using apptest::FakeHttpServer;
using State = APIProviderFormModel::ValidateState;
using CLIState = CLIProviderFormModel::ValidateState;

namespace {

// Counts the two settings notifications, in order.
struct SettingsNotices {
    QStringList seen;
    QMetaObject::Connection a, b;
    SettingsNotices() {
        a = QObject::connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didChange,
                             [this] { seen << u"change"_qs; });
        b = QObject::connect(&LLMSettingsNotifier::shared(), &LLMSettingsNotifier::didValidateKey,
                             [this] { seen << u"validated"_qs; });
    }
    ~SettingsNotices() {
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
};

class SettingsForms : public apptest::LLMTest {
  protected:
    SettingsForms() { qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE"); }
    ~SettingsForms() override { qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE"); }

    LLMRouter::BaseURLs urls() const {
        return {server.baseURL(), server.baseURL(), server.baseURL()};
    }
    // Types `key` and presses "Validate Key", waiting for the outcome.
    State validate(APIProviderFormModel& form, const QString& key,
                   std::chrono::milliseconds timeout = apptest::kHangDeadline) {
        form.setKey(key);
        start(form.validate());
        EXPECT_TRUE(apptest::waitUntil([&] { return form.state().kind != State::Case::validating; },
                                       timeout));
        return form.state();
    }
    std::optional<QString> stored(const char* account) const {
        return KeychainStore::defaultStore().read(QString::fromLatin1(account));
    }

    FakeHttpServer server;
};

} // namespace

TEST_F(SettingsForms, AKeyIsStoredItsModelPickedCheckedAndUsedByTheRouter) {
    APIProviderFormModel form(apiProviderSpec(LLMProviderVendor::anthropic, urls()));
    server.enqueue(200, R"({"data":[{"id":"claude-haiku-4-5"},{"id":"claude-opus-4-1-20250805"},)"
                        R"({"id":"claude-opus-4-1"}]})");
    server.enqueue(200, "{}");
    SettingsNotices notices;
    EXPECT_EQ(validate(form, u"  sk-ant-typed \n"_qs), (State{State::Case::ok, {}}));
    EXPECT_EQ(form.key(), u"  sk-ant-typed \n"_qs); // the field keeps what was typed
    EXPECT_EQ(stored("anthropic"), u"sk-ant-typed"_qs);
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.anthropic.model"_qs),
              u"claude-opus-4-1"_qs);
    EXPECT_EQ(notices.seen, (QStringList{u"change"_qs, u"change"_qs, u"validated"_qs}));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].headers.value("x-api-key"), "sk-ant-typed");
    EXPECT_TRUE(server.requests()[1].body.contains(R"("model":"claude-opus-4-1")"));

    // The agent's router now sends turns with that key and model.
    llmkind::setCurrent(LLMProviderKind::anthropicAPI);
    LLMRouter router(urls());
    server.enqueue(200, R"({"content":[{"type":"text","text":"hi"}]})");
    const LLMTurnOutcome reply = turn(router, {.userMessage = u"U"_qs});
    ASSERT_TRUE(reply) << reply.error().description().toStdString();
    EXPECT_EQ(server.requests().last().headers.value("x-api-key"), "sk-ant-typed");
    EXPECT_TRUE(server.requests().last().body.contains(R"("model":"claude-opus-4-1")"));
}

TEST_F(SettingsForms, FailuresShowTheirTextsAndKeepTheKey) {
    struct Case {
        const char* name;
        LLMProviderVendor vendor;
        QList<FakeHttpServer::Reply> replies;
        QString message;
    };
    const QByteArray openaiList = R"({"data":[{"id":"gpt-5-mini"},{"id":"gpt-5"}]})";
    const Case cases[] = {
        {"listing refused",
         LLMProviderVendor::openai,
         {{401, "{}"}},
         u"OpenAI API rejected the API key. Try a different one."_qs},
        {"check refused",
         LLMProviderVendor::openai,
         {{200, openaiList}, {403, "{}"}},
         u"OpenAI API rejected the API key. Try a different one."_qs},
        {"server error",
         LLMProviderVendor::anthropic,
         {{500, "{}"}},
         u"Anthropic API: the model service is overloaded or failing (HTTP 500); retry later."_qs},
        {"google check fails",
         LLMProviderVendor::google,
         {{200,
           R"({"models":[{"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]}]})"},
          {400, R"({"error":{"message":"bad"}})"}},
         u"LLM API error: HTTP 400: bad"_qs},
    };
    for (const Case& c : cases) {
        for (const auto& reply : c.replies) server.enqueue(reply);
        APIProviderFormModel form(apiProviderSpec(c.vendor, urls()));
        EXPECT_EQ(validate(form, u"wrong-key"_qs), (State{State::Case::failed, c.message}))
            << c.name;
        EXPECT_EQ(stored(llmkind::vendorRawValue(c.vendor).toLatin1().constData()), u"wrong-key"_qs)
            << c.name;
        // Shown again, the form holds the stored key.
        APIProviderFormModel again(apiProviderSpec(c.vendor, urls()));
        again.loadStoredKey();
        EXPECT_EQ(again.key(), u"wrong-key"_qs) << c.name;
    }
    EXPECT_FALSE(AppSettings().contains(u"quillbarrow.llm.openai.model"_qs));
}

// The window's deadlines are 15 s for the listing and 20 s for the key check; the test gives the
// listing a short one and the key check one far past the test's own wait, so an answer at all
// shows which one ended the wait.
TEST_F(SettingsForms, AHangingListingEndsAtItsDeadline) {
    EXPECT_EQ(APIFormDeadlines{}.listModelsSeconds, 15.0);
    EXPECT_EQ(APIFormDeadlines{}.validateKeySeconds, 20.0);
    constexpr double kListing = 0.6;
    const double keyCheck = 2.0 * std::chrono::duration<double>(apptest::kHangDeadline).count();
    server.enqueue({0, {}, FakeHttpServer::Mode::hang});
    APIProviderFormModel form(
        apiProviderSpec(LLMProviderVendor::google, urls(),
                        {.listModelsSeconds = kListing, .validateKeySeconds = keyCheck}));
    QElapsedTimer clock;
    clock.start();
    const State state = validate(form, u"k"_qs);
    // The listing passes the transport's own text through.
    EXPECT_EQ(state, (State{State::Case::failed, u"The request timed out."_qs}));
    // Not at once: the listing's deadline passed first (a loaded machine only adds to it).
    EXPECT_GE(clock.elapsed(), qint64(kListing * 1000) - 100);
}

TEST_F(SettingsForms, EmptyListsBypassAndBlankKeys) {
    AppSettings().setString(u"quillbarrow.llm.anthropic.model"_qs, u"kept"_qs);
    APIProviderFormModel form(apiProviderSpec(LLMProviderVendor::anthropic, urls()));
    server.enqueue(200, R"({"data":[]})");
    EXPECT_EQ(validate(form, u"k1"_qs).kind, State::Case::ok);
    EXPECT_EQ(server.requests().size(), 1); // no key check without a model
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.anthropic.model"_qs), u"kept"_qs);

    qputenv("QUILLBARROW_TEST_BYPASS_VALIDATE", "");
    SettingsNotices notices;
    EXPECT_EQ(validate(form, u" k2 "_qs).kind, State::Case::ok);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(stored("anthropic"), u"k2"_qs);
    EXPECT_EQ(notices.seen, (QStringList{u"change"_qs, u"validated"_qs}));
    qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE");

    // Blanks only: the stored key goes, and the service's refusal is shown.
    server.enqueue(401, "{}");
    EXPECT_EQ(validate(form, u"   "_qs).message,
              u"Anthropic API rejected the API key. Try a different one."_qs);
    EXPECT_FALSE(stored("anthropic"));
}

TEST_F(SettingsForms, ClearingTheKeyDeconfiguresAndResetsTheAgentSurface) {
    AppEnvironment::Environment environment = AppEnvironment::Environment::process();
    environment.variable = [](const char*) { return std::optional<QByteArray>(); };
    AppEnvironment env(environment);
    llmkind::setCurrent(LLMProviderKind::anthropicAPI);
    storeKey(u"anthropic"_qs, u"sk-ant-x"_qs);
    LLMSettingsNotifier::shared().postDidChange();
    ASSERT_TRUE(env.agent().isProviderConfigured());

    AgentStatePublisher& agent = env.publisher();
    agent.setLastError(u"LLM request timed out."_qs);
    agent.setSetOverviewLoading(true);
    agent.setState(agent_state::RequestingPlan{});
    APIProviderFormModel form(apiProviderSpec(LLMProviderVendor::anthropic, urls()));
    form.loadStoredKey();
    EXPECT_EQ(form.key(), u"sk-ant-x"_qs);
    const qsizetype linesBefore = apptest::logLines().size();
    form.clearKey();
    EXPECT_EQ(form.key(), QString());
    EXPECT_FALSE(stored("anthropic"));
    EXPECT_FALSE(env.agent().isProviderConfigured());
    EXPECT_FALSE(agent.lastError());
    EXPECT_FALSE(agent.setOverviewLoading());
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(agent.state()));
    EXPECT_TRUE(apptest::newLogLines(linesBefore)
                    .join(u'\n')
                    .contains(u"provider deconfigured — clearing agent surface state"_qs));
}

TEST(ProviderReactions, KeyValidationRetriesOrReAnalyzes) {
    using Retry = ProviderSettingsReactions::Retry;
    struct Case {
        bool lastError, authError, audio, overview;
        Retry expected;
    };
    const Case cases[] = {
        {true, false, true, true, Retry::retryLastAction},
        {true, true, true, false, Retry::reAnalyze}, // a refused key is not retried
        {true, true, true, true, Retry::none},
        {false, false, true, false, Retry::reAnalyze},
        {false, false, false, false, Retry::none},
        {false, false, true, true, Retry::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProviderSettingsReactions::retryAfterValidation(c.lastError, c.authError, c.audio,
                                                                  c.overview),
                  c.expected);
}

namespace {

class ToolForm : public apptest::LLMTest {
  protected:
    ToolForm() {
        apptest::resetFakeTool();
        qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE");
        argsFile = folder.path() + u"/args"_qs;
        qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
    }
    ~ToolForm() override { apptest::resetFakeTool(); }
    QString install(const QString& name) {
        return apptest::installFakeTool(home + u"/.local/bin"_qs, name);
    }
    CLIState validate(CLIProviderFormModel& form) {
        start(form.validate());
        EXPECT_TRUE(
            apptest::waitUntil([&] { return form.state().kind != CLIState::Case::validating; }));
        return form.state();
    }
    QString argsFile;
};

} // namespace

TEST_F(ToolForm, PresenceTestPromptAndDisconnect) {
    CLIProviderFormModel form(cliProviderSpec(LLMProviderVendor::anthropic));
    form.checkPresence();
    EXPECT_EQ(form.state().kind, CLIState::Case::binaryMissing);
    EXPECT_FALSE(form.offersDisconnect());
    EXPECT_EQ(validate(form).kind, CLIState::Case::binaryMissing);

    const QString path = install(u"claude"_qs);
    form.checkPresence();
    EXPECT_EQ(form.state().kind, CLIState::Case::idle);
    EXPECT_TRUE(form.offersDisconnect());

    apptest::setFakeToolStdout(folder.path(), R"({"type":"result","is_error":false,)"
                                              R"("result":"hello","session_id":"s1"})");
    SettingsNotices notices;
    EXPECT_EQ(validate(form), (CLIState{CLIState::Case::ok, path, {}}));
    EXPECT_EQ(apptest::fakeToolArguments(argsFile), pingArguments(LLMProviderKind::anthropicCLI));
    // The check runs the tool as the agent's turns do: prompts refused, never bypassed (which the
    // tool refuses for root).
    EXPECT_TRUE(apptest::fakeToolArguments(argsFile).contains(u"dontAsk"_qs));
    EXPECT_FALSE(apptest::fakeToolArguments(argsFile).contains(u"bypassPermissions"_qs));
    EXPECT_EQ(notices.seen, (QStringList{u"change"_qs, u"validated"_qs}));
    const auto logged = newInteractions();
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_EQ(logged.last().request, u"say hello"_qs);

    // Only a sign-in or a refused key reads as "not logged in"; any other failure says its cause.
    struct Failure {
        QByteArray out;
        CLIState::Case kind;
        QString message;
    };
    const Failure failures[] = {
        {R"({"type":"result","is_error":true,"result":"Not logged in · Please run /login",)"
         R"("session_id":"s"})",
         CLIState::Case::notLoggedIn,
         u"Claude Code CLI is not signed in; sign in with the tool in a terminal, then retry."_qs},
        {R"({"type":"result","is_error":true,"result":"API Error: 500 {\"type\":\"error\",)"
         R"(\"error\":{\"type\":\"api_error\",\"message\":\"Internal server error\"}}",)"
         R"("session_id":"s"})",
         CLIState::Case::failed,
         u"Claude Code CLI: the model service is overloaded or failing (HTTP 500); retry later."_qs},
        {"not json", CLIState::Case::failed, {}},
    };
    for (const Failure& f : failures) {
        apptest::setFakeToolStdout(folder.path(), f.out);
        const CLIState failed = validate(form);
        EXPECT_EQ(failed.kind, f.kind) << f.out.toStdString();
        EXPECT_EQ(failed.path, path);
        EXPECT_FALSE(failed.message.isEmpty());
        if (!f.message.isEmpty()) EXPECT_EQ(failed.message.toStdString(), f.message.toStdString());
    }

    form.disconnectTool();
    EXPECT_EQ(form.state().kind, CLIState::Case::idle);
    EXPECT_TRUE(llmkind::isCLIDisabled(LLMProviderKind::anthropicCLI));
    EXPECT_FALSE(form.offersDisconnect());
    // Validating switches the tool back on first, whatever the outcome.
    apptest::setFakeToolStdout(folder.path(), "");
    validate(form);
    EXPECT_FALSE(llmkind::isCLIDisabled(LLMProviderKind::anthropicCLI));

    qputenv("QUILLBARROW_TEST_BYPASS_VALIDATE", "");
    CLIProviderFormModel codex(cliProviderSpec(LLMProviderVendor::openai));
    EXPECT_EQ(validate(codex), (CLIState{CLIState::Case::ok, u"(test bypass)"_qs, {}}));
    qunsetenv("QUILLBARROW_TEST_BYPASS_VALIDATE");
}

TEST_F(ToolForm, PickersStartFromTheCurrentKindAndStoreOnlyChanges) {
    EXPECT_EQ(ProviderSelection::initial().kind(), LLMProviderKind::anthropicAPI);
    SettingsNotices notices;
    ProviderSelection same = ProviderSelection::initial();
    EXPECT_FALSE(same.apply());
    EXPECT_TRUE(notices.seen.isEmpty());

    ProviderSelection codex{LLMProviderCategory::cli, LLMProviderVendor::openai};
    EXPECT_TRUE(codex.apply());
    EXPECT_EQ(llmkind::current(), LLMProviderKind::openaiCLI);
    const ProviderSelection reopened = ProviderSelection::initial();
    EXPECT_EQ(reopened.category, LLMProviderCategory::cli);
    EXPECT_EQ(reopened.vendor, LLMProviderVendor::openai);

    qputenv("QUILLBARROW_FORCE_HIDE_CLI", "1");
    EXPECT_EQ(ProviderSelection::initial().kind(), LLMProviderKind::anthropicAPI);
    ProviderSelection openaiAPI{LLMProviderCategory::apiKey, LLMProviderVendor::openai};
    EXPECT_TRUE(openaiAPI.apply());
    EXPECT_EQ(AppSettings().stringValue(u"quillbarrow.llm.provider"_qs), u"openai_api"_qs);
    qunsetenv("QUILLBARROW_FORCE_HIDE_CLI");
    EXPECT_EQ(ProviderSelection::vendorLabel(LLMProviderVendor::openai, LLMProviderCategory::cli),
              u"Codex / OpenAI"_qs);
}
