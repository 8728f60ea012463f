// The mastering agent over each real provider class, talking to a loopback stand-in: the overview
// and two decision turns through every HTTP API (the second carrying the conversation so far), and
// the overview turn through every command-line tool played by a scripted executable.
#include "agent/agent_runtime.h"
#include "agent/agent_state_publisher.h"
#include "host/host_bridge.h"
#include "llm/anthropic_api_provider.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "llm/google_api_provider.h"
#include "llm/openai_api_provider.h"

#include "support/app_test_support.h"
#include "support/await_future.h"
#include "support/fake_cli_tool.h"
#include "support/fake_http_server.h"
#include "support/llm_test_support.h"

#include <QFileInfo>
#include <QPromise>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace morrowdale;
using nlohmann::json;

namespace {

// Rate of the six-second test tone, passed both to the generator and to the WAV writer.
constexpr uint32_t kRate = 44100;

// Normalise, trim, then export: two approvals, each followed by a decision turn, before the
// finalize step.
const char* const kOverview = R"(My reading, then the plan.
```json
{"narrative": "Quiet and clean.", "recommendations": [
 {"toolID": "apply_loudness_normalize", "params": {"target_lufs": -14, "true_peak_db": -1},
  "rationale": "Reach the target."},
 {"toolID": "trim_gain", "params": {"db": -0.5}, "rationale": "Headroom."},
 {"toolID": "finalize_session", "params": {"format": 0, "wav_bits": 32, "channels": 2},
  "rationale": "Ship it."}]}
```)";
// The answer to each decision turn: go on to the next step of the plan as it stands.
const json kContinue = {{"decision", {{"kind", "continue_plan"}}}};

