// The shared values of the provider layer: the error texts, the session id, the provider kinds
// and their selection, the price list.
#include "base/app_settings.h"
#include "llm/llm_error.h"
#include "llm/llm_provider.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_settings_notifier.h"
#include "llm/pricing_table.h"

#include "support/app_test_support.h"

#include <gtest/gtest.h>

using namespace morrowdale;

namespace {

// Fixed texts, identifiers, settings lookups and prices are checked mostly through tables of
// inputs and expected results. Some of the provider kind tests depend on process variables and
// stored settings, which outlast a test. This guard sets a variable for one scope and then unsets
// it, without bringing back an earlier value, so an inner scope can try one value before the next
// is set. The settings tests remove the keys they wrote.
struct EnvironmentGuard {
    QByteArray name;
    explicit EnvironmentGuard(const char* variable, const QByteArray& value) : name(variable) {
        qputenv(variable, value);
    }
    ~EnvironmentGuard() { qunsetenv(name.constData()); }
};

} // namespace

TEST(LLMError, DescriptionsAreTheFixedTexts) {
    const QString long300 = QString(300, u'x');
    const QString long500 = QString(500, u'y');
    struct Case {
        LLMError error;
        QString text;
    };
    // A failed process is described by the first line of its output that is not blank, with
    // leading spaces kept; U+2028 and U+2029 count as line breaks too. The room is 160 characters
    // for that line, 120 for a malformed envelope and 200 for an API error, counting the "…" but
    // not the prefix. In the token example the opening takes 45 characters and five repeats 130,
    // making 175. The 199 left beside the "…" would end inside "words", so the cut goes back to
    // "more", at 194.
    const std::vector<Case> cases = {
        {LLMError::processFailed(-1, QStringLiteral("\n   \n  spawn failed\nmore")),
         QStringLiteral("Claude CLI exited -1:   spawn failed")},
        {LLMError::processFailed(2, QString()),
         QStringLiteral("Claude CLI exited 2: Claude CLI exited with no output.")},
        {LLMError::processFailed(1, QStringLiteral("\t \r\n\u2028first\u2029second")),
         QStringLiteral("Claude CLI exited 1: first")},
        // Long texts end with "…" within their room: a word too long to keep whole is cut,
        // a sentence is cut after its last whole word.
        {LLMError::processFailed(3, long300),
         QStringLiteral("Claude CLI exited 3: ") + long300.left(159) + u'…'},
        {LLMError::malformedEnvelope(long500), long500.left(119) + u'…'},
        {LLMError::apiError(long500), QStringLiteral("LLM API error: ") + long500.left(199) + u'…'},
        {LLMError::apiError(QStringLiteral("Unexpected token '<', \"<html><hea\"... is not ") +
                            QStringLiteral("valid JSON and more words ").repeated(8)),
         QStringLiteral("LLM API error: Unexpected token '<', \"<html><hea\"... is not ") +
             QStringLiteral("valid JSON and more words ").repeated(5) +
             QStringLiteral("valid JSON and more…")},
        {LLMError::missingAPIKey(LLMProviderKind::anthropicAPI),
         QStringLiteral("No Anthropic API key set. Open Settings (Ctrl+,) to configure one.")},
        {LLMError::missingAPIKey(LLMProviderKind::googleAPI),
         QStringLiteral(
             "No Google (Gemini) API key set. Open Settings (Ctrl+,) to configure one.")},
        {LLMError::invalidAPIKey(LLMProviderKind::openaiAPI),
         QStringLiteral("OpenAI API rejected the API key. Open Settings (Ctrl+,) to update it.")},
        {LLMError::timeout(), QStringLiteral("LLM request timed out.")},
        {LLMError::budgetExceeded(), QStringLiteral("Budget cap reached.")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

TEST(LLMError, CutsTextsAtUserPerceivedCharacters) {
    // "e" + combining acute is one character of two code units; 121 of them cut to 119 and "…".
    QString text;
    // 121 characters make 242 code units. Keeping 119 of them means 238 units, which is why left()
    // below takes 238; counting units would have kept only half as much and split a letter from
    // its accent.
    for (int i = 0; i < 121; ++i) text += QStringLiteral("e\u0301");
    EXPECT_EQ(LLMError::malformedEnvelope(text).description(), text.left(238) + u'…');
    // Each flag is one character made of four code units, so the text has 102 characters in 108
    // units. That is within the 200 allowed, and it must come through whole.
    const QString flags = QString(100, u'a') + QStringLiteral("🇩🇪🇫🇷");
    EXPECT_EQ(LLMError::apiError(flags).description().size(),
              QStringLiteral("LLM API error: ").size() + 108);
}

TEST(LLMSessionID, JSONFormAndEquality) {
    const LLMSessionID id{QStringLiteral("abc")};
    EXPECT_EQ(id.toJSON().dump(), R"({"rawValue":"abc"})");
    EXPECT_EQ(id, LLMSessionID{QStringLiteral("abc")});
    // An unknown member is ignored, so an object with extra fields can still be read.
    EXPECT_EQ(LLMSessionID::fromJSON(nlohmann::json::parse(R"({"rawValue":"abc","x":1})")), id);
    // A rawValue that is not a string gives no id at all, not an empty one.
    EXPECT_FALSE(LLMSessionID::fromJSON(nlohmann::json::parse(R"({"rawValue":5})")));
    const LLMSessionID fresh = LLMSessionID::fresh();
    // A fresh id is a UUID in capitals: 32 hexadecimal digits and four hyphens make 36, with no
    // braces.
    EXPECT_EQ(fresh.rawValue, fresh.rawValue.toUpper());
    EXPECT_EQ(fresh.rawValue.size(), 36);
    EXPECT_NE(fresh, LLMSessionID::fresh());
}

TEST(LLMProviderKind, RawValuesNamesAndPickers) {
    struct Case {
        LLMProviderKind kind;
        const char* raw;
        const char* display;
        LLMProviderCategory category;
        LLMProviderVendor vendor;
    };
    using C = LLMProviderCategory;
    using V = LLMProviderVendor;
    // These raw values are what the settings and the environment variable hold, so changing one
    // would orphan a user's stored choice.
    const std::vector<Case> cases = {
        {LLMProviderKind::anthropicAPI, "anthropic_api", "Anthropic API", C::apiKey, V::anthropic},
        {LLMProviderKind::openaiAPI, "openai_api", "OpenAI API", C::apiKey, V::openai},
        {LLMProviderKind::googleAPI, "google_api", "Google (Gemini) API", C::apiKey, V::google},
        {LLMProviderKind::anthropicCLI, "anthropic_cli", "Claude Code (CLI)", C::cli, V::anthropic},
        {LLMProviderKind::openaiCLI, "openai_cli", "Codex (CLI)", C::cli, V::openai},
        {LLMProviderKind::googleCLI, "google_cli", "Gemini CLI", C::cli, V::google},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(llmkind::rawValue(c.kind), QString::fromLatin1(c.raw));
        // Parsing must undo rawValue for each row, or a saved selection could not be loaded again.
        EXPECT_EQ(llmkind::fromRawValue(QString::fromLatin1(c.raw)), c.kind);
        EXPECT_EQ(llmkind::displayName(c.kind), QString::fromUtf8(c.display));
        EXPECT_EQ(llmkind::category(c.kind), c.category);
        EXPECT_EQ(llmkind::vendor(c.kind), c.vendor);
        // Vendor and category together identify one kind, so the two pickers can be turned back
        // into the kind they came from.
        EXPECT_EQ(llmkind::fromPickers(c.vendor, c.category), c.kind);
    }
    EXPECT_EQ(llmkind::vendorRawValue(V::openai), QStringLiteral("openai"));
    EXPECT_EQ(llmkind::categoryRawValue(C::apiKey), QStringLiteral("apiKey"));
    // Matching is exact, letter case included.
    EXPECT_FALSE(llmkind::fromRawValue(QStringLiteral("Google_CLI")));
}

TEST(LLMProviderKind, CurrentReadsTheEnvironmentThenTheSettings) {
    const QString key = QString::fromLatin1(llmsettings::kProvider);
    // Starts with no stored choice, whatever ran before, so that the default is what gets tested.
    AppSettings().remove(key);
    EXPECT_EQ(llmkind::current(), LLMProviderKind::anthropicAPI);
    // A stored value that names no kind is treated like a missing one and gives the default.
    AppSettings().setString(key, QStringLiteral("claude"));
    EXPECT_EQ(llmkind::current(), LLMProviderKind::anthropicAPI);
    AppSettings().setString(key, QStringLiteral("openai_api"));
    EXPECT_EQ(llmkind::current(), LLMProviderKind::openaiAPI);
    {
        // The variable wins over the stored openai_api while the guard lives.
        EnvironmentGuard env("QUILLBARROW_LLM_PROVIDER", "google_cli");
        EXPECT_EQ(llmkind::current(), LLMProviderKind::googleCLI);
    }
    {
        // An unknown name in the variable is passed over and the stored setting decides. The
        // result is openaiAPI, not the default, which shows that the lookup moves on to the next
        // source.
        EnvironmentGuard env("QUILLBARROW_LLM_PROVIDER", "Google_CLI");
        EXPECT_EQ(llmkind::current(), LLMProviderKind::openaiAPI);
    }
    AppSettings().remove(key);
}

TEST(LLMProviderKind, SettersStoreAndPostTheChange) {
    int changes = 0;
    // The notifier is shared by the whole process and the lambda refers to a local counter, so the
    // connection must be cut before this test returns.
    auto connection = QObject::connect(&LLMSettingsNotifier::shared(),
                                       &LLMSettingsNotifier::didChange, [&] { ++changes; });
    llmkind::setCurrent(LLMProviderKind::googleAPI);
    EXPECT_EQ(llmkind::current(), LLMProviderKind::googleAPI);
    EXPECT_FALSE(llmkind::isCLIDisabled(LLMProviderKind::openaiCLI));
    llmkind::setCLIDisabled(LLMProviderKind::openaiCLI, true);
    EXPECT_TRUE(llmkind::isCLIDisabled(LLMProviderKind::openaiCLI));
    // The setting's key ends in the raw value of the kind, so each tool has a switch of its own.
    EXPECT_TRUE(AppSettings().boolValue(QStringLiteral("quillbarrow.llm.cliDisabled.openai_cli")));
    // One change from setCurrent and one from setCLIDisabled; reading the values back posts
    // nothing.
    EXPECT_EQ(changes, 2);
    QObject::disconnect(connection);
    llmkind::setCLIDisabled(LLMProviderKind::openaiCLI, false);
    AppSettings().remove(QString::fromLatin1(llmsettings::kProvider));
}

TEST(LLMProviderKind, HiddenCommandLineCategoryCountsAsTheAnthropicAPI) {
    EXPECT_TRUE(llmkind::isCategoryShown(LLMProviderCategory::cli));
    EXPECT_EQ(llmkind::effective(LLMProviderKind::openaiCLI), LLMProviderKind::openaiCLI);
    {
        // Being set is not enough: "true" leaves the category shown, while "1" below hides it.
        EnvironmentGuard env("QUILLBARROW_FORCE_HIDE_CLI", "true");
        EXPECT_TRUE(llmkind::isCategoryShown(LLMProviderCategory::cli));
    }
    // Lives to the end of the test, so all the checks below run with the category hidden.
    EnvironmentGuard env("QUILLBARROW_FORCE_HIDE_CLI", "1");
    EXPECT_FALSE(llmkind::isCategoryShown(LLMProviderCategory::cli));
    EXPECT_TRUE(llmkind::isCategoryShown(LLMProviderCategory::apiKey));
    EXPECT_EQ(llmkind::effective(LLMProviderKind::openaiCLI), LLMProviderKind::anthropicAPI);
    // Hiding the tools redirects only command-line kinds; an API kind stays as it was chosen.
    EXPECT_EQ(llmkind::effective(LLMProviderKind::googleAPI), LLMProviderKind::googleAPI);
}

TEST(PricingTable, CostsFromTokenCounts) {
    using PricingTable::Usage;
    struct Case {
        const char* what;
        std::optional<QString> model;
        // Filled by position: input, output, cached and cache-write tokens.
        Usage usage;
        // No value means the model has no known price, which is different from a cost of zero.
        std::optional<double> cost;
    };
    // Cached tokens are part of the input count and are taken out of it before the full rate
    // applies. For gpt-4o, 400 of the 1,000 are charged as cached and the other 600, with the 100
    // written among them, at the input rate. Where cached exceeds input, 100 less 300 counts as
    // zero and not as minus 200, so only the 300 are charged, at 0.075 per million. A model is
    // found by its exact id: another letter case or a dated suffix gives no price.
    const std::vector<Case> cases = {
        {"a million input tokens", QStringLiteral("claude-opus-4-7"), {1'000'000, 0, 0, 0}, 15.0},
        {"every part", QStringLiteral("claude-opus-4-7"), {2'000, 100, 1'000, 500}, 0.0315},
        {"cache writes at the input rate", QStringLiteral("gpt-4o"), {1'000, 0, 400, 100}, 0.002},
        {"more cached than input",
         QStringLiteral("gemini-2.5-flash"),
         {100, 0, 300, 0},
         0.075 * 300 / 1e6},
        {"other letter case", QStringLiteral("GPT-4o"), {1'000, 0, 0, 0}, std::nullopt},
        {"longer id", QStringLiteral("gpt-4o-2024-08-06"), {1'000, 0, 0, 0}, std::nullopt},
        {"no model", std::nullopt, {1'000, 0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> cost = PricingTable::cost(c.model, c.usage);
        // Stops before the values are compared if only one of them exists, so the expected cost is
        // not read when it is empty.
        ASSERT_EQ(cost.has_value(), c.cost.has_value()) << c.what;
        // The costs are sums of floating-point products, so exact equality would be too strict.
        // The margin is still tiny beside the smallest cost here, 0.0000225.
        if (cost) EXPECT_NEAR(*cost, *c.cost, 1e-12) << c.what;
    }
    // This id begins with that of another listed model, so it must find its own entry and not the
    // shorter one.
    EXPECT_EQ(PricingTable::rate(QStringLiteral("gemini-2.5-flash-lite"))->outputPerMtok, 0.4);
    // A model may have no separate price for cache writes, which leaves the input rate to be used
    // for them.
    EXPECT_FALSE(PricingTable::rate(QStringLiteral("gpt-4o-mini"))->cacheWritePerMtok);
}
