#pragma once

#include <QString>

#include <array>
#include <optional>

namespace morrowdale {

// The six ways of reaching a model: an HTTP API with the user's key, or a command-line tool the
// user installed. The raw values are what the settings and the environment store; the vendor's
// raw value is also the account of its key in the secrets file.
enum class LLMProviderKind {
    anthropicAPI,
    openaiAPI,
    googleAPI,
    anthropicCLI,
    openaiCLI,
    googleCLI
};
enum class LLMProviderCategory { apiKey, cli };
enum class LLMProviderVendor { anthropic, openai, google };

inline constexpr std::array<LLMProviderKind, 6> kAllLLMProviderKinds{
    LLMProviderKind::anthropicAPI, LLMProviderKind::openaiAPI, LLMProviderKind::googleAPI,
    LLMProviderKind::anthropicCLI, LLMProviderKind::openaiCLI, LLMProviderKind::googleCLI};

// The selection and its companions. Everything here is read afresh on each call from the
// settings and the environment (nothing is cached), is synchronous and safe on any thread; the
// setters post the settings-change notification on the calling thread.
namespace llmkind {

QString rawValue(LLMProviderKind kind);
// Exact, case-sensitive match of a raw value.
std::optional<LLMProviderKind> fromRawValue(const QString& text);
QString displayName(LLMProviderKind kind);
// "Anthropic API key": the key's name in messages, said once even when the display name already
// ends in "API".
QString apiKeyName(LLMProviderKind kind);
// What a person calls the model a turn is asking, short enough for a status line: "Claude"
// (either way of reaching it), "Codex", "OpenAI", "Gemini".
QString modelName(LLMProviderKind kind);
LLMProviderCategory category(LLMProviderKind kind);
LLMProviderVendor vendor(LLMProviderKind kind);
QString categoryRawValue(LLMProviderCategory category);
QString vendorRawValue(LLMProviderVendor vendor);
// The kind the settings window builds from its two pickers.
LLMProviderKind fromPickers(LLMProviderVendor vendor, LLMProviderCategory category);

// "QUILLBARROW_LLM_PROVIDER" when it holds a raw value, else the stored selection when it holds
// one, else the Anthropic API.
LLMProviderKind current();
// Stores the selection and posts the settings change.
void setCurrent(LLMProviderKind kind);
bool isCLIDisabled(LLMProviderKind kind);
void setCLIDisabled(LLMProviderKind kind, bool disabled);
// The command-line category is hidden exactly when "QUILLBARROW_FORCE_HIDE_CLI" is "1".
bool isCategoryShown(LLMProviderCategory category);
// The kind acted upon: a command-line kind while that category is hidden counts as the Anthropic
// API.
LLMProviderKind effective(LLMProviderKind kind);

// Whether the selected kind can serve a turn now: a stored, non-empty key for an API kind; an
// enabled, installed tool for a command-line kind.
bool isCurrentConfigured();

} // namespace llmkind

// The settings keys of the provider layer.
namespace llmsettings {
inline const char* const kProvider = "quillbarrow.llm.provider";
inline const char* const kCLIDisabledPrefix = "quillbarrow.llm.cliDisabled.";
inline const char* const kAnthropicModel = "quillbarrow.llm.anthropic.model";
inline const char* const kOpenAIModel = "quillbarrow.llm.openai.model";
inline const char* const kGoogleModel = "quillbarrow.llm.google.model";
} // namespace llmsettings

} // namespace morrowdale