QByteArray dump(const json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Each case's provider and its stand-in's answers: the overview as free text, a decision as the
// structured object. HTTP cases name the stored key and the request's message list.
struct ProviderCase {
    const char* name;
    const char* account = nullptr; // none: a command-line tool
    // Receives both the server address and the tool path so that all cases share one signature; an
    // HTTP case uses the first and a command-line case the second.
    std::function<std::shared_ptr<LLMProvider>(const QUrl& server, const QString& tool)> make;
    std::function<QByteArray(const std::string& text)> overview;
    // Left empty for the command-line cases, which are scripted for the overview turn alone.
    // Calling an empty std::function throws, so the test must leave those cases before it needs a
    // decision.
    std::function<QByteArray(const json& decision)> decision = {};
    const char* messagesKey = nullptr;
};

// Built once, on first use. The tests below pick cases by position, 0 for the Anthropic API and 3
// for the Claude Code CLI, so a new case belongs at the end.
const std::vector<ProviderCase>& providerCases() {
    static const std::vector<ProviderCase> cases = {
        {"Anthropic API", "anthropic",
         [](const QUrl& url, const QString&) {
             return std::make_shared<AnthropicAPIProvider>(url);
         },
         [](const std::string& text) {
             return dump({{"content", {{{"type", "text"}, {"text", text}}}}});
         },
         [](const json& decision) {
             // Here the decision is an object, the input of a tool call.
             return dump({{"content",
                           {{{"type", "tool_use"},
                             {"id", "t1"},
                             {"name", "step_response"},
                             {"input", decision}}}}});
         },
         "messages"},
        {"OpenAI API", "openai",
         [](const QUrl& url, const QString&) { return std::make_shared<OpenAIAPIProvider>(url); },
         [](const std::string& text) {
             return dump(
                 {{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}});
         },
         [](const json& decision) {
             // In this reply the decision is JSON text inside the message content, so it is dumped
             // once by itself and again with the envelope.
             return dump(
                 {{"choices",
                   {{{"message", {{"role", "assistant"}, {"content", decision.dump()}}}}}}});
         },
         "messages"},
        {"Google API", "google",
         [](const QUrl& url, const QString&) { return std::make_shared<GoogleAPIProvider>(url); },
         [](const std::string& text) {
             return dump({{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}});
         },
         [](const json& decision) {
             // As with OpenAI, the decision travels as text, here within a part of the candidate's
             // content.
             return dump(
                 {{"candidates", {{{"content", {{"parts", {{{"text", decision.dump()}}}}}}}}}});
         },
         "contents"},
        {"Claude Code CLI", nullptr,
         [](const QUrl&, const QString& tool) {
             return std::make_shared<ClaudeCodeCLIProvider>(tool,
                                                            QStringLiteral("claude-opus-4-7"));
         },
         [](const std::string& text) {
             return dump({{"type", "result"}, {"result", text}, {"session_id", "s1"}});
         }},
        {"Codex CLI", nullptr,
         [](const QUrl&, const QString& tool) { return std::make_shared<CodexCLIProvider>(tool); },
         [](const std::string& text) {
             // A stream of events with one JSON object to a line, so each needs its newline; the
             // text arrives in the middle one.
             return dump({{"type", "thread.started"}, {"thread_id", "T1"}}) + '\n' +
                    dump({{"type", "item.completed"}, {"item", {{"text", text}}}}) + '\n' +
                    dump({{"type", "turn.completed"}}) + '\n';
         }},
        {"Gemini CLI", nullptr,
         [](const QUrl&, const QString& tool) { return std::make_shared<GeminiCLIProvider>(tool); },
         [](const std::string& text) {
             return dump({{"response", text}, {"session_id", "s1"}});
         }},
    };
    return cases;
}

// Gives each test a stored key for the three HTTP services, an executable that plays the
// command-line tools, and a short track to open.
class AgentProviders : public apptest::LLMTest {
  protected:
    AgentProviders() {
        // The fake tool is steered through environment variables, which belong to the whole
        // process, so settings are cleared both before and after a test.
        apptest::resetFakeTool();
        argsFile = folder.path() + QStringLiteral("/args");
        // Names the file for the tool's arguments. Tests read it to see what was asked, and take
        // its existence as the sign that the tool has started.
        qputenv("FAKE_TOOL_ARGS_FILE", argsFile.toUtf8());
        tool = apptest::installFakeTool(folder.path() + QStringLiteral("/bin"),
                                        QStringLiteral("tool"));
        for (const char* account : {"anthropic", "openai", "google"})
            storeKey(QString::fromLatin1(account), QStringLiteral("test-key"));
        auto tone = testaudio::sine(220.0, 0.08, kRate, size_t(6 * kRate));
        track = QString::fromStdString(apptest::writeTestWav("agent-providers.wav", tone, kRate));
    }
    ~AgentProviders() override { apptest::resetFakeTool(); }

    QString argsFile;
    QString tool;
    QString track;
    std::shared_ptr<HostBridge> bridge = std::make_shared<HostBridge>();
};

// True only when the runtime waits for approval at the named tool. The index is checked first
// because it can stand one past the last step.
bool waitingAt(const AgentRuntime& runtime, const char* toolID) {
    const auto* w = std::get_if<agent_state::WaitingUserApproval>(&runtime.state());
    return w && w->plan.currentIndex < w->plan.steps.size() &&
           w->plan.steps[w->plan.currentIndex].toolID == QString::fromUtf8(toolID);
}

// Text for failed assertions: the state's label and the last error published, if there is one.
QString describe(const AgentRuntime& runtime, const AgentStatePublisher& publisher) {
    return agentStateLabel(runtime.state()) + u" / "_qs + publisher.lastError().value_or(QString());
}

} // namespace

