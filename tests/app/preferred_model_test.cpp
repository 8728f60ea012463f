// The model a settings form picks from a key's listing, vendor by vendor, as tables.
#include "settings/preferred_model.h"

#include <gtest/gtest.h>

using namespace morrowdale;
using namespace morrowdale::preferredmodel;

namespace {

struct Case {
    const char* name;
    std::optional<QString> (*choose)(const QStringList&);
    QStringList models;
    std::optional<QString> expected;
};

} // namespace

TEST(PreferredModel, EachVendorPicksAsItsTablesSay) {
    const Case cases[] = {
        // Anthropic: the first family present wins; within it the first undated identifier.
        {"anthropic undated beats dated",
         bestAnthropicModel,
         {"model-opus-2-20250101", "model-opus-2", "model-sonnet-3"},
         "model-opus-2"},
        {"anthropic only the first family is consulted",
         bestAnthropicModel,
         {"model-sonnet-3-20240101", "model-haiku-3-20240101"},
         "model-sonnet-3-20240101"},
        {"anthropic ignores case", bestAnthropicModel, {"Model-OPUS-2"}, "Model-OPUS-2"},
        {"anthropic trailing dash", bestAnthropicModel, {"model-opus-2-"}, "model-opus-2-"},
        {"anthropic signed stamp",
         bestAnthropicModel,
         {"model-opus-+1234567", "model-opus-x"},
         "model-opus-x"},
        {"anthropic 7 digits is no stamp",
         bestAnthropicModel,
         {"model-opus-1234567", "model-opus-x"},
         "model-opus-1234567"},
        {"anthropic no family", bestAnthropicModel, {"other-1", "other-2"}, "other-1"},
        {"anthropic empty", bestAnthropicModel, {}, std::nullopt},
        // OpenAI: prefixes at the start only, excluded fragments passed over.
        {"openai plain gpt-5", bestOpenAIModel, {"gpt-5-mini", "gpt-5", "gpt-4o"}, "gpt-5"},
        {"openai earlier prefix even when excluded",
         bestOpenAIModel,
         {"o3-mini", "gpt-4o"},
         "o3-mini"},
        {"openai lone excluded", bestOpenAIModel, {"gpt-4o-mini"}, "gpt-4o-mini"},
        {"openai prefix inside does not count", bestOpenAIModel, {"ft:gpt-5", "gpt-4"}, "gpt-4"},
        {"openai no prefix", bestOpenAIModel, {"davinci", "babbage"}, "davinci"},
        {"openai empty", bestOpenAIModel, {}, std::nullopt},
        // Google: a non-excluded model of a later family beats excluded ones of earlier families.
        {"google pro over flash",
         bestGoogleModel,
         {"gemini-2.5-flash", "gemini-2.5-pro"},
         "gemini-2.5-pro"},
        {"google second pass",
         bestGoogleModel,
         {"gemini-2.5-flash", "gemini-2.0-flash-lite"},
         "gemini-2.5-flash"},
        {"google later family",
         bestGoogleModel,
         {"gemini-2.5-flash", "gemini-1.5-pro"},
         "gemini-1.5-pro"},
        {"google no family", bestGoogleModel, {"text-embed-1"}, "text-embed-1"},
        {"google empty", bestGoogleModel, {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.choose(c.models), c.expected) << c.name;
}
