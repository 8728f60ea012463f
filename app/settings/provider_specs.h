#pragma once

#include "llm/llm_error.h"
#include "llm/llm_provider_kind.h"
#include "llm/llm_router.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace morrowdale {

// Deadlines of the settings window's own requests and test prompts, in seconds.
inline constexpr double kListModelsTimeoutSeconds = 15.0;
inline constexpr double kValidateKeyTimeoutSeconds = 20.0;
inline constexpr double kCLIPingTimeoutSeconds = 30.0;

// Everything that differs between the three HTTP providers in the API key form. The closures
// block (call them from a worker) and build a provider of their own for each call, so the
// providers the agent holds are never touched; the key is passed in, never read back.
struct APIProviderSpec {
    LLMProviderKind kind = LLMProviderKind::anthropicAPI;
    QString title;
    QString placeholder;
    QString consoleSiteName;
    QString consoleStep3;
    QString consoleStep4;
    QString consoleURL;
    QString keyAXID;
    QString clearKeyAXID;
    QString validateAXID;
    QString statusAXID;
    QString getKeyAXID;
    std::function<LLMOutcome<QStringList>(const QString& key)> fetchModels;
    std::function<std::optional<QString>(const QStringList& models)> bestModel;
    std::function<LLMOutcome<LLMDone>(const QString& key, const QString& model)> validateKey;
};

// Everything that differs between the three command-line tools in the tool form. `ping` blocks.
struct CLIProviderSpec {
    LLMProviderKind kind = LLMProviderKind::anthropicCLI;
    QString title;
    QString binaryName;
    QString installCommand;
    QString installDocsSiteName;
    QString installDocsURL;
    QString loginCommand;
    QString searched; // where the tool was looked for: "on PATH, in npm's or nvm's folders, …"
    QString validateAXID;
    QString statusAXID;
    QString installCopyAXID;
    QString loginCopyAXID;
    QString disconnectAXID;
    std::function<QString()> discoverExecutable;
    std::function<LLMOutcome<LLMDone>()> ping;
};

// The deadlines of an HTTP vendor's form: the settings window's own; tests shorten them.
struct APIFormDeadlines {
    double listModelsSeconds = kListModelsTimeoutSeconds;
    double validateKeySeconds = kValidateKeyTimeoutSeconds;
};

// The form of an HTTP vendor; its requests go to `baseURLs` (the vendors' own by default).
APIProviderSpec apiProviderSpec(LLMProviderVendor vendor,
                                const LLMRouter::BaseURLs& baseURLs = LLMRouter::defaultBaseURLs(),
                                const APIFormDeadlines& deadlines = {});
CLIProviderSpec cliProviderSpec(LLMProviderVendor vendor);

// The secrets account and the settings key of a vendor's chosen model.
QString secretAccount(LLMProviderKind kind);
const char* modelSettingKey(LLMProviderKind kind);

// The tool's test prompt arguments ("say hello").
QStringList pingArguments(LLMProviderKind kind);

} // namespace morrowdale