TEST_F(AgentProviders, EachProviderCarriesTheAgentsTurns) {
    // Opened once for all the cases; the runtime, its publisher and the server are made anew for
    // each.
    const auto audio = apptest::await(bridge->open(track));
    ASSERT_TRUE(audio);
    for (const ProviderCase& c : providerCases()) {
        SCOPED_TRACE(c.name);
        // Declared before the runtime and therefore destroyed after it, so the address outlives
        // the provider that uses it.
        apptest::FakeHttpServer server;
        if (c.account) {
            // Answers are queued in the order the turns ask for them: the overview, then a
            // decision after each of the two approvals.
            server.enqueue(200, c.overview(kOverview));
            server.enqueue(200, c.decision(kContinue));
            server.enqueue(200, c.decision(kContinue));
        } else {
            apptest::setFakeToolStdout(folder.path(), c.overview(kOverview));
        }
        // The runtime is handed a plain pointer to the publisher, so the publisher is declared
        // first and outlives it.
        AgentStatePublisher publisher;
        AgentRuntime runtime(bridge, c.make(server.baseURL(), tool), &publisher);
        // Returns when the overview turn is over, with the plan waiting at its first step.
        QCoro::waitFor(runtime.start(track, *audio, AgentGoal{}, 2.0));
        ASSERT_TRUE(waitingAt(runtime, "apply_loudness_normalize"))
            << describe(runtime, publisher).toStdString();
        ASSERT_EQ(runtime.activePlan()->steps.size(), 3);

        if (!c.account) {
            // The tool was given the overview's instructions and the track's measurement.
            const QString arguments = apptest::fakeToolArguments(argsFile).join(u'\n');
            EXPECT_TRUE(arguments.contains(u"You are a mastering engineer assistant"_qs))
                << arguments.toStdString();
            EXPECT_TRUE(arguments.contains(u"Analyze the loaded track."_qs));
            continue;
        }

        // Applies the waiting step and takes the decision turn that follows, so the runtime is at
        // the next step when this returns.
        QCoro::waitFor(runtime.approve(std::nullopt, 0, 0, true));
        ASSERT_TRUE(waitingAt(runtime, "trim_gain")) << describe(runtime, publisher).toStdString();
        QCoro::waitFor(runtime.approve(std::nullopt, 0, 0, true));
        ASSERT_TRUE(waitingAt(runtime, "finalize_session"))
            << describe(runtime, publisher).toStdString();
        EXPECT_EQ(runtime.history().size(), 2);

        // The overview stands alone; the second decision request repeats the first one's
        // messages and the model's answer to them before its own.
        const auto requests = server.requests();
        // One overview and two decisions; the count is asserted before the requests are read by
        // position.
        ASSERT_EQ(requests.size(), 3);
        const json first = json::parse(requests[1].body.toStdString())[c.messagesKey];
        const json second = json::parse(requests[2].body.toStdString())[c.messagesKey];
        // Two more messages than before: the model's reply to the first decision and the new
        // question. If the first request held one message, the second would hold three.
        ASSERT_EQ(second.size(), first.size() + 2) << second.dump();
        // The shared beginning must match message by message, as a service that keeps no session
        // knows the conversation only from what is sent again.
        for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i], first[i]) << i;
        // The message right after the repeated ones has to be the model's own answer.
        EXPECT_NE(second[first.size()].dump().find("continue_plan"), std::string::npos)
            << second[first.size()].dump();
        // The question itself does not mention continue_plan, so finding it above really does
        // point to the reply.
        EXPECT_EQ(first.back().dump().find("continue_plan"), std::string::npos);
        // Neither does the decision conversation carry the overview's question along.
        EXPECT_EQ(first.dump().find("Analyze the loaded track."), std::string::npos);
    }
}

// A turn the user stops waiting for ends at once with the tool it ran, whatever the tool would
// still have said; the column's error offers Retry, which asks again.
TEST_F(AgentProviders, CancellingAWaitingTurnEndsItsToolAndRetryAsksAgain) {
    const auto audio = apptest::await(bridge->open(track));
    ASSERT_TRUE(audio);
    // The Claude Code CLI, picked by its position in the list.
    const ProviderCase& claude = providerCases()[3];
    apptest::setFakeToolStdout(folder.path(), claude.overview(kOverview));
    qputenv("FAKE_TOOL_SLEEP", "600"); // ends by itself only long after the check below
    // A file the tool would leave if its sleep ran to the end, which tells being stopped apart
    // from finishing.
    const QString slept = folder.path() + u"/slept"_qs;
    qputenv("FAKE_TOOL_SLEPT_FILE", slept.toUtf8());
    AgentStatePublisher publisher;
    AgentRuntime runtime(bridge, claude.make({}, tool), &publisher);
    // Kept unfinished on purpose: waiting for it here would leave no chance to cancel.
    auto starting = runtime.start(track, *audio, AgentGoal{}, 2.0);
    // Both conditions are needed. The runtime may be waiting before the process has launched, and
    // the arguments file shows that there is a running tool to end.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return runtime.isWaitingForModel() && QFileInfo::exists(argsFile);
    })) << describe(runtime, publisher).toStdString();

    runtime.cancelModelTurn();
    // Checked before the turn is awaited, since the user's view must change at once and not when
    // the tool has gone.
    EXPECT_FALSE(runtime.isWaitingForModel());
    EXPECT_EQ(publisher.lastError(),
              u"Stopped waiting for the model. Press Retry to ask again."_qs);
    // Lets the cancelled turn run out first, so the file check after it looks at a settled result.
    QCoro::waitFor(std::move(starting));
    EXPECT_FALSE(QFileInfo::exists(slept)) << "the turn waited for the tool's own end";
    qunsetenv("FAKE_TOOL_SLEPT_FILE");
    EXPECT_TRUE(std::holds_alternative<agent_state::LLMError>(runtime.state()));

    // The scripted overview is still in place, so without the sleep the same provider can now
    // answer.
    qunsetenv("FAKE_TOOL_SLEEP");
    // Asks again in the same runtime, which must therefore be usable after a cancelled turn.
    QCoro::waitFor(runtime.reAnalyze(std::nullopt));
    EXPECT_TRUE(waitingAt(runtime, "apply_loudness_normalize"))
        << describe(runtime, publisher).toStdString();
}

