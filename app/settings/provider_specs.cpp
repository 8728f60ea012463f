#include "settings/provider_specs.h"

#include "llm/anthropic_api_provider.h"
#include "llm/claude_code_cli_provider.h"
#include "llm/cli_process_runner.h"
#include "llm/codex_cli_provider.h"
#include "llm/gemini_cli_provider.h"
#include "llm/google_api_provider.h"
#include "llm/openai_api_provider.h"
#include "settings/preferred_model.h"

namespace morrowdale {

namespace {

const QString kPingMessage = u"say hello"_qs;

struct VendorTexts {
    const char* title;
    const char* keyPrefix;
    const char* site;
    const char* url;
    const char* step3;
    const char* step4Tail;
    const char* id;
};

VendorTexts texts(LLMProviderVendor vendor) {
    switch (vendor) {
    case LLMProviderVendor::anthropic:
        return {"Anthropic API",
                "sk-ant-",
                "console.anthropic.com",
                "https://console.anthropic.com/settings/keys",
                "Click \"API Keys\" → \"Create Key\"",
                "…)",
                "anthropic"};
    case LLMProviderVendor::openai:
        return {"OpenAI API",
                "sk-",
                "platform.openai.com",
                "https://platform.openai.com/api-keys",
                "Click \"API keys\" → \"Create new secret key\"",
                "…)",
                "openai"};
    case LLMProviderVendor::google:
        break;
    }
    return {"Google (Gemini) API",
            "AIza",
            "aistudio.google.com",
            "https://aistudio.google.com/app/apikey",
            "Click \"Create API key\" → choose project",
            "…). Use AI Studio, not Vertex AI.",
            "google"};
}

// One throw-away provider per call, as the form asks for.
template <typename Provider> std::shared_ptr<Provider> freshProvider(const QUrl& baseURL) {
    return std::make_shared<Provider>(baseURL, KeychainStore::defaultStore());
}

template <typename Provider>
void fillCalls(APIProviderSpec& spec, const QUrl& baseURL, const APIFormDeadlines& deadlines) {
    spec.fetchModels = [baseURL, seconds = deadlines.listModelsSeconds](const QString& key) {
        return freshProvider<Provider>(baseURL)->listModels(key, seconds);
    };
    spec.validateKey = [baseURL, seconds = deadlines.validateKeySeconds](const QString& key,
                                                                         const QString& model) {
        return freshProvider<Provider>(baseURL)->validateKey(key, model, seconds);
    };
}

const QString kPingModel = u"claude-opus-4-7"_qs;

// The test prompt, asked as the agent asks its turns.
LLMTurnRequest pingRequest() {
    LLMTurnRequest request;
    request.userMessage = kPingMessage;
    request.timeout = kCLIPingTimeoutSeconds;
    return request;
}

// Runs the test prompt through a throw-away provider of the tool, exactly as the agent's turns
// run (the same arguments, the same reading of failures; the turn is logged as turn −1).
template <typename Provider, typename... Args>
LLMOutcome<LLMDone> ping(const QString& executable, Args&&... args) {
    Provider provider(executable, std::forward<Args>(args)...);
    const LLMTurnOutcome answered = provider.runTurnNow(pingRequest());
    if (!answered) return answered.error();
    return LLMDone{};
}

} // namespace

QString secretAccount(LLMProviderKind kind) {
    return llmkind::vendorRawValue(llmkind::vendor(kind));
}

const char* modelSettingKey(LLMProviderKind kind) {
    switch (llmkind::vendor(kind)) {
    case LLMProviderVendor::anthropic:
        return llmsettings::kAnthropicModel;
    case LLMProviderVendor::openai:
        return llmsettings::kOpenAIModel;
    case LLMProviderVendor::google:
        break;
    }
    return llmsettings::kGoogleModel;
}

APIProviderSpec apiProviderSpec(LLMProviderVendor vendor, const LLMRouter::BaseURLs& baseURLs,
                                const APIFormDeadlines& deadlines) {
    const VendorTexts t = texts(vendor);
    const QString id = QString::fromLatin1(t.id);
    const QString prefix = QString::fromLatin1(t.keyPrefix);
    APIProviderSpec spec;
    spec.kind = llmkind::fromPickers(vendor, LLMProviderCategory::apiKey);
    spec.title = QString::fromUtf8(t.title);
    spec.placeholder = prefix + u"…"_qs;
    spec.consoleSiteName = QString::fromLatin1(t.site);
    spec.consoleURL = QString::fromLatin1(t.url);
    spec.consoleStep3 = QString::fromUtf8(t.step3);
    spec.consoleStep4 = u"Copy the key (starts with "_qs + prefix + QString::fromUtf8(t.step4Tail);
    const QString base = u"quillbarrow.settings."_qs + id + u"."_qs;
    spec.keyAXID = base + u"key"_qs;
    spec.clearKeyAXID = base + u"clearKey"_qs;
    spec.validateAXID = base + u"validate"_qs;
    spec.statusAXID = base + u"status"_qs;
    spec.getKeyAXID = base + u"getKey"_qs;
    switch (vendor) {
    case LLMProviderVendor::anthropic:
        fillCalls<AnthropicAPIProvider>(spec, baseURLs.anthropic, deadlines);
        spec.bestModel = preferredmodel::bestAnthropicModel;
        break;
    case LLMProviderVendor::openai:
        fillCalls<OpenAIAPIProvider>(spec, baseURLs.openai, deadlines);
        spec.bestModel = preferredmodel::bestOpenAIModel;
        break;
    case LLMProviderVendor::google:
        fillCalls<GoogleAPIProvider>(spec, baseURLs.google, deadlines);
        spec.bestModel = preferredmodel::bestGoogleModel;
        break;
    }
    return spec;
}

namespace {
QStringList orNone(const LLMOutcome<QStringList>& arguments) {
    return arguments ? *arguments : QStringList();
}
} // namespace

QStringList pingArguments(LLMProviderKind kind) {
    const LLMTurnRequest request = pingRequest();
    switch (kind) {
    case LLMProviderKind::anthropicCLI:
        return orNone(ClaudeCodeCLIProvider(QString(), kPingModel).arguments(request));
    case LLMProviderKind::openaiCLI:
        return orNone(CodexCLIProvider(QString()).arguments(request));
    case LLMProviderKind::googleCLI:
        return orNone(GeminiCLIProvider::arguments(request));
    default:
        return {};
    }
}

CLIProviderSpec cliProviderSpec(LLMProviderVendor vendor) {
    CLIProviderSpec spec;
    spec.kind = llmkind::fromPickers(vendor, LLMProviderCategory::cli);
    QString id;
    switch (vendor) {
    case LLMProviderVendor::anthropic:
        id = u"claudeCli"_qs;
        spec.title = u"Claude Code"_qs;
        spec.binaryName = u"claude"_qs;
        spec.installCommand = u"npm i -g @anthropic-ai/claude-code"_qs;
        spec.installDocsSiteName = u"docs.anthropic.com"_qs;
        spec.installDocsURL = u"https://docs.anthropic.com/en/docs/claude-code/setup"_qs;
        spec.loginCommand = u"claude /login"_qs;
        spec.discoverExecutable = [] { return ClaudeCodeCLIProvider::resolveExecutablePath(); };
        spec.searched = u"on PATH, in npm's or nvm's folders, or in ~/.claude/local"_qs;
        spec.ping = [discover = spec.discoverExecutable] {
            return ping<ClaudeCodeCLIProvider>(discover(), kPingModel);
        };
        break;
    case LLMProviderVendor::openai:
        id = u"codexCli"_qs;
        spec.title = u"Codex"_qs;
        spec.binaryName = u"codex"_qs;
        spec.installCommand = u"npm i -g @openai/codex"_qs;
        spec.installDocsSiteName = u"developers.openai.com/codex"_qs;
        spec.installDocsURL = u"https://developers.openai.com/codex/cli"_qs;
        spec.loginCommand = u"codex login"_qs;
        spec.discoverExecutable = [] { return CodexCLIProvider::resolveExecutablePath(); };
        spec.searched = u"on PATH, in npm's or nvm's folders, or in ~/.codex/bin"_qs;
        spec.ping = [discover = spec.discoverExecutable] {
            return ping<CodexCLIProvider>(discover());
        };
        break;
    case LLMProviderVendor::google:
        id = u"geminiCli"_qs;
        spec.title = u"Gemini CLI"_qs;
        spec.binaryName = u"gemini"_qs;
        spec.installCommand = u"npm i -g @google/gemini-cli"_qs;
        spec.installDocsSiteName = u"github.com/google-gemini/gemini-cli"_qs;
        spec.installDocsURL = u"https://github.com/google-gemini/gemini-cli"_qs;
        // The tool signs in on its first interactive run (Google sign-in or a key it asks for).
        spec.loginCommand = u"gemini"_qs;
        spec.discoverExecutable = [] { return GeminiCLIProvider::resolveExecutablePath(); };
        spec.searched = u"on PATH, in npm's or nvm's folders, or in ~/.gemini/bin"_qs;
        spec.ping = [discover = spec.discoverExecutable] {
            return ping<GeminiCLIProvider>(discover());
        };
        break;
    }
    const QString base = u"quillbarrow.settings."_qs + id + u"."_qs;
    spec.validateAXID = base + u"validate"_qs;
    spec.statusAXID = base + u"status"_qs;
    spec.installCopyAXID = base + u"installCopy"_qs;
    spec.loginCopyAXID = base + u"loginCopy"_qs;
    spec.disconnectAXID = base + u"disconnect"_qs;
    return spec;
}

} // namespace morrowdale
