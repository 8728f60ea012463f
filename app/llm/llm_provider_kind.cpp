/*
 * Maps the provider kinds to their stored names, labels, vendors and categories, and reads or
 * writes the user's selection. Names come from one table, while category and vendor are computed
 * from a kind's position in the enum, so its order must hold: the three API kinds, then the three
 * command-line kinds, vendors in the same sequence. A selection goes from the environment or
 * settings through current() and effective() before its key or tool is checked. Setters store
 * first and notify afterwards.
 */
#include "llm/llm_provider_kind.h"

#include "base/app_settings.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/cli_process_runner.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "llm/llm_settings_notifier.h"
#include "llm/secrets_store.h"

namespace morrowdale::llmkind {

namespace {

// The pointers refer to string literals, so copies stay valid for the whole process. The texts are
// read as Latin-1, so a character outside it would come out garbled.
struct KindInfo {
    const char* raw;
    const char* display;
    const char* model; // the model family a turn asks, as status and the column name it
};

KindInfo info(LLMProviderKind kind) {
    switch (kind) {
    case LLMProviderKind::anthropicAPI:
        return {"anthropic_api", "Anthropic API", "Claude"};
    case LLMProviderKind::openaiAPI:
        return {"openai_api", "OpenAI API", "OpenAI"};
    case LLMProviderKind::googleAPI:
        return {"google_api", "Google (Gemini) API", "Gemini"};
    case LLMProviderKind::anthropicCLI:
        return {"anthropic_cli", "Claude Code (CLI)", "Claude"};
    case LLMProviderKind::openaiCLI:
        return {"openai_cli", "Codex (CLI)", "Codex"};
    case LLMProviderKind::googleCLI:
        return {"google_cli", "Gemini CLI", "Gemini"};
    }
    return {"", "", ""};
}

// One switch per tool: openaiCLI gives "quillbarrow.llm.cliDisabled.openai_cli". A changed raw
// value would therefore lose the stored switch as well as the stored selection.
QString cliDisabledKey(LLMProviderKind kind) {
    return QString::fromLatin1(llmsettings::kCLIDisabledPrefix) + rawValue(kind);
}

} // namespace

QString rawValue(LLMProviderKind kind) {
    return QString::fromLatin1(info(kind).raw);
}

std::optional<LLMProviderKind> fromRawValue(const QString& text) {
    for (LLMProviderKind kind : kAllLLMProviderKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

QString displayName(LLMProviderKind kind) {
    return QString::fromLatin1(info(kind).display);
}

QString apiKeyName(LLMProviderKind kind) {
    QString name = displayName(kind);
    // The 4 takes the space along with "API": "OpenAI API" becomes "OpenAI", then "OpenAI API
    // key". A name with another ending, such as "Gemini CLI", is kept whole.
    if (name.endsWith(QStringLiteral(" API"))) name.chop(4);
    return name + QStringLiteral(" API key");
}

QString modelName(LLMProviderKind kind) {
    return QString::fromLatin1(info(kind).model);
}

LLMProviderCategory category(LLMProviderKind kind) {
    // googleAPI is 2 and counts as an API kind; anthropicCLI is 3 and is the first command-line
    // kind.
    return static_cast<int>(kind) >= 3 ? LLMProviderCategory::cli : LLMProviderCategory::apiKey;
}

LLMProviderVendor vendor(LLMProviderKind kind) {
    // openaiCLI is 4, and 4 % 3 = 1 is openai, the same vendor as openaiAPI at 1.
    return static_cast<LLMProviderVendor>(static_cast<int>(kind) % 3);
}

QString categoryRawValue(LLMProviderCategory category) {
    return category == LLMProviderCategory::cli ? QStringLiteral("cli") : QStringLiteral("apiKey");
}

QString vendorRawValue(LLMProviderVendor vendor) {
    switch (vendor) {
    case LLMProviderVendor::anthropic:
        return QStringLiteral("anthropic");
    case LLMProviderVendor::openai:
        return QStringLiteral("openai");
    case LLMProviderVendor::google:
        return QStringLiteral("google");
    }
    return QString();
}

LLMProviderKind fromPickers(LLMProviderVendor vendor, LLMProviderCategory category) {
    // The reverse of vendor() and category(): google (2) with cli (1) gives 2 + 3 * 1 = 5, which
    // is googleCLI.
    return kAllLLMProviderKinds[static_cast<size_t>(vendor) + 3 * static_cast<size_t>(category)];
}

LLMProviderKind current() {
    // An unset or unknown value matches no kind and falls through to the stored selection, so a
    // misspelt variable raises no error.
    if (auto fromEnvironment = fromRawValue(qEnvironmentVariable("QUILLBARROW_LLM_PROVIDER")))
        return *fromEnvironment;
    if (auto stored = AppSettings().stringValue(QString::fromLatin1(llmsettings::kProvider)))
        if (auto kind = fromRawValue(*stored)) return *kind;
    return LLMProviderKind::anthropicAPI;
}

void setCurrent(LLMProviderKind kind) {
    {
        // The block ends the settings object, already synced, before the notice goes out, so a
        // listener that reads the selection afresh finds the new one.
        AppSettings settings;
        settings.setString(QString::fromLatin1(llmsettings::kProvider), rawValue(kind));
        settings.sync();
    }
    LLMSettingsNotifier::shared().postDidChange();
}

bool isCLIDisabled(LLMProviderKind kind) {
    // A tool with no stored switch counts as enabled.
    return AppSettings().boolValue(cliDisabledKey(kind)).value_or(false);
}

void setCLIDisabled(LLMProviderKind kind, bool disabled) {
    {
        AppSettings settings;
        settings.setBool(cliDisabledKey(kind), disabled);
        settings.sync();
    }
    LLMSettingsNotifier::shared().postDidChange();
}

bool isCategoryShown(LLMProviderCategory category) {
    if (category == LLMProviderCategory::apiKey) return true;
    return qEnvironmentVariable("QUILLBARROW_FORCE_HIDE_CLI") != QStringLiteral("1");
}

LLMProviderKind effective(LLMProviderKind kind) {
    if (category(kind) == LLMProviderCategory::cli && !isCategoryShown(LLMProviderCategory::cli))
        return LLMProviderKind::anthropicAPI;
    return kind;
}

bool isCurrentConfigured() {
    // Resolved the same way as for a turn in LLMRouter, so the answer concerns the provider that
    // would really run, not a hidden command-line selection.
    const LLMProviderKind kind = effective(current());
    if (category(kind) == LLMProviderCategory::cli) {
        if (isCLIDisabled(kind)) return false;
        QString path;
        switch (kind) {
        case LLMProviderKind::anthropicCLI:
            path = ClaudeCodeCLIProvider::resolveExecutablePath();
            break;
        case LLMProviderKind::openaiCLI:
            path = CodexCLIProvider::resolveExecutablePath();
            break;
        // Only googleCLI gets here, since the category test above has ruled out the API kinds.
        default:
            path = GeminiCLIProvider::resolveExecutablePath();
            break;
        }
        // Installed is not enough: a Node tool whose node is not where a run looks fails.
        return path.startsWith(u'/') && CLIProcessRunner::canRun(path);
    }
    // The key is filed under the vendor, not the kind: "google" for googleAPI.
    const std::optional<QString> key =
        KeychainStore::defaultStore().read(vendorRawValue(vendor(kind)));
    return key && !key->isEmpty();
}

} // namespace morrowdale::llmkind