// Over an HTTP API too, Cancel ends the request itself: the service that never answers does not
// hold the turn (whose own limit is minutes away) open.
TEST_F(AgentProviders, CancellingAnHTTPTurnEndsItsRequest) {
    const auto audio = apptest::await(bridge->open(track));
    ASSERT_TRUE(audio);
    apptest::FakeHttpServer server;
    // The server takes the request and never replies, so an end to the turn cannot come from an
    // answer.
    server.enqueue({0, {}, apptest::FakeHttpServer::Mode::hang});
    AgentStatePublisher publisher;
    AgentRuntime runtime(bridge, providerCases()[0].make(server.baseURL(), {}), &publisher);
    auto starting = runtime.start(track, *audio, AgentGoal{}, 2.0);
    // Waits until the server has the request, so that the cancel meets one under way and not one
    // still to be sent.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return runtime.isWaitingForModel() && !server.requests().isEmpty();
    })) << describe(runtime, publisher).toStdString();
    runtime.cancelModelTurn();
    // Returns only once the turn's request has ended.
    QCoro::waitFor(std::move(starting));
    EXPECT_TRUE(std::holds_alternative<agent_state::LLMError>(runtime.state()));
    EXPECT_EQ(publisher.lastError(),
              u"Stopped waiting for the model. Press Retry to ask again."_qs);
}

namespace {

// A provider whose turns the test answers by hand, after whatever it did meanwhile.
class HandAnsweredProvider : public LLMProvider {
  public:
    // Ignores the request and hands out a future that stays open until answer() is called. A
    // second turn would replace the promise, so one turn at a time is all it supports.
    QFuture<LLMTurnOutcome> runTurn(LLMTurnRequest) override {
        promise = std::make_shared<QPromise<LLMTurnOutcome>>();
        promise->start();
        return promise->future();
    }
    // Needs a turn to have been asked for, as the promise is null until then. The result goes in
    // before finish(), because a finished promise takes no more results.
    void answer(LLMTurnOutcome outcome) {
        promise->addResult(std::move(outcome));
        promise->finish();
    }
    std::shared_ptr<QPromise<LLMTurnOutcome>> promise;
};

} // namespace

// A reply that arrives after the user cancelled is dropped, but what it cost is counted against
// the session's budget.
TEST_F(AgentProviders, ADroppedReplyStillCountsItsCost) {
    const auto audio = apptest::await(bridge->open(track));
    ASSERT_TRUE(audio);
    // The test keeps its own share of the provider so that it can answer after the runtime has
    // been given it.
    const auto provider = std::make_shared<HandAnsweredProvider>();
    AgentStatePublisher publisher;
    AgentRuntime runtime(bridge, provider, &publisher);
    auto starting = runtime.start(track, *audio, AgentGoal{}, 2.0);
    // The promise exists once runTurn has been called, which makes the later answer valid.
    ASSERT_TRUE(apptest::waitUntil([&] {
        return runtime.isWaitingForModel() && provider->promise;
    })) << describe(runtime, publisher).toStdString();
    // This provider does not react to a cancel, so the turn's future stays open and a late reply
    // is still possible.
    runtime.cancelModelTurn();
    // A complete reply with a usable overview, so the cancel is the one reason left for it not to
    // become a plan.
    LLMTurnResult late;
    late.sessionID = LLMSessionID{u"s1"_qs};
    late.freeformResult = QString::fromUtf8(kOverview);
    late.costUSD = 0.25;
    provider->answer(late);
    QCoro::waitFor(std::move(starting));
    // 0.25 is exact in binary, so plain equality is enough. The state stays at the error although
    // a good overview has come in.
    EXPECT_EQ(publisher.budgetSpentUSD(), 0.25);
    EXPECT_TRUE(std::holds_alternative<agent_state::LLMError>(runtime.state()));
}
