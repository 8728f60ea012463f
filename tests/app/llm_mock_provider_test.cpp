// The scripted provider the application chooses when an automation script is given.
#include "agent/mock_llm_provider.h"

#include "support/app_test_support.h"
#include "support/await_future.h"

#include <gtest/gtest.h>

using namespace morrowdale;

// Covers what make() accepts, then plays a two-step script. Overview turns are answered from a
// separate text and must leave the script where it was.
TEST(MockLLMProvider, PlaysTheScriptAndAnswersTheOverviewTurn) {
    // The script must be JSON with an array at the top level; a single step object is refused.
    EXPECT_FALSE(MockLLMProvider::make("not json", std::nullopt));
    EXPECT_FALSE(MockLLMProvider::make(R"({"decision":"x"})", std::nullopt));
    // An unknown decision kind is found when the script is loaded, not when its step is reached,
    // and the error names the kind.
    const auto unreadable =
        MockLLMProvider::make(R"([{"decision":{"kind":"replan"}}])", std::nullopt);
    EXPECT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().text.contains(QStringLiteral("unknown decision kind 'replan'")));
    ASSERT_TRUE(MockLLMProvider::make("[]", std::nullopt));

    const auto made = MockLLMProvider::make(
        R"([{"decision":{"kind":"rollback","rollbackSteps":2},"confidence":0.5},{"decision":{"kind":"finalize"}}])",
        QByteArray(R"({"overview":true})"));
    ASSERT_TRUE(made);
    const auto provider = made.value();
    const LLMTurnRequest overview{
        .systemPrompt = QStringLiteral("You are a mastering engineer assistant for music and audio "
                                       "recordings."),
        .timeout = 300};
    // Asked twice to show that the overview answer is not used up. Both steps still remain
    // afterwards.
    for (int i = 0; i < 2; ++i) {
        const LLMTurnOutcome answer = apptest::await(provider->runTurn(overview));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->freeformResult, QStringLiteral(R"({"overview":true})"));
        EXPECT_EQ(answer->structuredOutput, std::nullopt);
    }
    EXPECT_EQ(provider->remaining(), 2u);

    const LLMTurnOutcome first =
        apptest::await(provider->runTurn({.userMessage = QStringLiteral("go")}));
    ASSERT_TRUE(first);
    // The step is serialized again with sorted keys, so "confidence" comes before "decision"
    // although the script has them the other way round.
    EXPECT_EQ(first->structuredOutput,
              QByteArray(R"({"confidence":0.5,"decision":{"kind":"rollback","rollbackSteps":2}})"));
    EXPECT_EQ(first->sessionID.rawValue, QStringLiteral("mock-session"));
    EXPECT_EQ(first->costUSD, 0.001);
    EXPECT_EQ(first->modelID, QStringLiteral("mock"));
    // An empty request still takes the second step, so a missing user message alone does not make
    // an overview turn. The next one fails because the script has run out.
    ASSERT_TRUE(apptest::await(provider->runTurn({})));
    EXPECT_FALSE(apptest::await(provider->runTurn({})));
}

// Unlike a script that runs out, this provider fails from the first turn on, with the given text
// as the whole description.
TEST(MockLLMProvider, AFailingScriptFailsEveryTurn) {
    auto provider = MockLLMProvider::failing(QStringLiteral("bad script"));
    for (int i = 0; i < 2; ++i) {
        const LLMTurnOutcome answer = apptest::await(provider->runTurn({}));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().description(), QStringLiteral("bad script"));
    }
}
